/*
 * Helpers for tests that run the bridge in a real process and watch its host from outside.
 * Open_On_Stand_In ties the first half together: it fills a temporary folder with copies, loads
 * the bridge from there, opens boards and finds the host among this process's children. The
 * process ID it returns is what the waiting, suspending and thread helpers take. The log readers
 * work on text files that other processes may still be writing, and their times compare with
 * Now_Us. For leaks, a test takes Open_Handles before and after and passes both lists to
 * Handles_Added.
 */
#include "test_support.h"

#include <tlhelp32.h>
#include <winternl.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

template <typename F> void Bind(HMODULE dll, F *f, int ordinal) {
    *f = reinterpret_cast<F>(
        reinterpret_cast<void *>(GetProcAddress(dll, MAKEINTRESOURCEA(ordinal))));
}

} // namespace

bool Bridge::Load(const std::string &folder) {
    std::string path = (folder.empty() ? Own_Folder() : folder) + "\\ORVELO.dll";
    dll = LoadLibraryA(path.c_str());
    if (!dll) return false;
// The same table declares the members of Bridge, so a function added there gets both its pointer
// and its binding.
#define ORVELO_BIND(ordinal, name, shortName) Bind(dll, &shortName, ordinal);
    ORVELO_API_FUNCTIONS(ORVELO_BIND)
#undef ORVELO_BIND
    return true;
}

// Assigning a fresh Bridge nulls the module and the function pointers together, so none points
// into the freed library and a second Unload does nothing.
void Bridge::Unload() {
    if (dll) FreeLibrary(dll);
    *this = Bridge();
}

std::string Own_Folder() {
    char path[MAX_PATH];
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    *strrchr(path, '\\') = 0;
    return path;
}

// The process ID in the folder's name keeps test programs that run at once apart. Within one
// program the same name gives the same folder again, so unload a bridge loaded from it first: a
// DLL in use cannot be deleted.
std::string Temporary_Folder(const char *name) {
    char base[MAX_PATH];
    GetTempPathA(MAX_PATH, base);
    std::string folder =
        std::string(base) + "orvelo-bridge-" + std::to_string(GetCurrentProcessId()) + "-" + name;
    CreateDirectoryA(folder.c_str(), nullptr);
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
    // The search also returns "." and ".." and any subfolder; DeleteFileA fails on these and they
    // stay.
    if (search != INVALID_HANDLE_VALUE) {
        do
            DeleteFileA((folder + "\\" + found.cFileName).c_str());
        while (FindNextFileA(search, &found));
        FindClose(search);
    }
    return folder;
}

void Copy_Into(const std::string &folder, const char *file) {
    CopyFileA((Own_Folder() + "\\" + file).c_str(), (folder + "\\" + file).c_str(), FALSE);
}

std::string Folder_With_Stand_In(const char *name, const char *bridge) {
    std::string folder = Temporary_Folder(name);
    Copy_Into(folder, "orvelo_host32.exe");
    if (!CopyFileA((Own_Folder() + "\\" + bridge).c_str(), (folder + "\\ORVELO.dll").c_str(),
                   FALSE) ||
        !CopyFileA((Own_Folder() + "\\stand_in_ORVELO32.dll").c_str(),
                   (folder + "\\ORVELO32.dll").c_str(), FALSE))
        return "";
    return folder;
}

// Succeeds only with exactly one host, however many boards are open: with boards = 2, IDs 0 and 1
// must share it. A host left from an earlier bridge in this process makes the count 2 and the
// result 0.
DWORD Open_On_Stand_In(Bridge &bridge, const char *name, short boards, const char *bridgeFile) {
    std::string folder = Folder_With_Stand_In(name, bridgeFile);
    if (folder.empty() || !bridge.Load(folder)) return 0;
    for (short id = 0; id < boards; ++id)
        if (bridge.Device_Open(id) != ORVELO_OPEN_OK) return 0;
    std::vector<DWORD> hosts = Hosts_Of(GetCurrentProcessId());
    return hosts.size() == 1 ? hosts[0] : 0;
}

std::string Read_File(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<DWORD> Hosts_Of(DWORD parent) {
    std::vector<DWORD> hosts;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32 entry = {};
    // Process32First fails unless the size is set beforehand.
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry))
        if (entry.th32ParentProcessID == parent && !_stricmp(entry.szExeFile, "orvelo_host32.exe"))
            hosts.push_back(entry.th32ProcessID);
    CloseHandle(snapshot);
    return hosts;
}

// A process that cannot be opened counts as gone, with 0. The unsigned subtraction stays right
// when the tick count wraps.
long Wait_Gone(DWORD process, DWORD limit) {
    DWORD start = GetTickCount();
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, process);
    if (!h) return 0;
    DWORD w = WaitForSingleObject(h, limit);
    CloseHandle(h);
    return w == WAIT_OBJECT_0 ? (long)(GetTickCount() - start) : -1;
}

std::string Last_Open_Or_Close(const std::string &trace, int board) {
    std::istringstream lines(trace);
    std::string line, last, open = "board " + std::to_string(board) + " open",
                            close = "board " + std::to_string(board) + " close";
    while (std::getline(lines, line)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        // The tail must follow a space, so a line holding nothing else does not match.
        auto ends = [&](const std::string &tail) {
            return line.size() > tail.size() &&
                   line.compare(line.size() - tail.size(), tail.size(), tail) == 0 &&
                   line[line.size() - tail.size() - 1] == ' ';
        };
        if (ends(open)) last = "open";
        if (ends(close)) last = "close";
    }
    return last;
}

bool Wait_For_Text(const std::string &path, const std::string &text, DWORD limit) {
    std::string folder = path.substr(0, path.find_last_of('\\'));
    HANDLE change = FindFirstChangeNotificationA(
        folder.c_str(), FALSE,
        FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_FILE_NAME);
    if (change == INVALID_HANDLE_VALUE) return false;
    ULONGLONG deadline = GetTickCount64() + limit;
    bool found;
    // Looked at after the notification is armed, so no write goes unseen.
    while (!(found = Read_File(path).find(text) != std::string::npos)) {
        ULONGLONG now = GetTickCount64();
        // The deadline is tested first, so the unsigned difference cannot wrap. With a limit of
        // 1000, a wake-up at 300 leaves 700 for the next wait; other files in the folder cause
        // wake-ups too.
        if (now >= deadline ||
            WaitForSingleObject(change, (DWORD)(deadline - now)) != WAIT_OBJECT_0 ||
            !FindNextChangeNotification(change))
            break;
    }
    // A last look, for text that arrived between the previous reading and the end of the wait.
    if (!found) found = Read_File(path).find(text) != std::string::npos;
    FindCloseChangeNotification(change);
    return found;
}

std::vector<DWORD> Thread_Ids_Of(DWORD process) {
    std::vector<DWORD> ids;
    // This snapshot holds the threads of the whole system whatever ID is passed, hence the owner
    // test below.
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == process) ids.push_back(entry.th32ThreadID);
    CloseHandle(snapshot);
    std::sort(ids.begin(), ids.end());
    return ids;
}

bool Wait_Threads_Gone(const std::vector<DWORD> &threads, DWORD limit) {
    // One deadline serves the whole list: if the first thread takes 400 of 1000 ms, the others
    // share 600. Once it has passed, the rest are still checked, with a wait of 0.
    ULONGLONG deadline = GetTickCount64() + limit;
    for (DWORD id : threads) {
        HANDLE t = OpenThread(SYNCHRONIZE, FALSE, id);
        if (!t) continue; // gone already
        ULONGLONG now = GetTickCount64();
        DWORD w = WaitForSingleObject(t, now < deadline ? (DWORD)(deadline - now) : 0);
        CloseHandle(t);
        if (w != WAIT_OBJECT_0) return false;
    }
    return true;
}

// Never for the calling process, as the loop would stop its own thread. Suspensions count, so each
// call needs its own Resume_Process.
void Suspend_Process(DWORD process) {
    for (DWORD id : Thread_Ids_Of(process)) {
        HANDLE t = OpenThread(THREAD_SUSPEND_RESUME, FALSE, id);
        if (!t) continue;
        SuspendThread(t);
        CloseHandle(t);
    }
}

void Resume_Process(DWORD process) {
    for (DWORD id : Thread_Ids_Of(process)) {
        HANDLE t = OpenThread(THREAD_SUSPEND_RESUME, FALSE, id);
        if (!t) continue;
        ResumeThread(t);
        CloseHandle(t);
    }
}

long long Now_Us() {
    LARGE_INTEGER now, perSecond;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&perSecond);
    return now.QuadPart / (perSecond.QuadPart / 1000000);
}

long long Logged_At(const std::string &log, const std::string &what) {
    std::istringstream lines(Read_File(log));
    std::string line;
    long long at = -1;
    while (std::getline(lines, line)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        if (line.size() > what.size() &&
            line.compare(line.size() - what.size(), what.size(), what) == 0)
            at = atoll(line.c_str());
    }
    return at;
}

// Counted by looking at every value a handle can have here, as Wine's
// GetProcessHandleCount answers 0.
DWORD Handle_Count() {
    DWORD count = 0, flags = 0;
    // Handle values are multiples of 4, so this tries 4 to 0x3FFC, 4095 values; Open_Handles must
    // use the same range to agree.
    for (uintptr_t value = 4; value < 0x4000; value += 4)
        count += GetHandleInformation((HANDLE)value, &flags) ? 1 : 0;
    return count;
}

std::vector<HANDLE> Open_Handles() {
    std::vector<HANDLE> open;
    DWORD flags = 0;
    for (uintptr_t value = 4; value < 0x4000; value += 4)
        if (GetHandleInformation((HANDLE)value, &flags)) open.push_back((HANDLE)value);
    return open;
}

namespace {

// The object type's name ("Event", "Thread", ...), by ntdll's own query.
std::string Handle_Type(HANDLE handle) {
    using Query = LONG(NTAPI *)(HANDLE, OBJECT_INFORMATION_CLASS, void *, ULONG, ULONG *);
    auto query = reinterpret_cast<Query>(
        reinterpret_cast<void *>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryObject")));
    // Aligned for the structure read from it; the name's characters lie in this buffer too.
    alignas(8) unsigned char buffer[1024] = {};
    ULONG length = 0;
    if (!query || query(handle, ObjectTypeInformation, buffer, sizeof buffer, &length) < 0)
        return "?";
    const auto *type = reinterpret_cast<const PUBLIC_OBJECT_TYPE_INFORMATION *>(buffer);
    std::string name;
    // Length is in bytes: "Event" has 10, giving 5 characters.
    for (USHORT i = 0; i < type->TypeName.Length / sizeof(WCHAR); ++i)
        name += (char)type->TypeName.Buffer[i];
    return name;
}

} // namespace

// Needs `before` in ascending order, as Open_Handles gives it, for the binary search. Only values
// are compared, so a handle closed and replaced by another of the same value is not listed. The
// types are asked for now, while the handles are still open; a result reads "0x1a4 (Event), 0x1b0
// (Thread)".
std::string Handles_Added(const std::vector<HANDLE> &before, const std::vector<HANDLE> &after) {
    std::string added;
    for (HANDLE h : after) {
        if (std::binary_search(before.begin(), before.end(), h)) continue;
        char value[32];
        std::snprintf(value, sizeof value, "%#llx", (unsigned long long)(uintptr_t)h);
        added += std::string(added.empty() ? "" : ", ") + value + " (" + Handle_Type(h) + ")";
    }
    return added;
}
