// Orvelo_Get_Datas through the simulated driver against the least work any
// implementation must do for the same call, with their ratio per count and
// the 65536-sample fetch as a share of its 2.5 ms on the bus.
#include "baseline.h"
#include "simulator.h"

#include <orvelo.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID);

namespace {

const short kBoard = 3;
const int kMaxCount = 65536;
// 131,072 bytes at the practical bulk rate of high-speed USB.
const double kTransferNs = 2.5e6;
const double kRatioGoal = 1.25, kShareGoal = 1.0;

int data[kMaxCount];

// A board whose fetches hand over prebuilt bytes with one copy, behind a
// driver that keeps no log: what remains is the library's work and the copy.
const unsigned char *Open_Lean_Board() {
    sim::Simulator &driver = sim::Sim();
    driver.Reset();
    sim::Board &board = driver.Add_Board(kBoard);
    board.prebuiltFetch = true;
    DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr);
    if (Orvelo_Device_Open(kBoard) != ORVELO_OPEN_OK) {
        fprintf(stderr, "bench: the simulated board did not open\n");
        exit(1);
    }
    int first = 0;
    Orvelo_Get_Datas(kBoard, 1, &first); // builds the board's response
    driver.logging = false;
    driver.Clear_Log();
    return board.prebuilt.data();
}

const unsigned char *response;

// Every sample as the response holds it, so neither side is timed wrong.
void Check(benchmark::State &state, const char *what, int count) {
    for (int i = 0; i < count; ++i)
        if (data[i] != (response[2 * i] << 8 | response[2 * i + 1])) {
            state.SkipWithError((std::string(what) + ": wrong sample").c_str());
            return;
        }
}

void Get_Datas(benchmark::State &state) {
    int count = (int)state.range(0);
    short result = 0;
    for (auto _ : state) {
        result = Orvelo_Get_Datas(kBoard, count, data);
        benchmark::ClobberMemory();
    }
    if (result != ORVELO_OK) state.SkipWithError("Orvelo_Get_Datas failed");
    Check(state, "Orvelo_Get_Datas", count);
    state.SetItemsProcessed(state.iterations() * count);
}

void Baseline(benchmark::State &state) {
    int count = (int)state.range(0);
    for (auto _ : state) {
        Baseline_Get_Datas(response, count, data);
        benchmark::ClobberMemory();
    }
    Check(state, "baseline", count);
    state.SetItemsProcessed(state.iterations() * count);
}

// Noise on a shared machine only ever adds time: the least of the repeated
// runs is the one to compare.
double Least(const std::vector<double> &times) {
    return *std::min_element(times.begin(), times.end());
}

BENCHMARK(Get_Datas)->Arg(1)->Arg(1000)->Arg(kMaxCount)->ComputeStatistics("min", Least);
BENCHMARK(Baseline)->Arg(1)->Arg(1000)->Arg(kMaxCount)->ComputeStatistics("min", Least);

// Prints the median and the least of the repetitions, and keeps the least
// CPU time per iteration in ns (or that of the one run).
class Collector : public benchmark::ConsoleReporter {
  public:
    Collector() : ConsoleReporter(isatty(fileno(stdout)) ? OO_Defaults : OO_Tabular) {}

    std::map<std::string, double> cpuNs;

    void ReportRuns(const std::vector<Run> &runs) override {
        std::vector<Run> shown;
        for (const Run &run : runs) {
            bool aggregate = run.run_type == Run::RT_Aggregate;
            if (!aggregate || run.aggregate_name == "median" || run.aggregate_name == "min")
                shown.push_back(run);
            if (run.error_occurred) continue;
            bool least = aggregate && run.aggregate_name == "min";
            bool single = !aggregate && run.repetitions <= 1;
            if (!least && !single) continue;
            std::string name = run.run_name.function_name + "/" + run.run_name.args;
            cpuNs[name] =
                run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e9;
        }
        ConsoleReporter::ReportRuns(shown);
    }
};

} // namespace

int main(int argc, char **argv) {
    // Twelve short runs of each, interleaved so that a burst of load hits both
    // sides alike. Flags given on the command line come later and win.
    std::vector<char *> args = {argv[0], (char *)"--benchmark_repetitions=12",
                                (char *)"--benchmark_min_time=0.1",
                                (char *)"--benchmark_enable_random_interleaving=true",
                                (char *)"--benchmark_report_aggregates_only=true"};
    args.insert(args.end(), argv + 1, argv + argc);
    int count = (int)args.size();
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    response = Open_Lean_Board();

    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();

    printf("\nOrvelo_Get_Datas / baseline (least CPU time of the runs; goal at 65536: <= %.2f)\n",
           kRatioGoal);
    for (int n : {1, 1000, kMaxCount}) {
        std::string arg = std::to_string(n);
        auto library = collector.cpuNs.find("Get_Datas/" + arg);
        auto baseline = collector.cpuNs.find("Baseline/" + arg);
        if (library == collector.cpuNs.end() || baseline == collector.cpuNs.end()) continue;
        double ratio = library->second / baseline->second;
        const char *verdict = n != kMaxCount        ? ""
                              : ratio <= kRatioGoal ? "  goal met"
                                                    : "  OVER GOAL";
        printf("  %6d samples: %10.1f ns / %10.1f ns = %6.2f%s\n", n, library->second,
               baseline->second, ratio, verdict);
    }
    auto fetch = collector.cpuNs.find("Get_Datas/" + std::to_string(kMaxCount));
    if (fetch != collector.cpuNs.end()) {
        double share = 100.0 * fetch->second / kTransferNs;
        printf("Orvelo_Get_Datas(65536): %.1f us CPU = %.2f%% of the 2.5 ms transfer "
               "(goal < %.0f%%, includes the driver's copy)%s\n",
               fetch->second / 1e3, share, kShareGoal,
               share < kShareGoal ? "  goal met" : "  OVER GOAL");
    }
    return 0;
}
