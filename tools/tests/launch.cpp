// Starts a program and either interrupts it with Ctrl+C, once a file has
// grown to a given size, or times it:
//   orvelo_launch interrupt FILE BYTES PROGRAM [ARGS...]
//   orvelo_launch time PROGRAM [ARGS...]
// Exits with the program's status; prints "seconds S" for time. A program
// that does not end within a minute of being interrupted is killed (status 99).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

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

LONGLONG File_Size(const char *path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path, GetFileExInfoStandard, &data)) return -1;
    return (LONGLONG)data.nFileSizeHigh << 32 | data.nFileSizeLow;
}

} // namespace

int main(int argc, char **argv) {
    bool interrupt = argc >= 5 && std::string(argv[1]) == "interrupt";
    bool time = argc >= 3 && std::string(argv[1]) == "time";
    if (!interrupt && !time) {
        std::fprintf(stderr, "usage: orvelo_launch interrupt FILE BYTES PROGRAM [ARGS...]\n"
                             "       orvelo_launch time PROGRAM [ARGS...]\n");
        return 98;
    }
    std::string line = Command_Line(interrupt ? 4 : 2, argc, argv);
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
    if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, TRUE,
                        interrupt ? CREATE_NEW_CONSOLE : 0, nullptr, nullptr, &startup, &process)) {
        std::fprintf(stderr, "orvelo_launch: cannot start %s (%lu)\n", line.c_str(),
                     GetLastError());
        return 98;
    }
    if (interrupt) {
        LONGLONG bytes = std::atoll(argv[3]);
        for (int waited = 0; File_Size(argv[2]) < bytes && waited < 120000; waited += 5) {
            if (WaitForSingleObject(process.hProcess, 5) == WAIT_OBJECT_0) {
                std::fprintf(stderr, "orvelo_launch: the program ended before %s had %lld bytes\n",
                             argv[2], bytes);
                return 97;
            }
        }
        // Ctrl+C to every process of the program's console, this one aside.
        FreeConsole();
        if (!AttachConsole(process.dwProcessId) || !SetConsoleCtrlHandler(nullptr, TRUE) ||
            !GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0))
            std::fprintf(stderr, "orvelo_launch: cannot send Ctrl+C (%lu)\n", GetLastError());
    }
    if (WaitForSingleObject(process.hProcess, interrupt ? 60000 : INFINITE) != WAIT_OBJECT_0) {
        TerminateProcess(process.hProcess, 99);
        std::fprintf(stderr, "orvelo_launch: the program did not stop\n");
        return 99;
    }
    QueryPerformanceCounter(&end);
    DWORD status = 0;
    GetExitCodeProcess(process.hProcess, &status);
    if (time)
        std::printf("seconds %.6f\n", (double)(end.QuadPart - begin.QuadPart) / frequency.QuadPart);
    return (int)status;
}
