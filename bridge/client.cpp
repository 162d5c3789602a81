#include "client.h"

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <initializer_list>

namespace bridge {

namespace {

constexpr DWORD kHelloTimeoutMs = 10000;

HANDLE Inheritable_Copy(HANDLE h) {
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, 0, TRUE,
                         DUPLICATE_SAME_ACCESS))
        return nullptr;
    return copy;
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

Exchanged Channel_Exchange(Channel *c, HANDLE hostProcess) {
    uint32_t sequence = ++c->sequence;
    c->Req()->sequence = sequence;
    if (!SetEvent(c->request)) return Exchanged::kNotTaken;
    HANDLE waits[2] = {c->reply, hostProcess};
    // The reply comes first: an answer given just before the host died counts.
    DWORD w = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    if (w == WAIT_OBJECT_0 && c->Rep()->sequence == sequence) return Exchanged::kAnswered;
    return c->Rep()->taken == sequence ? Exchanged::kLost : Exchanged::kNotTaken;
}

Started Host_Start(Host *host, const wchar_t *folder) {
    *host = Host();
    if (!Channel_Create(&host->control, kControlBytes)) return Started::kNoHost;
    host->job = CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
    if (!host->job || !SetInformationJobObject(host->job, JobObjectExtendedLimitInformation,
                                               &limits, sizeof limits)) {
        Host_Release(host);
        return Started::kNoHost;
    }

    // Inheritable copies of exactly what the host needs, listed for
    // inheritance and closed again right after the start: the program, to
    // watch; the job, which the host holds until it has closed its boards;
    // the control channel; and standard error, for the simulated boards'
    // messages.
    HANDLE self = nullptr;
    DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), &self,
                    SYNCHRONIZE, TRUE, 0);
    HANDLE given[6] = {self,
                       Inheritable_Copy(host->job),
                       Inheritable_Copy(host->control.section),
                       Inheritable_Copy(host->control.request),
                       Inheritable_Copy(host->control.reply),
                       nullptr};
    HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    if (error && error != INVALID_HANDLE_VALUE) given[5] = Inheritable_Copy(error);
    DWORD listed = given[5] ? 6 : 5;
    bool ok = true;
    for (DWORD i = 0; i < 5; ++i)
        ok = ok && given[i];

    SIZE_T attributeBytes = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &attributeBytes);
    auto *attributes = (LPPROC_THREAD_ATTRIBUTE_LIST)HeapAlloc(GetProcessHeap(), 0, attributeBytes);
    ok = ok && attributes && InitializeProcThreadAttributeList(attributes, 1, 0, &attributeBytes);
    ok = ok && UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, given,
                                         listed * sizeof(HANDLE), nullptr, nullptr);

    wchar_t path[MAX_PATH + 32], line[2 * MAX_PATH];
    ok = ok && swprintf(path, MAX_PATH + 32, L"%ls\\orvelo_host32.exe", folder) > 0;
    ok = ok && swprintf(line, 2 * MAX_PATH, L"\"%ls\" %lx %lx %lx %lx %lx", path,
                        (unsigned long)(uintptr_t)given[0], (unsigned long)(uintptr_t)given[1],
                        (unsigned long)(uintptr_t)given[2], (unsigned long)(uintptr_t)given[3],
                        (unsigned long)(uintptr_t)given[4]) > 0;

    STARTUPINFOEXW startup = {};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdError = given[5];
    startup.lpAttributeList = attributes;
    // A program without a console must not have one opened for the host.
    DWORD flags = CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT |
                  (GetConsoleWindow() ? 0 : CREATE_NO_WINDOW);
    PROCESS_INFORMATION started = {};
    ok = ok && CreateProcessW(path, line, nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                              &startup.StartupInfo, &started);
    if (attributes) {
        DeleteProcThreadAttributeList(attributes);
        HeapFree(GetProcessHeap(), 0, attributes);
    }
    for (HANDLE h : given)
        if (h) CloseHandle(h);
    if (!ok) {
        Host_Release(host);
        return Started::kNoHost;
    }
    host->process = started.hProcess;
    host->id = started.dwProcessId;
    if (!AssignProcessToJobObject(host->job, started.hProcess)) {
        TerminateProcess(started.hProcess, 1);
        CloseHandle(started.hThread);
        Host_Release(host);
        return Started::kNoHost;
    }
    ResumeThread(started.hThread);
    CloseHandle(started.hThread);

    HANDLE waits[2] = {host->control.reply, host->process};
    DWORD w = WaitForMultipleObjects(2, waits, FALSE, kHelloTimeoutMs);
    volatile Reply *hello = host->control.Rep();
    if (w != WAIT_OBJECT_0 || hello->status != kDone) {
        Host_Release(host);
        return Started::kNoHost;
    }
    if (hello->result != kHelloReady) {
        Host_Release(host);
        return Started::kNoLibrary;
    }
    return Started::kReady;
}

void Host_Release(Host *host) {
    if (host->process) {
        TerminateProcess(host->process, 1);
        CloseHandle(host->process);
    }
    if (host->job) CloseHandle(host->job);
    Channel_Destroy(&host->control);
    *host = Host();
}

bool Host_Add_Channel(Host *host, Channel *c) {
    HANDLE mine[3] = {c->section, c->request, c->reply};
    HANDLE theirs[3] = {};
    bool ok = true;
    for (int i = 0; i < 3; ++i)
        ok = ok && DuplicateHandle(GetCurrentProcess(), mine[i], host->process, &theirs[i], 0,
                                   FALSE, DUPLICATE_SAME_ACCESS);
    if (ok) {
        Request *r = host->control.Req();
        std::memset(r, 0, sizeof *r);
        r->function = kAddChannel;
        for (int i = 0; i < 3; ++i)
            r->handles[i] = (uint32_t)(uintptr_t)theirs[i];
        if (Channel_Exchange(&host->control, host->process) == Exchanged::kAnswered &&
            host->control.Rep()->status == kDone)
            return true;
    }
    // A host that refused leaves its copies alone; they are closed from here.
    for (HANDLE h : theirs)
        if (h)
            DuplicateHandle(host->process, h, nullptr, nullptr, 0, FALSE, DUPLICATE_CLOSE_SOURCE);
    return false;
}

} // namespace bridge
