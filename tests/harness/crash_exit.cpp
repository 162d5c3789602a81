// Linked into every Windows test program: an exception nothing handles ends
// the process at once with the exception code as its exit code, so that a
// crash can never look like a clean exit and no debugger is started.
#include <windows.h>

#include <cstdio>

namespace {

LONG WINAPI Exit_With_Exception_Code(EXCEPTION_POINTERS *info) {
    DWORD code = info->ExceptionRecord->ExceptionCode;
    fprintf(stderr, "unhandled exception 0x%08lx at %p\n", (unsigned long)code,
            info->ExceptionRecord->ExceptionAddress);
    fflush(stderr);
    fflush(stdout);
    TerminateProcess(GetCurrentProcess(), code);
    return EXCEPTION_EXECUTE_HANDLER;
}

// Installed before main, so that a crash in a static constructor is caught too.
struct Crash_Exit {
    Crash_Exit() { SetUnhandledExceptionFilter(Exit_With_Exception_Code); }
} crashExit;

} // namespace
