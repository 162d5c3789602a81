// The live view's data: the newest block a fetch loop offers, and the binary
// frame the page plots from it. Portable, so the host build tests and
// benchmarks it.
#ifndef ORVELO_PANEL_LIVE_FRAME_H
#define ORVELO_PANEL_LIVE_FRAME_H

#include "thread_sync.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace orvelo_panel {

// The newest block of one board's fetch loop. Offer never waits: while the
// reader holds the lock the block is not copied, nor while nobody views the
// board. So a slow page loses frames, never samples; a copy costs about
// 4 microseconds a 65,536-sample block, against 2.5 ms for its transfer.
class Live_Source {
  public:
    // Called by the fetch loop after each block; `first` is the number of
    // samples fetched before it in this run, `fetchedAtMs` when it arrived.
    void Offer(const int *samples, std::size_t count, std::int64_t first, double fetchedAtMs);

    // Moves the newest block not yet taken into `samples`; false when there
    // is none. Never waits for a fetch.
    bool Take(std::vector<int> &samples, std::int64_t &first, double &fetchedAtMs);

    // Whether a page views the board: blocks are copied only then.
    void Viewed(bool viewed) { viewed_.store(viewed, std::memory_order_relaxed); }

  private:
    orvelo_tool::Thread_Lock lock_;
    std::vector<int> block_;
    std::int64_t first_ = 0;
    double fetchedAtMs_ = 0;
    bool fresh_ = false;
    // Read without the lock by the fetch loop, so it skips the copy at once.
    std::atomic<bool> viewed_{false};
};

// Frame layout, little-endian, 8-byte aligned parts:
//   uint32 magic 'ORVL', version 1, board, traces, points, reduced (0/1),
//          samples in the block, 0
//   float64 first row, float64 fetched-at (ms since 1970), float64 sent-at
//   per trace: int32 min, int32 max, float64 mean (of every sample)
//   float64 x[points]               row numbers (sample / traces)
//   int32 y[traces][points]
// A trace holds every `traces`-th sample, as acquire's CSV columns. When a
// trace has more rows than 2 x `buckets`, each of `buckets` equal runs of
// rows gives two points, at its first and last row: its smallest and largest
// value in the order they came, so a spike of one sample still shows.
constexpr std::uint32_t kFrameMagic = 0x4C56524F; // "ORVL"
constexpr std::size_t kFrameHeaderBytes = 8 * 4 + 3 * 8;

// Appends the frame of `count` samples (at least 1), of which `first` were
// fetched before them, to `frame` (cleared first).
void Make_Frame(int board, const int *samples, std::size_t count, std::int64_t first, int traces,
                int buckets, double fetchedAtMs, double sentAtMs, std::string &frame);

} // namespace orvelo_panel

#endif
