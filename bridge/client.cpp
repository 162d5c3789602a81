#include "client.h"

#include "spin.h"

#include <cstdio>
#include <cstring>
#include <cwctype>
#include <cwchar>
#include <initializer_list>

namespace bridge {

static_assert(kSectionAccess == (FILE_MAP_WRITE | FILE_MAP_READ), "");
static_assert(kRequestAccess == SYNCHRONIZE && kReplyAccess == EVENT_MODIFY_STATE, "");

namespace {

// The loader's limit for a path, in characters.
constexpr DWORD kLongestPath = 32768;

uint64_t Nonce() {
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    uint64_t x = (uint64_t)counter.QuadPart ^ ((uint64_t)GetCurrentProcessId() << 32) ^
                 GetTickCount64() ^ (uint64_t)(uintptr_t)&counter;
    // splitmix64's finaliser: every bit of the inputs moves every bit.
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

} // namespace

bool Channel_Create(Channel *c, size_t bytes) {
    *c = Channel();
    c->section =
        CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, (DWORD)bytes, nullptr);
    c->request = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    c->reply = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (c->section)
        c->view = (unsigned char *)MapViewOfFile(c->section, FILE_MAP_ALL_ACCESS, 0, 0, bytes);
    if (!c->section || !c->request || !c->reply || !c->view) {
        Channel_Destroy(c);
        return false;
    }
    c->spin = May_Spin();
    return true;
}

void Channel_Destroy(Channel *c) {
    if (c->view) UnmapViewOfFile(c->view);
    for (HANDLE h : {c->section, c->request, c->reply})
        if (h) CloseHandle(h);
    *c = Channel();
}

Exchanged Channel_Exchange(Channel *c, HANDLE hostProcess, DWORD callLimitMs) {
    uint32_t sequence = ++c->sequence;
    c->Req()->sequence = sequence;
    void *replyPost = c->view + kReplyPostOffset;
    Take(replyPost);
    if (Post(c->view + kRequestPostOffset) && !SetEvent(c->request)) return Exchanged::kNotTaken;
    if ((c->spin && Spin_For_Post(replyPost, kReplySpinUs)) || !Will_Block(replyPost))
        return c->Rep()->sequence == sequence ? Exchanged::kAnswered : Exchanged::kLost;
    HANDLE waits[2] = {c->reply, hostProcess};
    // The reply comes first: an answer given just before the host died counts.
    DWORD w = WaitForMultipleObjects(2, waits, FALSE, callLimitMs);
    if (w == WAIT_OBJECT_0 && c->Rep()->sequence == sequence) return Exchanged::kAnswered;
    if (w == WAIT_TIMEOUT) return Exchanged::kHung;
    return c->Rep()->taken == sequence ? Exchanged::kLost : Exchanged::kNotTaken;
}

wchar_t *Module_Path(HMODULE module) {
    for (DWORD size = MAX_PATH;; size *= 2) {
        if (size > kLongestPath) size = kLongestPath;
        auto *path = (wchar_t *)HeapAlloc(GetProcessHeap(), 0, size * sizeof(wchar_t));
        if (!path) return nullptr;
        DWORD n = GetModuleFileNameW(module, path, size);
        if (n > 0 && n < size) return path;
        HeapFree(GetProcessHeap(), 0, path);
        if (n == 0 || size == kLongestPath) return nullptr;
    }
}

namespace {

bool Starts_With(const wchar_t *s, const wchar_t *prefix) {
    return wcsncmp(s, prefix, wcslen(prefix)) == 0;
}

// A path without the "\\?\" that LoadLibrary may have been given, into
// `out` (as long as `path`, at least): "\\?\X:\..." as "X:\...",
// "\\?\UNC\server\share\..." as "\\server\share\...". A module's name that
// begins "UNC\" (Wine's for a module loaded by a "\\?\UNC\" path) is that
// share too. Any other "\\?\" form stays as it is: without its prefix it
// would be a relative path.
void Plain_Path(const wchar_t *path, wchar_t *out) {
    if (Starts_With(path, L"\\\\?\\UNC\\") || Starts_With(path, L"UNC\\")) {
        out[0] = L'\\';
        wcscpy(out + 1, path + (path[0] == L'U' ? 3 : 7)); // from the backslash before the server
    } else if (Starts_With(path, L"\\\\?\\") && iswalpha(path[4]) && path[5] == L':' &&
               path[6] == L'\\') {
        wcscpy(out, path + 4);
    } else {
        wcscpy(out, path);
    }
}

// Whether a program can be started from the folder without the current one
// having a say: "X:\..." or "\\...".
bool Is_Absolute(const wchar_t *folder) {
    return Starts_With(folder, L"\\\\") ||
           (iswalpha(folder[0]) && folder[1] == L':' && folder[2] == L'\\');
}

// The folder in the form a program can be started from (see Plain_Path)
// and, where the host's path would be MAX_PATH or more (which CreateProcess
// refuses), in its short (8.3) form where the volume has one. HeapFree it.
wchar_t *Startable_Folder(const wchar_t *folder) {
    size_t size = wcslen(folder) + 16;
    auto *plain = (wchar_t *)HeapAlloc(GetProcessHeap(), 0, size * sizeof(wchar_t));
    auto *prefixed = (wchar_t *)HeapAlloc(GetProcessHeap(), 0, size * sizeof(wchar_t));
    auto *shortened = (wchar_t *)HeapAlloc(GetProcessHeap(), 0, size * sizeof(wchar_t));
    if (plain && prefixed && shortened) {
        Plain_Path(folder, plain);
        // Only when the whole path would not do: a short name that the system
        // made up is the less certain way to the folder.
        if (wcslen(plain) + 18 >= MAX_PATH) {
            if (Starts_With(plain, L"\\\\?\\"))
                wcscpy(prefixed, plain);
            else if (Starts_With(plain, L"\\\\"))
                swprintf(prefixed, size, L"\\\\?\\UNC\\%ls", plain + 2);
            else
                swprintf(prefixed, size, L"\\\\?\\%ls", plain);
            DWORD n = GetShortPathNameW(prefixed, shortened, (DWORD)size);
            if (n > 0 && n < size) Plain_Path(shortened, plain);
        }
    }
    for (wchar_t *p : {prefixed, shortened})
        if (p) HeapFree(GetProcessHeap(), 0, p);
    if (plain && (!prefixed || !shortened)) {
        HeapFree(GetProcessHeap(), 0, plain);
        return nullptr;
    }
    return plain;
}

// A handle of this process's, pushed into the host with `access`: its value
// there, 0 when it could not be.
uint32_t Push(HANDLE process, HANDLE mine, DWORD access, DWORD options = 0) {
    HANDLE theirs = nullptr;
    if (!mine ||
        !DuplicateHandle(GetCurrentProcess(), mine, process, &theirs, access, FALSE, options))
        return 0;
    return (uint32_t)(uintptr_t)theirs;
}

// Waits for the host's hello: its first word within kHelloLimitMs of its
// start, then the end of its library's load for as long as it lives, up to
// kLoadLimitMs. The host writes `result` last.
DWORD Wait_For_Hello(Host *host) {
    volatile Reply *hello = host->control.Rep();
    void *post = host->control.view + kReplyPostOffset;
    ULONGLONG start = GetTickCount64();
    HANDLE waits[2] = {host->control.reply, host->process};
    for (;;) {
        int32_t said = __atomic_load_n(const_cast<int32_t *>(&hello->result), __ATOMIC_ACQUIRE);
        if (said == kHelloReady || said == kHelloNoLibrary) return ERROR_SUCCESS;
        ULONGLONG limit = said == kHelloLoading ? kLoadLimitMs : kHelloLimitMs;
        ULONGLONG spent = GetTickCount64() - start;
        if (spent >= limit) return ERROR_TIMEOUT;
        if (!Will_Block(post)) {
            Take(post); // a word came: read again
            continue;
        }
        DWORD w = WaitForMultipleObjects(2, waits, FALSE, (DWORD)(limit - spent));
        if (w == WAIT_OBJECT_0 + 1) {
            // It may have said its last and ended (no library).
            said = __atomic_load_n(const_cast<int32_t *>(&hello->result), __ATOMIC_ACQUIRE);
            return said == kHelloReady || said == kHelloNoLibrary ? ERROR_SUCCESS
                                                                  : ERROR_PROCESS_ABORTED;
        }
        if (w != WAIT_OBJECT_0 && w != WAIT_TIMEOUT) return GetLastError();
    }
}

} // namespace

Started Host_Start(Host *host, const wchar_t *givenFolder, DWORD *error,
                   const Start_Options &options) {
    *host = Host();
    *error = ERROR_SUCCESS;
    auto failed = [&](DWORD why) {
        *error = why ? why : ERROR_GEN_FAILURE;
        Host_Release(host);
        return Started::kNoHost;
    };
    if (!Channel_Create(&host->control, kControlBytes)) return failed(GetLastError());
    host->job = CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
    if (!host->job || !SetInformationJobObject(host->job, JobObjectExtendedLimitInformation,
                                               &limits, sizeof limits))
        return failed(GetLastError());
    host->control.Rep()->result = kHelloNone;
    uint64_t nonce = Nonce();
    std::memcpy(host->control.view + kNonceOffset, &nonce, sizeof nonce);

    wchar_t *folder = Startable_Folder(givenFolder);
    if (!folder) return failed(ERROR_NOT_ENOUGH_MEMORY);
    // Never a host found by way of the current folder.
    if (!Is_Absolute(folder)) {
        HeapFree(GetProcessHeap(), 0, folder);
        return failed(ERROR_BAD_PATHNAME);
    }
    size_t pathLength = wcslen(folder) + 20, lineLength = pathLength + 24;
    if (wcslen(folder) + 18 >= MAX_PATH) {
        HeapFree(GetProcessHeap(), 0, folder);
        return failed(ERROR_FILENAME_EXCED_RANGE);
    }
    auto *path = (wchar_t *)HeapAlloc(GetProcessHeap(), 0, pathLength * sizeof(wchar_t));
    auto *line = (wchar_t *)HeapAlloc(GetProcessHeap(), 0, lineLength * sizeof(wchar_t));
    bool ok = path && line && swprintf(path, pathLength, L"%ls\\orvelo_host32.exe", folder) > 0 &&
              swprintf(line, lineLength, L"\"%ls\" %llx", path,
                       (unsigned long long)(nonce ^ options.nonceChange)) > 0;

    // Detached: no console of the program's for Ctrl+C, Ctrl+Break or its
    // closing to end the host with; the program's own clean-up reaches the
    // boards. No standard handles and nothing inherited.
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    PROCESS_INFORMATION started = {};
    ok = ok &&
         CreateProcessW(path, line, nullptr, nullptr, FALSE, CREATE_SUSPENDED | DETACHED_PROCESS,
                        nullptr, folder, &startup, &started);
    DWORD why = GetLastError();
    HeapFree(GetProcessHeap(), 0, folder);
    if (path) HeapFree(GetProcessHeap(), 0, path);
    if (line) HeapFree(GetProcessHeap(), 0, line);
    if (!ok) return failed(why);
    host->process = started.hProcess;
    host->id = started.dwProcessId;
    // At the program's priority class, so that a busy program of high
    // priority cannot starve the host it waits for. Set while it is
    // suspended, not by a flag of its creation, which Wine does not follow.
    DWORD priority = GetPriorityClass(GetCurrentProcess());
    if (priority && SetPriorityClass(host->process, priority)) host->priority = priority;
    // Assigned before anything else, while it is suspended. A job of the
    // program's that cannot hold another (one with UI limits, on Windows)
    // refuses: the host then goes without, and still ends with the program,
    // whose end it waits for.
    if (!AssignProcessToJobObject(host->job, started.hProcess)) {
        CloseHandle(host->job);
        host->job = nullptr;
    }

    // Pushed, with the least access each use needs: the program's process
    // to wait on; the job, held until the host has closed its boards; the
    // control channel; standard error as it is, for the simulated boards'
    // messages.
    HANDLE standardError = GetStdHandle(STD_ERROR_HANDLE);
    if (standardError == INVALID_HANDLE_VALUE) standardError = nullptr;
    Boot &given = host->given;
    given.program = Push(host->process, GetCurrentProcess(), kProgramAccess);
    given.job = Push(host->process, host->job, kJobAccess);
    given.section = Push(host->process, host->control.section, kSectionAccess);
    given.request = Push(host->process, host->control.request, kRequestAccess);
    given.reply = Push(host->process, host->control.reply, kReplyAccess);
    given.error = Push(host->process, standardError, 0, DUPLICATE_SAME_ACCESS);
    if (!given.program || (host->job && !given.job) || !given.section || !given.request ||
        !given.reply) {
        why = GetLastError();
        CloseHandle(started.hThread);
        return failed(why);
    }
    std::memcpy(host->control.view + kBootOffset, &given, sizeof given);
    ResumeThread(started.hThread);
    CloseHandle(started.hThread);

    why = Wait_For_Hello(host);
    volatile Reply *hello = host->control.Rep();
    if (why != ERROR_SUCCESS) return failed(why);
    DWORD said = (DWORD)hello->value, written = 0;
    if (said > 0 && said <= kHelloTextBytes && standardError)
        WriteFile(standardError, host->control.view + kHelloTextOffset, said, &written, nullptr);
    if (hello->result != kHelloReady) {
        *error = ERROR_MOD_NOT_FOUND;
        Host_Release(host);
        return Started::kNoLibrary;
    }
    return Started::kReady;
}

void Host_End(Host *host) {
    // Gone once this returns, its boards nobody's any more; unless a driver
    // request it has pending is not cancelled within the limit, which
    // counts from the first end, so that ending it again does not wait anew.
    ULONGLONG now = GetTickCount64(), goneBy = now + kHostGoneLimitMs;
    LONG64 earlier = InterlockedCompareExchange64(&host->goneBy, (LONG64)goneBy, 0);
    if (earlier) goneBy = (ULONGLONG)earlier;
    TerminateProcess(host->process, 1);
    WaitForSingleObject(host->process, goneBy > now ? (DWORD)(goneBy - now) : 0);
}

void Host_Release(Host *host) {
    if (host->process) {
        Host_End(host);
        CloseHandle(host->process);
    }
    if (host->job) CloseHandle(host->job);
    Channel_Destroy(&host->control);
    *host = Host();
}

bool Host_Add_Channel(Host *host, Channel *c, bool *hung) {
    *hung = false;
    // The program may have changed its class since: the host follows.
    DWORD priority = GetPriorityClass(GetCurrentProcess());
    if (priority && priority != host->priority && SetPriorityClass(host->process, priority))
        host->priority = priority;
    HANDLE mine[3] = {c->section, c->request, c->reply};
    const DWORD access[3] = {kSectionAccess, kRequestAccess, kReplyAccess};
    HANDLE theirs[3] = {};
    bool ok = true;
    for (int i = 0; i < 3; ++i)
        ok = ok && DuplicateHandle(GetCurrentProcess(), mine[i], host->process, &theirs[i],
                                   access[i], FALSE, 0);
    if (ok) {
        Request *r = host->control.Req();
        std::memset(r, 0, sizeof *r);
        r->function = kAddChannel;
        for (int i = 0; i < 3; ++i)
            r->handles[i] = (uint32_t)(uintptr_t)theirs[i];
        Exchanged e = Channel_Exchange(&host->control, host->process, kControlLimitMs);
        if (e == Exchanged::kAnswered && host->control.Rep()->status == kDone) {
            for (int i = 0; i < 3; ++i)
                c->given[i] = r->handles[i];
            return true;
        }
        // A hung host is ended here, so that the caller sees it gone.
        if (e == Exchanged::kHung) {
            Host_End(host);
            *hung = true;
        }
    }
    // A host that refused leaves its copies alone; they are closed from here.
    for (HANDLE h : theirs)
        if (h)
            DuplicateHandle(host->process, h, nullptr, nullptr, 0, FALSE, DUPLICATE_CLOSE_SOURCE);
    return false;
}

} // namespace bridge
