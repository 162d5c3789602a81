// orvelo_host32.exe: the 32-bit process in which the 64-bit ORVELO.dll's
// calls are made. It loads ORVELO32.dll from its own folder, serves each of
// the program's channels on a thread of its own, and when the program asks it
// to quit or goes away it closes every open board and ends.
//
//   orvelo_host32.exe NONCE   (hex)
//
// The bridge starts it suspended and pushes into it, with the least access
// each needs, the handles it is to use: the program's process, the job, the
// control channel, standard error. Their values are in the control section,
// which the host finds among its handles by the nonce. It never takes a
// handle from the program, nor has any right on it but to wait for its end.
#include "channel.h"
#include "request_decoder.h"
#include "spin.h"

#include <orvelo.h>

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace {

using namespace bridge;

// Time from the program's going (or its quit) to the host's end, at most.
constexpr DWORD kCloseDeadlineMs = 2500;
// How long the closing waits for calls in progress to come back; a board
// whose call outlasts it is left to the end of the process, as closing it
// under a call in progress is not allowed.
constexpr DWORD kCallsDrainMs = 2000;
// Orvelo_Get_Datas takes about 128 KiB of its caller's stack, and the
// samples it writes 256 KiB more. Each serving thread costs this and a view
// of its channel in the host's address space, which bounds how many threads
// can call at once.
constexpr SIZE_T kServingStack = 512 << 10;
constexpr DWORD kLongestPath = 32768;
// How long a serving thread looks for the next request after answering one
// before it blocks: a program that fetches in a loop sends the next within
// it, and an idle channel costs this once, then nothing.
constexpr LONGLONG kRequestSpinUs = 50;
constexpr int kBoards = ORVELO_BOARD_ID_MAX + 1;

// The library's exports, as the exports' table lists them.
struct Library {
#define ORVELO_POINTER(ordinal, name, shortName) decltype(&name) shortName;
    ORVELO_API_FUNCTIONS(ORVELO_POINTER)
#undef ORVELO_POINTER
} lib;

HANDLE program, job;
HANDLE closing; // manual reset: the host is closing
HANDLE drained; // manual reset: closing, and no call in progress
// Set_Pattern's entries when the program's could not be read: a page that
// cannot be read either, so that the library fails where it would have
// failed in the program.
int *unreadable;

// Which boards are open and which are in a call, so that closing leaves a
// board alone while a call on it has not come back.
SRWLOCK state = SRWLOCK_INIT;
bool closingStarted;
int callsInProgress;
int busy[kBoards];
bool open[kBoards];
// Handles the host holds already: a request that names one is refused, so
// that a malformed request cannot take one away from its owner.
std::vector<HANDLE> held;

LONG WINAPI End_At_Once(EXCEPTION_POINTERS *e) {
    TerminateProcess(GetCurrentProcess(), e->ExceptionRecord->ExceptionCode);
    return EXCEPTION_CONTINUE_SEARCH;
}

bool Load_Library() {
    static wchar_t path[kLongestPath];
    DWORD n = GetModuleFileNameW(nullptr, path, kLongestPath);
    if (n == 0 || n >= kLongestPath) return false;
    // Wine names a module started from "\\server\share\..." "UNC\server\...":
    // that share, never a folder under the current one.
    if (wcsncmp(path, L"UNC\\", 4) == 0) {
        memmove(path + 1, path + 3, (n - 2) * sizeof(wchar_t));
        path[0] = L'\\';
    }
    if (wcsncmp(path, L"\\\\", 2) != 0 && !(path[0] && path[1] == L':' && path[2] == L'\\'))
        return false;
    wchar_t *slash = wcsrchr(path, L'\\');
    if (!slash || (size_t)(slash + 1 - path) + 13 > kLongestPath) return false;
    // Installed in System32, the host's folder would be redirected to
    // SysWOW64 for this 32-bit process, where ORVELO32.dll is not: the
    // folder is then reached as Sysnative, its name for 32-bit processes.
    // (Turning redirection off does not serve: Wine's loader ignores it.)
    wchar_t system[MAX_PATH];
    UINT systemLength = GetSystemDirectoryW(system, MAX_PATH);
    *slash = 0;
    bool inSystem = systemLength > 0 && systemLength < MAX_PATH &&
                    CompareStringOrdinal(path, -1, system, -1, TRUE) == CSTR_EQUAL;
    *slash = L'\\';
    wcscpy(slash + 1, L"ORVELO32.dll");
    if (inSystem) {
        UINT w = GetWindowsDirectoryW(path, MAX_PATH);
        if (w == 0 || w >= MAX_PATH) return false;
        wcscat(path, L"\\Sysnative\\ORVELO32.dll");
    }
    // A share by its "\\?\UNC\" form, which Wine's loader takes with these
    // flags (its "\\server\share" it refuses).
    static wchar_t unc[kLongestPath + 8];
    const wchar_t *load = path;
    if (wcsncmp(path, L"\\\\", 2) == 0 && wcsncmp(path, L"\\\\?\\", 4) != 0) {
        wcscpy(unc, L"\\\\?\\UNC");
        wcscat(unc, path + 1);
        load = unc;
    }
    // Its own imports from its folder or the system's, never the current one.
    HMODULE dll = LoadLibraryExW(load, nullptr,
                                 LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!dll) return false;
    bool all = true;
#define ORVELO_BIND(ordinal, name, shortName)                                                      \
    lib.shortName = reinterpret_cast<decltype(lib.shortName)>(                                     \
        reinterpret_cast<void *>(GetProcAddress(dll, #name)));                                     \
    all = all && lib.shortName;
    ORVELO_API_FUNCTIONS(ORVELO_BIND)
#undef ORVELO_BIND
    if (!all) return false;
    return true;
}

bool Is_Board(int16_t id) {
    return id >= 0 && id < kBoards;
}

// Counts the call in, unless the host is closing.
bool Call_Begins(int16_t id) {
    AcquireSRWLockExclusive(&state);
    bool go = !closingStarted;
    if (go) {
        ++callsInProgress;
        if (Is_Board(id)) ++busy[id];
    }
    ReleaseSRWLockExclusive(&state);
    return go;
}

void Call_Ends(const Call &c, short result) {
    AcquireSRWLockExclusive(&state);
    if (--callsInProgress == 0 && closingStarted) SetEvent(drained);
    if (Is_Board(c.boardId)) {
        --busy[c.boardId];
        if (c.function == kDevice_Open && result == 0) open[c.boardId] = true;
        if (c.function == kDevice_Close) open[c.boardId] = false;
    }
    ReleaseSRWLockExclusive(&state);
}

short Make_Call(const Call &c, int32_t *samples, int32_t *value) {
    short id = c.boardId;
    int number = 0;
    unsigned char byte = 0;
    short result = 0;
    switch (c.function) {
    case kDevice_Close:
        lib.Device_Close(id);
        return 0;
    case kDevice_Open:
        return lib.Device_Open(id);
    case kGet_Datas:
        // No pointer where the request leaves no room for output: nothing of
        // the host's can then be written, whatever the library does.
        return lib.Get_Datas(
            id, c.args[0], c.pointer && c.outputBytes ? reinterpret_cast<int *>(samples) : nullptr);
    case kGet_Status:
        result = lib.Get_Status(id, c.pointer ? &number : nullptr);
        break;
    case kSingle_Sample:
        result = lib.Single_Sample(id, c.args[0], c.pointer ? &number : nullptr);
        break;
    case kPio_Read:
        result = lib.Pio_Read(id, c.pointer ? &byte : nullptr);
        number = byte;
        break;
    case kPio_Write:
        return lib.Pio_Write(id, (unsigned char)c.args[0]);
    case kSet_Pattern:
        return lib.Set_Pattern(id, c.args[0],
                               c.pointer ? (c.entriesGiven ? c.entries : unreadable) : nullptr,
                               c.args[1], c.args[2]);
    case kSet_Range:
        return lib.Set_Range(id, (unsigned char)c.args[0]);
    case kStart_Adc:
        return lib.Start_Adc(id, c.args[0], c.args[1], c.args[2], c.args[3]);
    case kStop_Adc:
        return lib.Stop_Adc(id);
    default:
        return 0;
    }
    if (result == 0) *value = number;
    return result;
}

struct Served {
    HANDLE section, request, reply;
    unsigned char *view;
    bool spin;
};

void Answer(unsigned char *view, HANDLE replyEvent, uint32_t sequence, Status status,
            int32_t result, int32_t value) {
    volatile Reply *reply = reinterpret_cast<volatile Reply *>(view + kReplyOffset);
    reply->status = status;
    reply->result = result;
    reply->value = value;
    reply->sequence = sequence;
    if (Post(view + kReplyPostOffset)) SetEvent(replyEvent);
}

// Narrows Get_Datas' samples, 32-bit as the library wrote them into the
// thread's own buffer, to the 16 bits they cross as. The library writes
// there, not into the channel, as memory the other side has just read is
// slow to write.
void Narrow_Samples(const int32_t *from, unsigned char *to, uint32_t count) {
    auto *narrow = reinterpret_cast<uint16_t *>(to);
    for (uint32_t i = 0; i < count; ++i)
        narrow[i] = (uint16_t)from[i];
}

DWORD WINAPI Serve_Channel(void *parameter) {
    Served s = *static_cast<Served *>(parameter);
    HeapFree(GetProcessHeap(), 0, parameter);
    HANDLE waits[2] = {closing, s.request};
    void *post = s.view + kRequestPostOffset;
    int32_t samples[kMaxSamples];
    for (;;) {
        if (!(s.spin && Spin_For_Post(post, kRequestSpinUs)) && Will_Block(post) &&
            WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0 + 1)
            break;
        Take(post);
        unsigned char bytes[sizeof(Request)];
        std::memcpy(bytes, s.view + kRequestOffset, sizeof bytes);
        uint32_t sequence;
        std::memcpy(&sequence, bytes, sizeof sequence);
        reinterpret_cast<volatile Reply *>(s.view + kReplyOffset)->taken = sequence;

        Call c;
        if (!Decode_Request(bytes, sizeof bytes, ChannelKind::kBoard, kChannelBytes - kDataOffset,
                            &c)) {
            Answer(s.view, s.reply, sequence, kRefused, 0, 0);
            continue;
        }
        if (c.function == kCloseChannel) break;
        if (!Call_Begins(c.boardId)) break;
        int32_t value = 0;
        short result = Make_Call(c, samples, &value);
        if (c.function == kGet_Datas && result == 0 && c.outputBytes)
            Narrow_Samples(samples, s.view + kDataOffset, c.outputBytes / kSampleBytes);
        Call_Ends(c, result);
        Answer(s.view, s.reply, sequence, kDone, result, value);
    }
    UnmapViewOfFile(s.view);
    AcquireSRWLockExclusive(&state);
    for (HANDLE h : {s.section, s.request, s.reply})
        for (auto i = held.begin(); i != held.end(); ++i)
            if (*i == h) {
                held.erase(i);
                break;
            }
    ReleaseSRWLockExclusive(&state);
    CloseHandle(s.section);
    CloseHandle(s.request);
    CloseHandle(s.reply);
    return 0;
}

bool Add_Channel(const Call &c) {
    Served *s = static_cast<Served *>(HeapAlloc(GetProcessHeap(), 0, sizeof(Served)));
    HANDLE given[3];
    for (int i = 0; i < 3; ++i)
        given[i] = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(c.handles[i]));
    AcquireSRWLockExclusive(&state);
    bool fresh = given[0] != given[1] && given[1] != given[2] && given[0] != given[2];
    for (HANDLE h : held)
        fresh = fresh && h != given[0] && h != given[1] && h != given[2];
    if (fresh) held.insert(held.end(), given, given + 3);
    ReleaseSRWLockExclusive(&state);
    if (!fresh) {
        if (s) HeapFree(GetProcessHeap(), 0, s);
        return false;
    }
    // The view is only as large as a channel: a smaller section fails here.
    unsigned char *view =
        static_cast<unsigned char *>(MapViewOfFile(given[0], FILE_MAP_WRITE, 0, 0, kChannelBytes));
    HANDLE thread = nullptr;
    if (s && view) {
        // Looked at for each new channel, as the program may have pinned itself since.
        *s = {given[0], given[1], given[2], view, May_Spin()};
        thread = CreateThread(nullptr, kServingStack, Serve_Channel, s,
                              STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    }
    if (thread) {
        CloseHandle(thread);
        return true;
    }
    if (view) UnmapViewOfFile(view);
    if (s) HeapFree(GetProcessHeap(), 0, s);
    // Not closed: what they name is not known to be the channel's.
    AcquireSRWLockExclusive(&state);
    held.resize(held.size() - 3);
    ReleaseSRWLockExclusive(&state);
    return false;
}

// Gives the host its deadline even if closing the boards hangs: the last
// handle of the job is the host's, and the job kills on close.
DWORD WINAPI Deadline(void *) {
    HANDLE waits[2] = {program, closing};
    WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    // One wait of the whole length, never a count of short ones: the same
    // on every timer resolution.
    Sleep(kCloseDeadlineMs);
    if (job) CloseHandle(job);
    TerminateProcess(GetCurrentProcess(), 1);
    return 0;
}

[[noreturn]] void Close_Boards_And_Exit() {
    AcquireSRWLockExclusive(&state);
    closingStarted = true;
    if (callsInProgress == 0) SetEvent(drained);
    ReleaseSRWLockExclusive(&state);
    SetEvent(closing);
    // Told by the last call that comes back, not found by looking.
    WaitForSingleObject(drained, kCallsDrainMs);
    bool toClose[kBoards];
    AcquireSRWLockExclusive(&state);
    for (int id = 0; id < kBoards; ++id)
        toClose[id] = open[id] && busy[id] == 0;
    ReleaseSRWLockExclusive(&state);
    for (short id = 0; id < kBoards; ++id)
        if (toClose[id]) lib.Device_Close(id);
    // Not ExitProcess: its DLL detach would run after the deadline's thread
    // had been ended, unbounded, and could wait on a lock a call left.
    TerminateProcess(GetCurrentProcess(), 0);
    ExitProcess(0);
}

// Reads exactly `count` hex numbers after the program's own path on the
// command line, each of 1 to 16 digits, and nothing else.
bool Parse_Arguments(const wchar_t *line, uint64_t *values, int count) {
    const wchar_t *p = line;
    if (*p == L'"') {
        p = wcschr(p + 1, L'"');
        if (!p) return false;
        ++p;
    } else {
        while (*p && *p != L' ' && *p != L'\t')
            ++p;
    }
    for (int i = 0; i < count; ++i) {
        if (*p != L' ' && *p != L'\t') return false;
        while (*p == L' ' || *p == L'\t')
            ++p;
        uint64_t value = 0;
        int digits = 0;
        for (;; ++p, ++digits) {
            int d = *p >= L'0' && *p <= L'9'   ? *p - L'0'
                    : *p >= L'a' && *p <= L'f' ? *p - L'a' + 10
                    : *p >= L'A' && *p <= L'F' ? *p - L'A' + 10
                                               : -1;
            if (d < 0) break;
            if (digits == 16) return false;
            value = value << 4 | (uint64_t)d;
        }
        if (digits == 0) return false;
        values[i] = value;
    }
    while (*p == L' ' || *p == L'\t')
        ++p;
    return *p == 0;
}

// A handle the bridge gave, by its value here: null for 0 or for a value
// that names nothing.
HANDLE Given(uint32_t value) {
    HANDLE h = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(value));
    DWORD flags = 0;
    return value != 0 && GetHandleInformation(h, &flags) ? h : nullptr;
}

// Handle values are multiples of 4; a suspended process that has been given
// a few has them among its first.
constexpr uintptr_t kLastProbedHandle = 0x1000;

// The control section among the host's handles: the one that holds the
// command line's nonce and names itself by the value it has here. Its boot
// block is copied out before anything else can change it.
unsigned char *Find_Control(uint64_t nonce, Boot *boot) {
    for (uintptr_t value = 4; value < kLastProbedHandle; value += 4) {
        DWORD flags = 0;
        HANDLE h = reinterpret_cast<HANDLE>(value);
        if (!GetHandleInformation(h, &flags)) continue;
        auto *view =
            static_cast<unsigned char *>(MapViewOfFile(h, FILE_MAP_WRITE, 0, 0, kControlBytes));
        if (!view) continue;
        std::memcpy(boot, view + kBootOffset, sizeof *boot);
        if (std::memcmp(view + kNonceOffset, &nonce, sizeof nonce) == 0 && boot->section == value)
            return view;
        UnmapViewOfFile(view);
    }
    return nullptr;
}

// The hello, kHelloLoading first and then what the load gave: `result` is
// written last, as the bridge reads it to know which it has.
void Say_Hello(unsigned char *view, HANDLE replyEvent, Hello said, int32_t value) {
    volatile Reply *reply = reinterpret_cast<volatile Reply *>(view + kReplyOffset);
    reply->status = kDone;
    reply->value = value;
    reply->sequence = 0;
    __atomic_store_n(const_cast<int32_t *>(&reply->result), (int32_t)said, __ATOMIC_RELEASE);
    if (Post(view + kReplyPostOffset)) SetEvent(replyEvent);
}

} // namespace

int main() {
    // Before anything else loads: no DLL from the program's folders.
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(End_At_Once);
    // Started without a console; should one come, its events are the
    // program's to handle, never a reason for the host to end.
    SetConsoleCtrlHandler(nullptr, TRUE);

    // Shut down after the program it serves, whose own clean-up at logoff
    // still finds it: the lowest level an application may ask for.
    SetProcessShutdownParameters(0x100, SHUTDOWN_NORETRY);

    uint64_t nonce = 0;
    Boot boot = {};
    if (!Parse_Arguments(GetCommandLineW(), &nonce, 1)) return 2;
    unsigned char *control = Find_Control(nonce, &boot);
    if (!control) return 2;
    program = Given(boot.program);
    job = Given(boot.job); // none when the program's job would not take the host
    HANDLE controlSection = Given(boot.section);
    HANDLE controlRequest = Given(boot.request);
    HANDLE controlReply = Given(boot.reply);
    HANDLE error = Given(boot.error);
    if (!program || !controlSection || !controlRequest || !controlReply) return 2;
    // The first sign of life, before the library's load, which may take long.
    Say_Hello(control, controlReply, kHelloLoading, 0);
    // Standard error for the simulated boards' trace; nothing else.
    SetStdHandle(STD_INPUT_HANDLE, nullptr);
    SetStdHandle(STD_OUTPUT_HANDLE, nullptr);
    closing = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    drained = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    unreadable = static_cast<int *>(VirtualAlloc(nullptr, 4096, MEM_COMMIT, PAGE_NOACCESS));
    if (!closing || !drained || !unreadable) return 2;
    held = {program, controlSection, controlRequest, controlReply, closing, drained};
    for (HANDLE h : {job, error})
        if (h) held.push_back(h);
    // What the library writes while it loads goes to the program through
    // the hello, which the bridge writes out itself: a host without a
    // console cannot write to one, so this is the one way for every program.
    HANDLE captureRead = nullptr, captureWrite = nullptr;
    if (!CreatePipe(&captureRead, &captureWrite, nullptr, 2 * kHelloTextBytes)) return 2;
    SetStdHandle(STD_ERROR_HANDLE, captureWrite);
    bool loaded = Load_Library();
    SetStdHandle(STD_ERROR_HANDLE, error);
    CloseHandle(captureWrite);
    DWORD said = 0;
    if (!ReadFile(captureRead, control + kHelloTextOffset, kHelloTextBytes, &said, nullptr))
        said = 0;
    CloseHandle(captureRead);
    Say_Hello(control, controlReply, loaded ? kHelloReady : kHelloNoLibrary, (int32_t)said);
    if (!loaded) return 3;

    HANDLE deadline = CreateThread(nullptr, 0, Deadline, nullptr, 0, nullptr);
    if (!deadline) return 2;
    CloseHandle(deadline);

    HANDLE waits[2] = {program, controlRequest};
    void *post = control + kRequestPostOffset;
    for (;;) {
        if (Will_Block(post) &&
            WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0 + 1)
            break;
        Take(post);
        unsigned char bytes[sizeof(Request)];
        std::memcpy(bytes, control + kRequestOffset, sizeof bytes);
        uint32_t sequence;
        std::memcpy(&sequence, bytes, sizeof sequence);
        reinterpret_cast<volatile Reply *>(control + kReplyOffset)->taken = sequence;
        Call c;
        if (!Decode_Request(bytes, sizeof bytes, ChannelKind::kControl, 0, &c)) {
            Answer(control, controlReply, sequence, kRefused, 0, 0);
            continue;
        }
        if (c.function == kQuit) {
            Answer(control, controlReply, sequence, kDone, 0, 0);
            break;
        }
        bool added = Add_Channel(c);
        Answer(control, controlReply, sequence, added ? kDone : kRefused, 0, 0);
    }
    Close_Boards_And_Exit();
}
