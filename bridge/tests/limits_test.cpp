// The bridge at the edges of what a program may do: live in a folder of any
// length the loader accepts, call from a thousand threads at once, and get
// from the host no more than it asked for whatever the library answers.
#include "test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>

namespace {

std::wstring Wide(const std::string &s) {
    return std::wstring(s.begin(), s.end());
}

// A folder whose whole path has `length` characters, made of parts short
// enough for every file system.
std::wstring Folder_Of_Length(const std::string &base, size_t length) {
    std::wstring folder = Wide(base);
    for (wchar_t part = L'a'; folder.size() < length; ++part) {
        size_t room = length - folder.size() - 1;
        folder += L'\\' + std::wstring(room > 120 ? 120 : room, part);
        CreateDirectoryW((L"\\\\?\\" + folder).c_str(), nullptr);
    }
    return folder;
}

TEST(Limits, AFolderOfAnyLengthTheLoaderAccepts) {
    // Under a base that is a valid 8.3 name itself, so that the short names
    // the system makes up for the parts below cannot meet those of other
    // folders of the temporary one.
    char temporary[MAX_PATH];
    GetTempPathA(MAX_PATH, temporary);
    std::string base =
        std::string(temporary) + "OB" + std::to_string(GetCurrentProcessId() % 1000000);
    CreateDirectoryA(base.c_str(), nullptr);
    // 242 and more used to cut the host's path short.
    for (size_t length : {241, 242, 259, 300, 1000}) {
        SCOPED_TRACE(length);
        std::wstring folder = Folder_Of_Length(base, length);
        ASSERT_EQ(folder.size(), length);
        for (const char *file : {"ORVELO.dll", "orvelo_host32.exe", "ORVELO32.dll"})
            ASSERT_TRUE(CopyFileW(Wide(Own_Folder() + "\\" + file).c_str(),
                                  (L"\\\\?\\" + folder + L"\\" + Wide(file)).c_str(), FALSE));
        HMODULE dll = LoadLibraryW((L"\\\\?\\" + folder + L"\\ORVELO.dll").c_str());
        ASSERT_TRUE(dll) << GetLastError();
        auto open =
            (decltype(&Orvelo_Device_Open))(void *)GetProcAddress(dll, "Orvelo_Device_Open");
        auto status =
            (decltype(&Orvelo_Get_Status))(void *)GetProcAddress(dll, "Orvelo_Get_Status");
        EXPECT_EQ(open(0), ORVELO_OPEN_OK) << "last error " << GetLastError();
        int word = -1;
        EXPECT_EQ(status(0, &word), ORVELO_OK);
        FreeLibrary(dll);
    }
}

// Threads that each make a call and keep their channel until all have
// called: each one's result and last-error value, and whether board 0
// (open) still fetches with all of them there.
struct Many {
    std::vector<short> results;
    std::vector<DWORD> errors;
    bool fetches = false;
};

Many Call_From(Bridge &bridge, int threads) {
    Many many;
    many.results.assign(threads, -1);
    many.errors.assign(threads, 0);
    HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE allCalled = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::atomic<int> called{0};
    std::vector<std::thread> running;
    for (int i = 0; i < threads; ++i)
        running.emplace_back([&, i] {
            // Board 5 is not open: the library's own answer, 1, once the
            // thread has a channel.
            unsigned char value = 0;
            many.results[i] = bridge.Pio_Read(5, &value);
            many.errors[i] = GetLastError();
            if (++called == threads) SetEvent(allCalled);
            WaitForSingleObject(release, 120000);
        });
    EXPECT_EQ(WaitForSingleObject(allCalled, 120000), WAIT_OBJECT_0);
    std::vector<int> data(65536);
    many.fetches = bridge.Get_Datas(0, 65536, data.data()) == ORVELO_OK;
    SetEvent(release);
    for (auto &t : running)
        t.join();
    CloseHandle(release);
    CloseHandle(allCalled);
    return many;
}

TEST(Limits, AThousandThreadsCallAtOnce) {
    Bridge bridge;
    ASSERT_TRUE(bridge.Load());
    ASSERT_EQ(bridge.Device_Open(0), ORVELO_OPEN_OK);
    Many many = Call_From(bridge, 1000);
    int refused = 0;
    for (short r : many.results)
        refused += r != ORVELO_NOT_OPEN;
    EXPECT_EQ(refused, 0) << "threads that got no channel, of 1000";
    EXPECT_TRUE(many.fetches);
    bridge.Unload();
}

// Past the limit (under Wine about 1,200 threads), a thread gets 2 and says
// why; the threads before it and the open board go on, and a thread that
// comes once the others have gone is served again.
TEST(Limits, PastTheLimitAThreadGetsTwoAndTheOthersGoOn) {
    Bridge bridge;
    ASSERT_TRUE(bridge.Load());
    ASSERT_EQ(bridge.Device_Open(0), ORVELO_OPEN_OK);
    Many many = Call_From(bridge, 2000);
    int served = 0, refused = 0;
    for (size_t i = 0; i < many.results.size(); ++i) {
        if (many.results[i] == ORVELO_NOT_OPEN) {
            ++served;
        } else {
            ++refused;
            EXPECT_EQ(many.results[i], ORVELO_FAILED) << "thread " << i;
            EXPECT_EQ(many.errors[i], (DWORD)ERROR_NOT_ENOUGH_MEMORY) << "thread " << i;
        }
    }
    EXPECT_GE(served, 1000);
    EXPECT_TRUE(many.fetches) << "the open board suffered from the threads past the limit";
    printf("%d threads served, %d past the limit\n", served, refused);
    short later = -1;
    std::thread([&] {
        unsigned char value = 0;
        later = bridge.Pio_Read(5, &value);
    }).join();
    EXPECT_EQ(later, ORVELO_NOT_OPEN);
    bridge.Unload();
}

// A library that answers 0 where it should have refused: the program gets
// its answer but never more bytes than it asked for, and every pattern
// entry it gave (the stand-in answers with their digest).
TEST(Limits, TheProgramGetsWhatItAskedForWhateverTheLibrarySays) {
    Bridge bridge;
    ASSERT_NE(Open_On_Stand_In(bridge, "sizes", 1), 0u);

    // Room for all 100000 samples the count names, so that only a read past
    // the channel, not a write past the buffer, would show.
    std::vector<int> data(100000, -7);
    for (int count : {100000, 65537, 0, -1})
        EXPECT_EQ(bridge.Get_Datas(0, count, data.data()), ORVELO_OK) << count;
    EXPECT_EQ(data, std::vector<int>(100000, -7));

    const int entries[8] = {11, 22, 33, 44, 55, 66, 77, 88};
    struct {
        int count, word, nibble;
        short digest;
    } patterns[] = {
        {3, 1, 0, 11 + 2 * 22 + 3 * 33},
        {3, 0, 0, 11 + 2 * 22 + 3 * 33}, // a word the library refuses
        {3, 1, 9, 11 + 2 * 22 + 3 * 33}, // a nibble it refuses
        {8, 65537, -1, 11 + 44 + 99 + 176 + 275 + 396 + 539 + 704},
        {9, 1, 0, -1}, // not read
    };
    for (const auto &p : patterns)
        EXPECT_EQ(bridge.Set_Pattern(0, p.count, entries, p.word, p.nibble), p.digest)
            << p.count << " entries, word " << p.word << ", nibble " << p.nibble;
    bridge.Unload();
}

} // namespace
