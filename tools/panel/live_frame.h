// The live view's data: the newest block a fetch loop offers, and the binary
// frame the page plots from it. Portable, so the host build tests and
// benchmarks it.
#ifndef ORVELO_PANEL_LIVE_FRAME_H
#define ORVELO_PANEL_LIVE_FRAME_H

#include "thread_sync.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace orvelo_panel {

// How a run's samples are drawn, fixed when it starts and kept after it
// ends, whatever its file's layout: `columns` traces, and the pattern entry
// each one holds when the traces are the pattern's entries (else empty).
struct Live_Layout {
    int columns = 1;
    std::vector<int> entries;
};

// The layout of a run: its traces are its pattern's entries only when there
// is one column per entry.
Live_Layout Layout_For(int columns, const std::vector<int> *pattern);

// The newest block of one board's fetch loop. Offer never waits: while the
// reader holds the lock the block is not copied, nor while nobody views the
// board. So a slow page loses frames, never samples; a copy costs about
// 4 microseconds a 65,536-sample block, against 2.5 ms for its transfer.
class Live_Source {
  public:
    // Before a run's first block: how its blocks are drawn, until the next.
    void Begin(Live_Layout layout);
    Live_Layout Layout();

    // Called when a block comes after a Take found none (from the fetch
    // loop's thread, never while a lock is held): the server sends it then.
    // A reader that takes blocks as they come is not woken: each wake costs
    // the fetch loop a call into Wine's server.
    void On_Block(std::function<void()> wake);

    // Called by the fetch loop after each block; `first` is the number of
    // samples fetched before it in this run, `fetchedAtMs` when it arrived.
    void Offer(const int *samples, std::size_t count, std::int64_t first, double fetchedAtMs);

    // Moves the newest block not yet taken into `samples`; false when there
    // is none, and the next block wakes the reader. Never waits for a fetch.
    bool Take(std::vector<int> &samples, std::int64_t &first, double &fetchedAtMs);

    // Whether a page views the board: blocks are copied only then.
    void Viewed(bool viewed) { viewed_.store(viewed, std::memory_order_relaxed); }

  private:
    orvelo_tool::Thread_Lock lock_;
    std::vector<int> block_;
    Live_Layout layout_;
    std::function<void()> wake_;
    std::int64_t first_ = 0;
    double fetchedAtMs_ = 0;
    bool fresh_ = false;
    bool wanted_ = true;
    // Read without the lock by the fetch loop, so it skips the copy at once.
    std::atomic<bool> viewed_{false};
};

// Frame layout, little-endian, 8-byte aligned parts:
//   uint32 magic 'ORVL', version 2, board, traces, points, reduced (0/1),
//          samples in the block, named by entries (0/1)
//   float64 first row, float64 fetched-at (ms since 1970), float64 sent-at
//   per trace: int32 min, int32 max, float64 mean (of every sample)
//   int32 entry[traces], then 4 bytes of 0 when traces is odd (each 0 when
//          the traces are not the pattern's entries)
//   float64 x[points]               row numbers (sample / traces)
//   int32 y[traces][points]
// A trace holds every `traces`-th sample, as acquire's CSV columns. When a
// trace has more rows than 2 x `buckets`, each of `buckets` equal runs of
// rows gives two points, at its first and last row: its smallest and largest
// value in the order they came, so a spike of one sample still shows.
constexpr std::uint32_t kFrameMagic = 0x4C56524F; // "ORVL"
constexpr std::uint32_t kFrameVersion = 2;
constexpr std::size_t kFrameHeaderBytes = 8 * 4 + 3 * 8;

// Appends the frame of `count` samples (at least 1), of which `first` were
// fetched before them, to `frame` (cleared first), with as many traces as
// `layout` has columns.
void Make_Frame(int board, const int *samples, std::size_t count, std::int64_t first,
                const Live_Layout &layout, int buckets, double fetchedAtMs, double sentAtMs,
                std::string &frame);

} // namespace orvelo_panel

#endif
