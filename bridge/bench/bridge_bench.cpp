// The bridge's cost, measured: one program built twice, run beside the
// simulated-board ORVELO.dll (32-bit, in-process) and beside the simulated
// 64-bit ORVELO.dll (through the host). Prints the medians of
// Orvelo_Get_Datas(65536) and Orvelo_Get_Status, and the time from loading
// the DLL to the end of the first Orvelo_Device_Open (for the bridge: the
// host's start-up) against a later open.
//   bridge_bench [ROUNDS]
#include <orvelo.h>

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

double Now_Us() {
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return t.QuadPart * 1e6 / frequency.QuadPart;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

template <typename F> F Bind(HMODULE dll, int ordinal) {
    return reinterpret_cast<F>(
        reinterpret_cast<void *>(GetProcAddress(dll, MAKEINTRESOURCEA(ordinal))));
}

} // namespace

int main(int argc, char **argv) {
    int rounds = argc > 1 ? atoi(argv[1]) : 2000;
    const char *kind = sizeof(void *) == 8 ? "bridge (64-bit)" : "in-process (32-bit)";
    char path[MAX_PATH];
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    strcpy(strrchr(path, '\\') + 1, "ORVELO.dll");

    std::vector<double> startups, reopens;
    for (int i = 0; i < 10; ++i) {
        double t0 = Now_Us();
        HMODULE dll = LoadLibraryA(path);
        if (!dll) return 1;
        auto open = Bind<decltype(&Orvelo_Device_Open)>(dll, 2);
        auto close = Bind<decltype(&Orvelo_Device_Close)>(dll, 1);
        if (open(0) != 0) return 2;
        double t1 = Now_Us();
        close(0);
        double t2 = Now_Us();
        if (open(0) != 0) return 2;
        double t3 = Now_Us();
        close(0);
        startups.push_back(t1 - t0);
        reopens.push_back(t3 - t2);
        FreeLibrary(dll);
    }

    HMODULE dll = LoadLibraryA(path);
    auto open = Bind<decltype(&Orvelo_Device_Open)>(dll, 2);
    auto getDatas = Bind<decltype(&Orvelo_Get_Datas)>(dll, 3);
    auto getStatus = Bind<decltype(&Orvelo_Get_Status)>(dll, 4);
    if (open(0) != 0) return 2;
    std::vector<int> data(65536);
    std::vector<double> fetches, statuses;
    int status;
    for (int i = 0; i < rounds; ++i) {
        double t0 = Now_Us();
        if (getDatas(0, 65536, data.data()) != 0) return 3;
        double t1 = Now_Us();
        if (getStatus(0, &status) != 0) return 3;
        double t2 = Now_Us();
        fetches.push_back(t1 - t0);
        statuses.push_back(t2 - t1);
    }
    printf("%-20s Get_Datas(65536) %8.1f us   Get_Status %6.1f us   first open %8.1f us   "
           "later open %6.1f us   (medians of %d, %d, 10, 10)\n",
           kind, Median(fetches), Median(statuses), Median(startups), Median(reopens), rounds,
           rounds);
    return 0;
}
