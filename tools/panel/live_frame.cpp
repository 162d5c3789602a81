/*
 * Passes the newest block of samples from the fetch loop to a live view and packs it into a binary
 * frame for drawing. Offer overwrites the one stored block and Take swaps it out, so a slow reader
 * misses blocks instead of holding up the fetch. A Take that finds nothing asks to be woken by the
 * next stored block. Make_Frame splits the interleaved samples into one trace per column and, when
 * the rows exceed twice the buckets, reduces each bucket to its smallest and largest value.
 */
#include "live_frame.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>

namespace orvelo_panel {

// A pattern whose length differs from the column count is left out, and the frame then marks its
// traces as unnamed.
Live_Layout Layout_For(int columns, const std::vector<int> *pattern) {
    Live_Layout layout;
    layout.columns = std::max(1, columns);
    if (pattern && pattern->size() == static_cast<std::size_t>(layout.columns))
        layout.entries = *pattern;
    return layout;
}

// `wanted_` is left as it is, so a reader already waiting is woken by the first block stored in
// the new run.
void Live_Source::Begin(Live_Layout layout) {
    std::lock_guard<orvelo_tool::Thread_Lock> hold(lock_);
    layout_ = std::move(layout);
    // A block of the run before is not drawn in this one's layout.
    fresh_ = false;
}

Live_Layout Live_Source::Layout() {
    std::lock_guard<orvelo_tool::Thread_Lock> hold(lock_);
    return layout_;
}

void Live_Source::On_Block(std::function<void()> wake) {
    std::lock_guard<orvelo_tool::Thread_Lock> hold(lock_);
    wake_ = std::move(wake);
}

void Live_Source::Offer(const int *samples, std::size_t count, std::int64_t first,
                        double fetchedAtMs) {
    if (!viewed_.load(std::memory_order_relaxed)) return;
    std::function<void()> wake;
    {
        // The fetch does not wait for a busy lock: this block is skipped and a later one is shown.
        std::unique_lock<orvelo_tool::Thread_Lock> hold(lock_, std::try_to_lock);
        if (!hold.owns_lock()) return;
        block_.assign(samples, samples + count);
        first_ = first;
        fetchedAtMs_ = fetchedAtMs;
        // One wake for a Take that came back empty; the blocks after it replace each other
        // silently until the reader finds nothing again.
        if (wanted_) wake = wake_;
        wanted_ = false;
        fresh_ = true;
    }
    // Called with the lock released, so that the callback can go straight to Take.
    if (wake) wake();
}

bool Live_Source::Take(std::vector<int> &samples, std::int64_t &first, double &fetchedAtMs) {
    std::lock_guard<orvelo_tool::Thread_Lock> hold(lock_);
    if (!fresh_) {
        wanted_ = true;
        return false;
    }
    // A swap, not a copy: the fetch loop refills the reader's old buffer.
    samples.swap(block_);
    first = first_;
    fetchedAtMs = fetchedAtMs_;
    fresh_ = false;
    return true;
}

namespace {

template <class T> void Put(std::string &out, T value) {
    char bytes[sizeof value];
    std::memcpy(bytes, &value, sizeof value);
    out.append(bytes, sizeof value);
}

} // namespace

void Make_Frame(int board, const int *samples, std::size_t count, std::int64_t first,
                const Live_Layout &layout, int buckets, double fetchedAtMs, double sentAtMs,
                std::string &frame) {
    const int traces = std::max(1, layout.columns);
    const bool named = layout.entries.size() == static_cast<std::size_t>(traces);
    const auto n = static_cast<std::int64_t>(count);
    // With 4 traces, `first` 10 and 7 samples, samples 10 to 16 lie in rows 2 to 4, which makes 3
    // rows. The first sample falls in column 2, so the first row is incomplete, as is the last.
    const std::int64_t firstRow = first / traces, lastRow = (first + n - 1) / traces;
    const std::int64_t rows = lastRow - firstRow + 1;
    // With 500 buckets, 1000 rows are sent as they are and 1001 become 1000 points.
    const bool reduced = rows > 2 * static_cast<std::int64_t>(buckets);
    const std::int64_t points = reduced ? 2 * static_cast<std::int64_t>(buckets) : rows;

    struct Trace {
        std::int64_t sum = 0, seen = 0;
        int min = std::numeric_limits<int>::max(), max = std::numeric_limits<int>::min();
    };
    std::vector<Trace> stats(static_cast<std::size_t>(traces));
    // Rows that a trace does not reach in this block keep the value before.
    std::vector<int> y(static_cast<std::size_t>(traces * points), 0);
    std::vector<double> x(static_cast<std::size_t>(points));

    // Each sample into its trace's smallest, largest and mean.
    auto tally = [&stats](int column, int v) {
        Trace &t = stats[static_cast<std::size_t>(column)];
        t.sum += v;
        ++t.seen;
        t.min = std::min(t.min, v);
        t.max = std::max(t.max, v);
    };
    if (!reduced) {
        for (std::int64_t r = 0; r < points; ++r)
            x[static_cast<std::size_t>(r)] = static_cast<double>(firstRow + r);
        int column = static_cast<int>(first % traces);
        std::int64_t row = 0;
        for (std::int64_t i = 0; i < n; ++i) {
            int v = samples[i];
            tally(column, v);
            y[static_cast<std::size_t>(column * points + row)] = v;
            if (++column == traces) column = 0, ++row;
        }
    } else {
        // Per bucket and trace: the smallest and largest value and which
        // came first.
        struct Bucket {
            int low, high;
            std::int64_t lowAt, highAt;
        };
        std::vector<Bucket> b(
            static_cast<std::size_t>(traces * buckets),
            Bucket{std::numeric_limits<int>::max(), std::numeric_limits<int>::min(), 0, 0});
        int column = static_cast<int>(first % traces);
        std::int64_t row = 0;
        for (std::int64_t i = 0; i < n; ++i) {
            int v = samples[i];
            tally(column, v);
            // Multiplying before dividing spreads the rows evenly: 10 rows in 4 buckets go 0-2,
            // 3-4, 5-7 and 8-9. The result stays below `buckets` because row is below rows.
            auto bucket = static_cast<std::size_t>(row * buckets / rows);
            Bucket &k =
                b[static_cast<std::size_t>(column) * static_cast<std::size_t>(buckets) + bucket];
            if (v < k.low) k.low = v, k.lowAt = i;
            if (v > k.high) k.high = v, k.highAt = i;
            if (++column == traces) column = 0, ++row;
        }
        for (int k = 0; k < buckets; ++k) {
            // Rounded up, this is the first row that the division above puts in bucket k. For k =
            // 1 with 10 rows and 4 buckets, begin is (10 + 3) / 4 = 3 and end is (20 + 3) / 4 = 5.
            std::int64_t begin = (static_cast<std::int64_t>(k) * rows + buckets - 1) / buckets;
            std::int64_t end = ((static_cast<std::int64_t>(k) + 1) * rows + buckets - 1) / buckets;
            x[static_cast<std::size_t>(2 * k)] = static_cast<double>(firstRow + begin);
            x[static_cast<std::size_t>(2 * k + 1)] = static_cast<double>(firstRow + end - 1);
        }
        for (int c = 0; c < traces; ++c) {
            int last = 0;
            for (int k = 0; k < buckets; ++k) {
                const Bucket &e = b[static_cast<std::size_t>(c * buckets + k)];
                bool empty = e.low > e.high;
                // The two values go out in order of arrival, so a fall is still drawn as a fall: a
                // high of 9 at sample 12 and a low of -3 at sample 40 give 9, then -3.
                int a = empty ? last : e.lowAt <= e.highAt ? e.low : e.high;
                int z = empty ? last : e.lowAt <= e.highAt ? e.high : e.low;
                y[static_cast<std::size_t>(c * points + 2 * k)] = a;
                y[static_cast<std::size_t>(c * points + 2 * k + 1)] = z;
                last = z;
            }
        }
    }

    frame.clear();
    frame.reserve(kFrameHeaderBytes + 24 * static_cast<std::size_t>(traces) +
                  static_cast<std::size_t>(points) * (8 + 4 * static_cast<std::size_t>(traces)));
    for (std::uint32_t word :
         {kFrameMagic, kFrameVersion, static_cast<std::uint32_t>(board),
          static_cast<std::uint32_t>(traces), static_cast<std::uint32_t>(points), reduced ? 1u : 0u,
          static_cast<std::uint32_t>(count), named ? 1u : 0u})
        Put(frame, word);
    Put(frame, static_cast<double>(firstRow));
    Put(frame, fetchedAtMs);
    Put(frame, sentAtMs);
    for (const Trace &t : stats) {
        Put(frame, t.seen ? t.min : 0);
        Put(frame, t.seen ? t.max : 0);
        Put(frame, t.seen ? static_cast<double>(t.sum) / static_cast<double>(t.seen) : 0.0);
    }
    for (int c = 0; c < traces; ++c)
        Put(frame, named ? layout.entries[static_cast<std::size_t>(c)] : 0);
    // Entries take 4 bytes each, so an odd number of them gets one more, to start the 8-byte x
    // values at a multiple of 8: with 3 traces, 56 + 48 + 12 + 4 = 120.
    if (traces % 2) Put(frame, 0);
    frame.append(reinterpret_cast<const char *>(x.data()), x.size() * sizeof(double));
    frame.append(reinterpret_cast<const char *>(y.data()), y.size() * sizeof(int));
}

} // namespace orvelo_panel
