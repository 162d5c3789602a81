// Formatting one block of 65,536 samples, the most one fetch delivers, in each
// output format; the transfer of such a block takes 2.5 ms at full speed.
#include "sample_format.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

void Format_Block(benchmark::State &state, orvelo_tool::Format format, int columns) {
    // A board-like signal: values over the whole 16-bit scale.
    std::vector<int> block(65536);
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<int>((i * 2654435761u) >> 16 & 0xFFFF);
    orvelo_tool::Sample_Formatter formatter(format, orvelo_tool::Column_Names(orvelo_tool::Columns_For(columns, {})));
    std::vector<char> out;
    out.reserve(block.size() * orvelo_tool::Sample_Formatter::kMaxBytesPerSample);
    for (auto _ : state) {
        out.clear();
        formatter.Append(block.data(), block.size(), out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long long>(block.size()));
    state.counters["share_of_2.5ms"] = benchmark::Counter(
        2.5e-3, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK_CAPTURE(Format_Block, csv, orvelo_tool::Format::csv, 1)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Format_Block, csv_8_columns, orvelo_tool::Format::csv, 8)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Format_Block, raw16, orvelo_tool::Format::raw16, 1)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Format_Block, int32, orvelo_tool::Format::int32, 1)
    ->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
