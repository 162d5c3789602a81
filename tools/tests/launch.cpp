// Starts a program in a console of its own and interrupts it with Ctrl+C, or
// times it:
//   orvelo_launch interrupt FILE BYTES PROGRAM [ARGS...]
//       one Ctrl+C once FILE holds BYTES ("{pid}" in FILE: the program's ID)
//   orvelo_launch close FILE BYTES PROGRAM [ARGS...]
//       the same, but the console window is closed
//   orvelo_launch interrupt-hung TRACE TEXT COUNT PRESSES ERRFILE PROGRAM [ARGS...]
//       PRESSES (1 or 2) Ctrl+C once TRACE holds TEXT COUNT times; after the
//       first, waits for the program's answer in ERRFILE and prints whether
//       it came while the program was still running
//   orvelo_launch hold FILE PROGRAM [ARGS...]
//       runs the program while FILE is open here as a spreadsheet holds it:
//       shared for reading and writing, not for deleting
//   orvelo_launch hold-later FILE WAITFILE BYTES PROGRAM [ARGS...]
//       the same from when WAITFILE holds BYTES ("{pid}" as above) to the end
//   orvelo_launch time PROGRAM [ARGS...]
// Exits with the program's status; prints "seconds S" for time. A program
// that does not end within 30 s of its last Ctrl+C is killed (status 99).
// When FILE or TRACE is not there in time (120 s, 60 s for interrupt-hung)
// the program is killed and the status is 97, the launcher's own: a test
// that runs too long, not a crash of the program.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const char kAnswer[] = "stopping after the";
// The status of a program that Windows ended after its console closed
// (STATUS_CONTROL_C_EXIT).
constexpr UINT kClosedExit = 0xC000013A;

std::string Command_Line(int first, int argc, char **argv) {
    std::string line;
    for (int i = first; i < argc; ++i) {
        std::string arg = argv[i];
        if (!line.empty()) line += ' ';
        if (arg.find_first_of(" \t\"") == std::string::npos && !arg.empty()) {
            line += arg;
        } else {
            line += '"';
            for (char c : arg)
                line += c == '"' ? std::string("\\\"") : std::string(1, c);
            line += '"';
        }
    }
    return line;
}

LONGLONG File_Size(const std::string &path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return -1;
    return (LONGLONG)data.nFileSizeHigh << 32 | data.nFileSizeLow;
}

// How often `text` occurs in the file, which another process may be writing.
int Occurrences(const std::string &path, const std::string &text) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 0;
    std::string all;
    char chunk[4096];
    for (DWORD got; ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got;)
        all.append(chunk, got);
    CloseHandle(file);
    int n = 0;
    for (std::size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1))
        ++n;
    return n;
}

// Polls `ready` until it holds, the program ends or `ms` pass; true when it
// held.
template <class Ready> bool Wait_For(HANDLE process, DWORD ms, Ready ready) {
    for (ULONGLONG end = GetTickCount64() + ms; !ready();) {
        if (GetTickCount64() > end) return false;
        if (WaitForSingleObject(process, 2) == WAIT_OBJECT_0) return ready();
    }
    return true;
}

// The folder that holds `path`.
std::string Folder_Of(const std::string &path) {
    std::size_t slash = path.find_last_of("\\/");
    if (slash == std::string::npos) return ".";
    std::string folder = path.substr(0, slash);
    return folder.empty() || folder.back() == ':' ? folder + '\\' : folder;
}

// As Wait_For, for a `ready` on what `look` reads from the file `path` (its
// size, a count in it): checked every 2 ms as Wait_For would, and once that
// has stayed the same for 2 s, only when the file's folder changes (or every
// 50 ms besides), so that a long wait costs next to nothing. A file that a
// program just started writes at once is still watched closely, as a
// Ctrl+C that comes late would find many more samples written.
template <class Look, class Ready>
bool Wait_For_File(HANDLE process, DWORD ms, const std::string &path, Look look, Ready ready) {
    HANDLE change = FindFirstChangeNotificationA(
        Folder_Of(path).c_str(), FALSE,
        FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE);
    auto seen = look();
    // Stillness is timed, not counted in waits: a 2 ms wait lasts a whole
    // timer tick on Windows, about 15 ms, and 2 ms under Wine.
    ULONGLONG changed_at = GetTickCount64();
    bool held;
    for (ULONGLONG end = changed_at + ms; !(held = ready(seen));) {
        ULONGLONG now = GetTickCount64();
        if (now > end) break;
        DWORD woke;
        if (change != INVALID_HANDLE_VALUE && now - changed_at >= 2000) {
            HANDLE both[] = {process, change};
            woke =
                WaitForMultipleObjects(2, both, FALSE, (DWORD)std::min<ULONGLONG>(end - now, 50));
            if (woke == WAIT_OBJECT_0 + 1) FindNextChangeNotification(change);
        } else {
            woke = WaitForSingleObject(process, 2);
        }
        auto next = look();
        if (next != seen) changed_at = GetTickCount64();
        seen = next;
        if (woke == WAIT_OBJECT_0) {
            held = ready(seen);
            break;
        }
    }
    if (change != INVALID_HANDLE_VALUE) FindCloseChangeNotification(change);
    return held;
}

bool Control_C(HANDLE process, DWORD processId, bool attach) {
    // To every process of the program's console, this one aside. Under Wine
    // the console of a program just started may not take visitors yet.
    if (attach) {
        FreeConsole();
        if (!Wait_For(process, 5000, [&] { return AttachConsole(processId) != 0; }) ||
            !SetConsoleCtrlHandler(nullptr, TRUE))
            return false;
    }
    // Nor, just attached, always a request (error 6): one refused was not
    // sent, so it is sent again.
    return Wait_For(process, 5000, [] { return GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) != 0; });
}

// What Windows does when a console window is closed: a thread in each of its
// programs runs CtrlRoutine with CTRL_CLOSE_EVENT, and the program is ended
// once its handlers return, or after 5 s. System DLLs lie at the same
// address in every process, so our own CtrlRoutine is the program's.
bool Close_Console(HANDLE process) {
    FARPROC routine = nullptr;
    for (const char *dll : {"kernelbase.dll", "kernel32.dll"})
        if (HMODULE module = GetModuleHandleA(dll))
            if ((routine = GetProcAddress(module, "CtrlRoutine"))) break;
    if (!routine) return false;
    HANDLE thread = CreateRemoteThread(
        process, nullptr, 0,
        reinterpret_cast<LPTHREAD_START_ROUTINE>(reinterpret_cast<void *>(routine)),
        reinterpret_cast<void *>(CTRL_CLOSE_EVENT), 0, nullptr);
    if (!thread) return false;
    WaitForSingleObject(thread, 5000);
    CloseHandle(thread);
    if (WaitForSingleObject(process, 0) == WAIT_TIMEOUT) TerminateProcess(process, kClosedExit);
    return true;
}

// A program's file name with "{pid}" replaced by its process ID.
std::string With_Pid(std::string file, DWORD processId) {
    std::size_t pid = file.find("{pid}");
    if (pid != std::string::npos) file.replace(pid, 5, std::to_string(processId));
    return file;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: orvelo_launch interrupt|close FILE BYTES PROGRAM [ARGS...]\n"
                 "       orvelo_launch interrupt-hung TRACE TEXT COUNT PRESSES ERRFILE PROGRAM "
                 "[ARGS...]\n"
                 "       orvelo_launch hold FILE PROGRAM [ARGS...]\n"
                 "       orvelo_launch hold-later FILE WAITFILE BYTES PROGRAM [ARGS...]\n"
                 "       orvelo_launch time PROGRAM [ARGS...]\n");
    return 98;
}

} // namespace

int main(int argc, char **argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    int first = mode == "interrupt" || mode == "close" ? 4
                : mode == "interrupt-hung"             ? 7
                : mode == "hold"                       ? 3
                : mode == "hold-later"                 ? 5
                : mode == "time"                       ? 2
                                                       : 0;
    if (!first || argc <= first) return Usage();
    std::string line = Command_Line(first, argc, argv);
    HANDLE held = INVALID_HANDLE_VALUE;
    if (mode == "hold") {
        held = CreateFileA(argv[2], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
        if (held == INVALID_HANDLE_VALUE) {
            std::fprintf(stderr, "orvelo_launch: cannot open %s (%lu)\n", argv[2], GetLastError());
            return 98;
        }
    }
    bool console = mode == "interrupt" || mode == "close" || mode == "interrupt-hung";
    // Under Wine a console made for the program delivers Ctrl+C, where the
    // one a test runner's process gets does not; the program keeps our
    // standard handles.
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process = {};
    LARGE_INTEGER frequency, begin, end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&begin);
    if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, TRUE, console ? CREATE_NEW_CONSOLE : 0,
                        nullptr, nullptr, &startup, &process)) {
        std::fprintf(stderr, "orvelo_launch: cannot start %s (%lu)\n", line.c_str(),
                     GetLastError());
        return 98;
    }
    HANDLE child = process.hProcess;
    if (mode == "interrupt" || mode == "close" || mode == "hold-later") {
        std::string file = With_Pid(argv[mode == "hold-later" ? 3 : 2], process.dwProcessId);
        LONGLONG bytes = std::atoll(argv[mode == "hold-later" ? 4 : 3]);
        if (!Wait_For_File(
                child, 120000, file, [&] { return File_Size(file); },
                [&](LONGLONG size) { return size >= bytes; })) {
            std::fprintf(stderr, "orvelo_launch: %s never had %lld bytes\n", file.c_str(), bytes);
            TerminateProcess(child, 99);
            return 97;
        }
        if (mode == "hold-later") {
            held = CreateFileA(argv[2], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
            if (held == INVALID_HANDLE_VALUE)
                std::fprintf(stderr, "orvelo_launch: cannot open %s (%lu)\n", argv[2],
                             GetLastError());
        } else if (mode == "close" ? !Close_Console(child)
                                   : !Control_C(child, process.dwProcessId, true)) {
            std::fprintf(stderr, "orvelo_launch: cannot send %s (%lu)\n",
                         mode == "close" ? "the close event" : "Ctrl+C", GetLastError());
        }
    } else if (mode == "interrupt-hung") {
        std::string trace = argv[2], text = argv[3], errors = argv[6];
        int count = std::atoi(argv[4]), presses = std::atoi(argv[5]);
        if (!Wait_For_File(
                child, 60000, trace, [&] { return Occurrences(trace, text); },
                [&](int n) { return n >= count; })) {
            std::fprintf(stderr, "orvelo_launch: %s never held '%s' %d times\n", trace.c_str(),
                         text.c_str(), count);
            TerminateProcess(child, 99);
            return 97;
        }
        for (int press = 1; press <= presses; ++press) {
            if (!Control_C(child, process.dwProcessId, press == 1))
                std::fprintf(stderr, "orvelo_launch: cannot send Ctrl+C (%lu)\n", GetLastError());
            if (press > 1) continue;
            bool answered =
                Wait_For(child, 10000, [&] { return Occurrences(errors, kAnswer) > 0; });
            bool running = WaitForSingleObject(child, 0) == WAIT_TIMEOUT;
            std::printf("%s\n", !answered ? "no answer"
                                : running ? "answered while running"
                                          : "answered after the end");
            std::fflush(stdout);
        }
    }
    if (WaitForSingleObject(child, console ? 30000 : INFINITE) != WAIT_OBJECT_0) {
        TerminateProcess(child, 99);
        std::fprintf(stderr, "orvelo_launch: the program did not stop\n");
        return 99;
    }
    QueryPerformanceCounter(&end);
    DWORD status = 0;
    GetExitCodeProcess(child, &status);
    if (mode == "time")
        std::printf("seconds %.6f\n", (double)(end.QuadPart - begin.QuadPart) / frequency.QuadPart);
    return (int)status;
}
