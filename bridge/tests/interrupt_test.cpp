// A program that handles Ctrl+C itself keeps its boards: Ctrl+C comes to every
// process of its console during a fetch, its handler sets an event, and then
// the fetch has its samples, the clean-up succeeds and the simulated-board
// trace shows both boards closed by the program. Built 32-bit beside the
// simulated-board DLL (in-process) and 64-bit beside the bridge; it needs a
// console that delivers Ctrl+C (interrupt.sh gives it one):
//   bridge_interrupt_test REPORT
// Writes one line per step to REPORT, each failing one with what was expected,
// and exits with 0 only when every step gave what it should.
#include "test_support.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kSamples = 65536;
// Fetches of 1 s each, one after another until Ctrl+C, as in a program that
// acquires until the user interrupts it; at most this many.
constexpr int kMostFetches = 10;
// Limits of the waits, far beyond what each takes.
constexpr DWORD kFetchLimitMs = 10000;
constexpr DWORD kCtrlCLimitMs = 10000;
constexpr DWORD kFetchesLimitMs = kMostFetches * 1000 + 30000;

FILE *report;
int failures;

HANDLE interrupted;    // manual reset: the handler ran
volatile LONG stopped; // the same, looked at without a system call
volatile LONG fetching;
volatile LONG handledDuringFetch = -1; // set once, by the first Ctrl+C

BOOL WINAPI On_Console_Event(DWORD event) {
    if (event != CTRL_C_EVENT) return FALSE;
    InterlockedCompareExchange(&handledDuringFetch, fetching ? 1 : 0, -1);
    InterlockedExchange(&stopped, 1);
    SetEvent(interrupted);
    return TRUE;
}

struct Fetches {
    Bridge *bridge;
    HANDLE firstDone; // manual reset
    std::vector<int> samples = std::vector<int>(kSamples, -1);
    std::vector<short> results;
};

DWORD WINAPI Fetch_Thread(void *parameter) {
    auto *f = static_cast<Fetches *>(parameter);
    // Between two fetches nothing but a look at a flag, so that the Ctrl+C,
    // sent once the first is done, lands in a fetch however late it comes.
    for (int i = 0; i < kMostFetches && !stopped; ++i) {
        std::fill(f->samples.begin(), f->samples.end(), -1);
        InterlockedExchange(&fetching, 1);
        short result = f->bridge->Get_Datas(0, kSamples, f->samples.data());
        InterlockedExchange(&fetching, 0);
        f->results.push_back(result);
        if (i == 0) SetEvent(f->firstDone);
        if (result != ORVELO_OK) break;
    }
    return 0;
}

void Note(const char *format, ...) {
    va_list args;
    va_start(args, format);
    vfprintf(report, format, args);
    va_end(args);
    fputc('\n', report);
    fflush(report);
}

void Check(const char *step, long got, long expected) {
    if (got == expected) {
        Note("%s: %ld", step, got);
    } else {
        Note("%s: %ld (expected %ld)", step, got, expected);
        ++failures;
    }
}

void Check(const char *step, const std::string &got, const std::string &expected) {
    if (got == expected) {
        Note("%s: %s", step, got.c_str());
    } else {
        Note("%s: %s (expected %s)", step, got.empty() ? "nothing" : got.c_str(), expected.c_str());
        ++failures;
    }
}

// A step that cannot go on: the report says why and the program ends at
// once, with no clean-up that could wait on a call still in progress.
[[noreturn]] void Stop(const char *why) {
    Note("%s", why);
    Note("result: FAIL");
    TerminateProcess(GetCurrentProcess(), 1);
    ExitProcess(1);
}

const char *Kind_Of(HANDLE h) {
    DWORD mode;
    if (!h || h == INVALID_HANDLE_VALUE) return "none";
    if (GetConsoleMode(h, &mode)) return "console";
    switch (GetFileType(h)) {
    case FILE_TYPE_PIPE:
        return "pipe";
    case FILE_TYPE_DISK:
        return "file";
    case FILE_TYPE_CHAR:
        return "character device";
    }
    return "unknown";
}

} // namespace

int main(int argc, char **argv) {
    report = argc > 1 ? fopen(argv[1], "w") : stdout;
    if (!report) return 2;
    std::string trace = Temporary_Folder("interrupt") + "\\trace.txt";
    SetEnvironmentVariableA("ORVELO_SIM_TRACE", trace.c_str());
    // 131,072 bytes at 0.131072 MB/s: a fetch lasts 1 s.
    SetEnvironmentVariableA("ORVELO_SIM_PACE", "0.131072");
    interrupted = CreateEventA(nullptr, TRUE, FALSE, nullptr);

    Note("%d-bit program, console window: %s, standard error: %s", (int)sizeof(void *) * 8,
         GetConsoleWindow() ? "yes" : "no", Kind_Of(GetStdHandle(STD_ERROR_HANDLE)));
    Bridge bridge;
    if (!interrupted || !bridge.Load()) Stop("cannot load ORVELO.dll");
    if (!SetConsoleCtrlHandler(On_Console_Event, TRUE)) Stop("cannot install the Ctrl+C handler");
    Check("Orvelo_Device_Open(0)", bridge.Device_Open(0), ORVELO_OPEN_OK);
    Check("Orvelo_Device_Open(1)", bridge.Device_Open(1), ORVELO_OPEN_OK);
    Check("Orvelo_Start_Adc(0)", bridge.Start_Adc(0, 1, 1, 1, 0), ORVELO_OK);
    if (failures) Stop("the boards cannot be used");
    // Through the bridge, the host that serves the program (none in-process).
    std::vector<DWORD> hosts = Hosts_Of(GetCurrentProcessId());
    HANDLE host = hosts.size() == 1 ? OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION,
                                                  FALSE, hosts[0])
                                    : nullptr;

    // The fetch thread needs Orvelo_Get_Datas's 128 KiB of stack. The Ctrl+C
    // comes once the first fetch is done, so during the next one.
    Fetches fetches;
    fetches.bridge = &bridge;
    fetches.firstDone = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE thread = fetches.firstDone
                        ? CreateThread(nullptr, 1 << 20, Fetch_Thread, &fetches, 0, nullptr)
                        : nullptr;
    if (!thread || WaitForSingleObject(fetches.firstDone, kFetchLimitMs) != WAIT_OBJECT_0)
        Stop("Orvelo_Get_Datas(0): the first fetch did not come back");
    // As when the user presses Ctrl+C: every process of the console gets it.
    if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) {
        Note("Ctrl+C cannot be sent (error %lu): the program needs a console", GetLastError());
        Stop("run it through interrupt.sh");
    }
    if (WaitForSingleObject(interrupted, kCtrlCLimitMs) != WAIT_OBJECT_0)
        Stop("Ctrl+C: the handler did not run");
    if (WaitForSingleObject(thread, kFetchesLimitMs) != WAIT_OBJECT_0)
        Stop("Orvelo_Get_Datas(0): the fetches did not stop after Ctrl+C");
    Check("Ctrl+C handled", handledDuringFetch == 1 ? "during a fetch" : "between fetches",
          "during a fetch");
    if (host) {
        DWORD code = 0;
        if (WaitForSingleObject(host, 0) == WAIT_OBJECT_0 && GetExitCodeProcess(host, &code))
            Note("the host ended after the Ctrl+C, with exit code 0x%08lx", code);
        CloseHandle(host);
    }

    for (size_t i = 0; i < fetches.results.size(); ++i) {
        std::string step = "Orvelo_Get_Datas(0), fetch " + std::to_string(i + 1);
        if (i + 1 == fetches.results.size()) step += ", the last";
        Check(step.c_str(), fetches.results[i], ORVELO_OK);
    }
    bool inRange = true;
    for (int s : fetches.samples)
        inRange = inRange && s >= 0 && s <= 65535;
    if (fetches.results.back() == ORVELO_OK)
        Check("its samples 0-65535", inRange ? "yes" : "no", "yes");
    Check("Orvelo_Stop_Adc(0)", bridge.Stop_Adc(0), ORVELO_OK);
    int status = -1;
    Check("Orvelo_Get_Status(1)", bridge.Get_Status(1, &status), ORVELO_OK);
    bridge.Device_Close(0);
    bridge.Device_Close(1);
    // Read before the next open, which may load the library afresh and
    // start a new trace.
    std::string traced = Read_File(trace);
    Check("board 0 in the trace, last", Last_Open_Or_Close(traced, 0), "close");
    Check("board 1 in the trace, last", Last_Open_Or_Close(traced, 1), "close");
    Check("Orvelo_Device_Open(0) again", bridge.Device_Open(0), ORVELO_OPEN_OK);
    Check("Orvelo_Get_Status(0)", bridge.Get_Status(0, &status), ORVELO_OK);
    bridge.Device_Close(0);

    Note("result: %s", failures ? "FAIL" : "pass");
    return failures ? 1 : 0;
}
