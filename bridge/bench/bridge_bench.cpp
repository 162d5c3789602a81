// The bridge's cost, measured: one program built twice, run beside the
// simulated-board ORVELO.dll (32-bit, in-process) and beside the simulated
// 64-bit ORVELO.dll (through the host). Prints, one per line, "NAME median
// p10 p90" in microseconds for Orvelo_Get_Datas(65536), Orvelo_Get_Status
// right after a fetch and alone, and the time from loading the DLL to the
// end of the first Orvelo_Device_Open (for the bridge: the host's start-up).
// Given a program, it also times that program's start to its first answer
// (bare_child.exe: the least a 32-bit child can cost). With
// ORVELO_BENCH_ONE_CPU set, the program (and so the host it starts, which
// inherits its affinity) runs on one CPU.
//   bridge_bench ROUNDS [CHILD]
#include <orvelo.h>

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

double Now_Us() {
    LARGE_INTEGER f, t;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&t);
    return (double)t.QuadPart * 1e6 / (double)f.QuadPart;
}

void Print(const char *name, std::vector<double> v) {
    std::sort(v.begin(), v.end());
    printf("%s %.2f %.2f %.2f\n", name, v[v.size() / 2], v[v.size() / 10], v[v.size() * 9 / 10]);
}

template <typename F> F Bind(HMODULE dll, int ordinal) {
    return reinterpret_cast<F>(
        reinterpret_cast<void *>(GetProcAddress(dll, MAKEINTRESOURCEA(ordinal))));
}

// From CreateProcess to the child's setting of an event it took from us,
// started as the bridge starts the host.
double Child_Start_Us(const char *program) {
    HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    char line[MAX_PATH + 64];
    snprintf(line, sizeof line, "\"%s\" %lx %llx", program, GetCurrentProcessId(),
             (unsigned long long)(uintptr_t)ready);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    PROCESS_INFORMATION child = {};
    double t0 = Now_Us();
    if (!CreateProcessA(program, line, nullptr, nullptr, FALSE, CREATE_SUSPENDED | DETACHED_PROCESS,
                        nullptr, nullptr, &startup, &child))
        exit(4);
    ResumeThread(child.hThread);
    if (WaitForSingleObject(ready, 10000) != WAIT_OBJECT_0) exit(4);
    double t1 = Now_Us();
    WaitForSingleObject(child.hProcess, 10000);
    for (HANDLE h : {ready, child.hProcess, child.hThread})
        CloseHandle(h);
    return t1 - t0;
}

} // namespace

int main(int argc, char **argv) {
    int rounds = argc > 1 ? atoi(argv[1]) : 2000;
    DWORD_PTR cpus = 0, all = 0;
    if (getenv("ORVELO_BENCH_ONE_CPU") &&
        GetProcessAffinityMask(GetCurrentProcess(), &cpus, &all) &&
        !SetProcessAffinityMask(GetCurrentProcess(), cpus & (~cpus + 1)))
        return 5;
    char path[MAX_PATH];
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    strcpy(strrchr(path, '\\') + 1, "ORVELO.dll");

    std::vector<double> startups, children;
    for (int i = 0; i < 10; ++i) {
        double t0 = Now_Us();
        HMODULE dll = LoadLibraryA(path);
        if (!dll) return 1;
        auto open = Bind<decltype(&Orvelo_Device_Open)>(dll, 2);
        auto close = Bind<decltype(&Orvelo_Device_Close)>(dll, 1);
        if (open(0) != 0) return 2;
        startups.push_back(Now_Us() - t0);
        close(0);
        FreeLibrary(dll);
        if (argc > 2) children.push_back(Child_Start_Us(argv[2]));
    }

    HMODULE dll = LoadLibraryA(path);
    auto open = Bind<decltype(&Orvelo_Device_Open)>(dll, 2);
    auto getDatas = Bind<decltype(&Orvelo_Get_Datas)>(dll, 3);
    auto getStatus = Bind<decltype(&Orvelo_Get_Status)>(dll, 4);
    if (open(0) != 0) return 2;
    std::vector<int> data(65536);
    std::vector<double> fetches, afterFetch, alone;
    int status;
    for (int i = 0; i < rounds; ++i) {
        double t0 = Now_Us();
        if (getDatas(0, 65536, data.data()) != 0) return 3;
        double t1 = Now_Us();
        if (getStatus(0, &status) != 0) return 3;
        double t2 = Now_Us();
        if (getStatus(0, &status) != 0) return 3;
        double t3 = Now_Us();
        fetches.push_back(t1 - t0);
        afterFetch.push_back(t2 - t1);
        alone.push_back(t3 - t2);
    }
    Print("fetch", fetches);
    Print("status_after_fetch", afterFetch);
    Print("status_alone", alone);
    Print("first_open", startups);
    if (!children.empty()) Print("bare_child", children);
    return 0;
}
