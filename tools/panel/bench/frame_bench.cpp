// The server's work for one live frame: the newest block taken from the fetch
// loop and reduced to min/max per pixel column, for blocks of 65,536 samples,
// the most one fetch delivers (2.5 ms of transfer at full speed). The page
// gets at most 20 frames a second.
#include "live_frame.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

std::vector<int> Board_Like_Block() {
    std::vector<int> block(65536);
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<int>((i * 2654435761u) >> 16 & 0xFFFF);
    return block;
}

void Make_Frame(benchmark::State &state) {
    const std::vector<int> block = Board_Like_Block();
    const int traces = static_cast<int>(state.range(0)), buckets = static_cast<int>(state.range(1));
    std::string frame;
    for (auto _ : state) {
        orvelo_panel::Make_Frame(0, block.data(), block.size(), 0,
                                 orvelo_panel::Live_Layout{traces, {}}, buckets, 0, 0, frame);
        benchmark::DoNotOptimize(frame.data());
    }
    state.counters["frame_bytes"] = static_cast<double>(frame.size());
}
BENCHMARK(Make_Frame)
    ->Args({1, 1000})
    ->Args({4, 1000})
    ->Args({4, 2000})
    ->Args({8, 4000})
    ->Unit(benchmark::kMicrosecond);

// The fetch loop's side, each block: a copy while a page views the board,
// nothing else.
void Offer_Viewed(benchmark::State &state) {
    const std::vector<int> block = Board_Like_Block();
    orvelo_panel::Live_Source source;
    source.Viewed(true);
    for (auto _ : state)
        source.Offer(block.data(), block.size(), 0, 0);
}
BENCHMARK(Offer_Viewed)->Unit(benchmark::kMicrosecond);

void Offer_Not_Viewed(benchmark::State &state) {
    const std::vector<int> block = Board_Like_Block();
    orvelo_panel::Live_Source source;
    for (auto _ : state)
        source.Offer(block.data(), block.size(), 0, 0);
}
BENCHMARK(Offer_Not_Viewed)->Unit(benchmark::kNanosecond);

} // namespace

BENCHMARK_MAIN();
