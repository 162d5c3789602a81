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

// The bridge loaded by `path`: board 0 opens and answers (the simulated
// library's answers: the stand-in's status call would crash its host).
void Opens_And_Answers(const std::wstring &path) {
    HMODULE dll = LoadLibraryW(path.c_str());
    ASSERT_TRUE(dll) << GetLastError();
    auto open = (decltype(&Orvelo_Device_Open))(void *)GetProcAddress(dll, "Orvelo_Device_Open");
    auto status = (decltype(&Orvelo_Get_Status))(void *)GetProcAddress(dll, "Orvelo_Get_Status");
    EXPECT_EQ(open(0), ORVELO_OPEN_OK) << "last error " << GetLastError();
    int word = -1;
    EXPECT_EQ(status(0, &word), ORVELO_OK);
    FreeLibrary(dll);
}

constexpr const char *kInstalled[] = {"ORVELO.dll", "orvelo_host32.exe", "ORVELO32.dll"};

// Where installers put 64-bit DLLs so that every program finds them: the
// system's folder, which a 32-bit process sees as SysWOW64.
TEST(Installed, InTheSystemFolder) {
    wchar_t system[MAX_PATH], wow64[MAX_PATH];
    ASSERT_GT(GetSystemDirectoryW(system, MAX_PATH), 0u);
    ASSERT_GT(GetSystemWow64DirectoryW(wow64, MAX_PATH), 0u);
    ASSERT_EQ(GetFileAttributesW((std::wstring(wow64) + L"\\ORVELO32.dll").c_str()),
              INVALID_FILE_ATTRIBUTES)
        << "a library in SysWOW64 would hide the fault";
    for (const char *file : kInstalled)
        ASSERT_TRUE(CopyFileW(Wide(Own_Folder() + "\\" + file).c_str(),
                              (std::wstring(system) + L"\\" + Wide(file)).c_str(), FALSE))
            << file;
    Opens_And_Answers(std::wstring(system) + L"\\ORVELO.dll");
    for (const char *file : kInstalled)
        EXPECT_TRUE(DeleteFileW((std::wstring(system) + L"\\" + Wide(file)).c_str())) << file;
}

// A share the test can make: under Wine a folder of the prefix's
// dosdevices\unc (\\orvelounc\share), on Windows the administrative share
// of the temporary folder's drive. Its UNC path, and the same folder by a
// local path.
bool Make_Share(std::wstring *unc, std::wstring *local) {
    using Unix_Name = char *(CDECL *)(const wchar_t *);
    auto unixName = (Unix_Name)(void *)GetProcAddress(GetModuleHandleA("kernel32.dll"),
                                                      "wine_get_unix_file_name");
    if (unixName) {
        char *drive = unixName(L"C:\\");
        if (!drive) return false;
        // ".../drive_c/" or ".../dosdevices/c:/": the prefix's dosdevices.
        std::string unix = drive;
        HeapFree(GetProcessHeap(), 0, drive);
        unix = unix.substr(0, unix.find_last_of('/', unix.size() - 2));
        if (unix.size() < 11 || unix.compare(unix.size() - 11, 11, "/dosdevices") != 0)
            unix += "/dosdevices";
        for (char &c : unix)
            if (c == '/') c = '\\';
        std::wstring base = L"Z:" + Wide(unix) + L"\\unc";
        for (const wchar_t *part : {L"", L"\\orvelounc", L"\\orvelounc\\share"})
            CreateDirectoryW((base + part).c_str(), nullptr);
        *local = base + L"\\orvelounc\\share";
        *unc = L"\\\\orvelounc\\share";
    } else {
        char temporary[MAX_PATH];
        GetTempPathA(MAX_PATH, temporary);
        std::wstring t = Wide(temporary);
        t.pop_back();
        *local = t;
        *unc = L"\\\\localhost\\" + t.substr(0, 1) + L"$" + t.substr(2);
    }
    return GetFileAttributesW(unc->c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Loaded by a \\?\UNC\ path, the host starts from the share, never from a
// folder of the same names under the current one (a decoy here, whose
// stand-in library would log its open).
TEST(Installed, OnAShareByItsLongPath) {
    std::wstring unc, local;
    ASSERT_TRUE(Make_Share(&unc, &local));
    std::wstring below = L"\\orvelo-" + std::to_wstring(GetCurrentProcessId());
    ASSERT_TRUE(CreateDirectoryW((local + below).c_str(), nullptr));
    for (const char *file : kInstalled)
        ASSERT_TRUE(CopyFileW(Wide(Own_Folder() + "\\" + file).c_str(),
                              (local + below + L"\\" + Wide(file)).c_str(), FALSE));

    std::string current = Temporary_Folder("decoy");
    std::wstring relative = L"UNC" + unc.substr(1) + below; // UNC\server\share\orvelo-N
    for (size_t at = 0; (at = relative.find(L'\\', at + 1)) != std::wstring::npos;)
        CreateDirectoryW((Wide(current) + L"\\" + relative.substr(0, at)).c_str(), nullptr);
    std::wstring decoyFolder = Wide(current) + L"\\" + relative;
    CreateDirectoryW(decoyFolder.c_str(), nullptr);
    ASSERT_TRUE(CopyFileW(Wide(Own_Folder() + "\\orvelo_host32.exe").c_str(),
                          (decoyFolder + L"\\orvelo_host32.exe").c_str(), FALSE));
    ASSERT_TRUE(CopyFileW(Wide(Own_Folder() + "\\stand_in_ORVELO32.dll").c_str(),
                          (decoyFolder + L"\\ORVELO32.dll").c_str(), FALSE));
    std::string log = current + "\\decoy.log";
    SetEnvironmentVariableA("STAND_IN_LOG", log.c_str());
    char before[MAX_PATH];
    GetCurrentDirectoryA(MAX_PATH, before);
    ASSERT_TRUE(SetCurrentDirectoryA(current.c_str()));

    Opens_And_Answers(L"\\\\?\\UNC" + unc.substr(1) + below + L"\\ORVELO.dll");
    EXPECT_EQ(Read_File(log), "") << "the host started from the current folder";

    SetCurrentDirectoryA(before);
    SetEnvironmentVariableA("STAND_IN_LOG", nullptr);
    for (const char *file : kInstalled)
        DeleteFileW((local + below + L"\\" + Wide(file)).c_str());
    RemoveDirectoryW((local + below).c_str());
}

TEST(Limits, AFolderOfAnyLengthTheLoaderAccepts) {
    // Each length in a tree of its own under names that are valid 8.3 names
    // themselves, so that no folder with a long name has a sibling: Wine
    // makes a short name up from 4 letters and a hash of few values for
    // names of one repeated letter, two siblings' can meet, and the short
    // path then leads to the other (the bridge starts the host by its short
    // path from 242 characters on). Which met depended on the lengths of
    // the parts, and so on the digits of the process ID in the base.
    char temporary[MAX_PATH];
    GetTempPathA(MAX_PATH, temporary);
    std::string base =
        std::string(temporary) + "OB" + std::to_string(GetCurrentProcessId() % 1000000);
    CreateDirectoryA(base.c_str(), nullptr);
    // 242 and more used to cut the host's path short.
    for (size_t length : {241, 242, 259, 300, 1000}) {
        SCOPED_TRACE(length);
        std::string own = base + "\\L" + std::to_string(length);
        CreateDirectoryA(own.c_str(), nullptr);
        std::wstring folder = Folder_Of_Length(own, length);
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
