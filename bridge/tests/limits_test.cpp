// The bridge at the edges of what a program may do: live in a folder of any
// length the loader accepts, call from a thousand threads at once, and get
// from the host no more than it asked for whatever the library answers.
#include "test_support.h"

#include <gtest/gtest.h>

#include <atomic>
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
    std::string base = Temporary_Folder("long");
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

TEST(Limits, AThousandThreadsCallAtOnce) {
    Bridge bridge;
    ASSERT_TRUE(bridge.Load());
    ASSERT_EQ(bridge.open(0), ORVELO_OPEN_OK);
    constexpr int kThreads = 1000;
    // Each thread keeps its channel until all have called.
    HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE allCalled = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::atomic<int> called{0};
    std::vector<short> results(kThreads, -1);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            // Board 5 is not open: the library's own answer, 1, once the
            // thread has a channel; 2 when it could not get one.
            unsigned char value = 0;
            results[i] = bridge.pioRead(5, &value);
            if (++called == kThreads) SetEvent(allCalled);
            WaitForSingleObject(release, 120000);
        });
    EXPECT_EQ(WaitForSingleObject(allCalled, 120000), WAIT_OBJECT_0);
    // With every channel there, the open board still works.
    std::vector<int> data(65536);
    EXPECT_EQ(bridge.getDatas(0, 65536, data.data()), ORVELO_OK);
    SetEvent(release);
    for (auto &t : threads)
        t.join();
    int refused = 0;
    for (short r : results)
        refused += r != ORVELO_NOT_OPEN;
    EXPECT_EQ(refused, 0) << "threads that got no channel, of " << kThreads;
    EXPECT_EQ(bridge.getDatas(0, 65536, data.data()), ORVELO_OK);
    CloseHandle(release);
    CloseHandle(allCalled);
}

// A library that answers 0 where it should have refused: the program gets
// its answer but never more bytes than it asked for, and every pattern
// entry it gave (the stand-in answers with their digest).
TEST(Limits, TheProgramGetsWhatItAskedForWhateverTheLibrarySays) {
    std::string folder = Folder_With_Stand_In("sizes");
    ASSERT_FALSE(folder.empty());
    Bridge bridge;
    ASSERT_TRUE(bridge.Load(folder));
    ASSERT_EQ(bridge.open(0), ORVELO_OPEN_OK);

    // Room for all 100000 samples the count names, so that only a read past
    // the channel, not a write past the buffer, would show.
    std::vector<int> data(100000, -7);
    for (int count : {100000, 65537, 0, -1})
        EXPECT_EQ(bridge.getDatas(0, count, data.data()), ORVELO_OK) << count;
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
        EXPECT_EQ(bridge.setPattern(0, p.count, entries, p.word, p.nibble), p.digest)
            << p.count << " entries, word " << p.word << ", nibble " << p.nibble;
    bridge.Unload();
}

} // namespace
