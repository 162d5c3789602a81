#include "client.h"

#include "spin.h"

#include <cstdio>
#include <cstring>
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
    if (Spin_For_Post(replyPost, kReplySpinUs) || !Will_Block(replyPost))
        return c->Rep()->sequence == sequence ? Exchanged::kAnswered : Exchanged::kLost;
    HANDLE waits[2] = {c->reply, hostProcess};
    // The reply comes first: an answer given just before the host died counts.
    DWORD w = WaitForMultipleObjects(2, waits, FALSE, kTakeLimitMs);
    if (w == WAIT_TIMEOUT && c->Rep()->taken == sequence)
        w = WaitForMultipleObjects(2, waits, FALSE, callLimitMs);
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

// The folder in the form a program can be started from: without the "\\?\"
// that LoadLibrary may have been given and, where the host's path would be
// MAX_PATH or more (which CreateProcess refuses), in its short (8.3) form
// where the volume has one. HeapFree it.
wchar_t *Startable_Folder(const wchar_t *folder) {
    const wchar_t *plain = wcsncmp(folder, L"\\\\?\\", 4) == 0 ? folder + 4 : folder;
    size_t length = wcslen(plain);
    auto *prefixed = (wchar_t *)HeapAlloc(GetProcessHeap(), 0, (length + 5) * sizeof(wchar_t));
    auto *result = (wchar_t *)HeapAlloc(GetProcessHeap(), 0, (length + 5) * sizeof(wchar_t));
    if (!prefixed || !result) {
        if (prefixed) HeapFree(GetProcessHeap(), 0, prefixed);
        if (result) HeapFree(GetProcessHeap(), 0, result);
        return nullptr;
    }
    swprintf(prefixed, length + 5, L"\\\\?\\%ls", plain);
    wcscpy(result, plain);
    // Only when the whole path would not do: a short name that the system
    // made up is the less certain way to the folder.
    DWORD n = length + 18 >= MAX_PATH ? GetShortPathNameW(prefixed, result, (DWORD)length + 5) : 0;
    if (n == 0 || n >= length + 5 || wcsncmp(result, L"\\\\?\\", 4) != 0)
        wcscpy(result, plain);
    else
        memmove(result, result + 4, (wcslen(result + 4) + 1) * sizeof(wchar_t));
    HeapFree(GetProcessHeap(), 0, prefixed);
    return result;
}

} // namespace

Started Host_Start(Host *host, const wchar_t *givenFolder, DWORD *error) {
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
    // The hello comes before any request: the host is to signal it.
    *reinterpret_cast<uint32_t *>(host->control.view + kReplyPostOffset) = kWaiting;
    uint64_t nonce = Nonce();
    std::memcpy(host->control.view + kNonceOffset, &nonce, sizeof nonce);

    // The host takes from us, by these values: the job, which it holds until
    // it has closed its boards; the control channel; and standard error, for
    // the simulated boards' messages (0: none).
    HANDLE standardError = GetStdHandle(STD_ERROR_HANDLE);
    if (standardError == INVALID_HANDLE_VALUE) standardError = nullptr;
    wchar_t *folder = Startable_Folder(givenFolder);
    if (!folder) return failed(ERROR_NOT_ENOUGH_MEMORY);
    size_t pathLength = wcslen(folder) + 20, lineLength = pathLength + 160;
    if (wcslen(folder) + 18 >= MAX_PATH) {
        HeapFree(GetProcessHeap(), 0, folder);
        return failed(ERROR_FILENAME_EXCED_RANGE);
    }
    auto *path = (wchar_t *)HeapAlloc(GetProcessHeap(), 0, pathLength * sizeof(wchar_t));
    auto *line = (wchar_t *)HeapAlloc(GetProcessHeap(), 0, lineLength * sizeof(wchar_t));
    bool ok = path && line && swprintf(path, pathLength, L"%ls\\orvelo_host32.exe", folder) > 0 &&
              swprintf(line, lineLength, L"\"%ls\" %lx %llx %llx %llx %llx %llx %llx", path,
                       GetCurrentProcessId(), (unsigned long long)nonce,
                       (unsigned long long)(uintptr_t)host->job,
                       (unsigned long long)(uintptr_t)host->control.section,
                       (unsigned long long)(uintptr_t)host->control.request,
                       (unsigned long long)(uintptr_t)host->control.reply,
                       (unsigned long long)(uintptr_t)standardError) > 0;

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
    if (!AssignProcessToJobObject(host->job, started.hProcess)) {
        why = GetLastError();
        CloseHandle(started.hThread);
        return failed(why);
    }
    ResumeThread(started.hThread);
    CloseHandle(started.hThread);

    HANDLE waits[2] = {host->control.reply, host->process};
    DWORD w = WaitForMultipleObjects(2, waits, FALSE, kHelloLimitMs);
    volatile Reply *hello = host->control.Rep();
    if (w != WAIT_OBJECT_0 || hello->status != kDone)
        return failed(w == WAIT_TIMEOUT ? ERROR_TIMEOUT : ERROR_PROCESS_ABORTED);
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
    // Gone once this returns: its boards are nobody's any more.
    TerminateProcess(host->process, 1);
    WaitForSingleObject(host->process, 1000);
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
        if (e == Exchanged::kAnswered && host->control.Rep()->status == kDone) return true;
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
