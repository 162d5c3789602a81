// The time base of a recording (FILE.blocks.csv): one row a block fetched,
// the index of its first sample, the UTC time and the monotonic time (both
// integer nanoseconds) when its fetch returned. Portable.
#ifndef ORVELO_RECORDING_BLOCK_TIMES_H
#define ORVELO_RECORDING_BLOCK_TIMES_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvelo_tool {

struct Block_Time {
    std::int64_t firstSample = 0, utcNs = 0, monotonicNs = 0;
};

// The block-time file's name beside the recording `file`.
std::string Block_Times_Name(const std::string &file);

// The rows, and what the metadata says of the rows written.
class Block_Times {
  public:
    static constexpr const char *kHeader = "first_sample,utc_ns,monotonic_ns\n";

    // Appends the row of one block.
    static void Format(const Block_Time &time, std::vector<char> &out);
    // Counts a row that is in the file.
    void Add(const Block_Time &time);

    std::int64_t Blocks() const { return blocks_; }
    // The samples of every block after the first over the time from the
    // first block to the last, the rate the board delivered at; nothing with
    // fewer than two blocks. `samples` is the recording's total.
    std::optional<double> Delivered_Rate_Hz(std::int64_t samples) const;
    // The most seconds between two blocks one after the other; nothing with
    // fewer than two.
    std::optional<double> Largest_Gap_S() const;

  private:
    std::int64_t blocks_ = 0, firstNs_ = 0, lastNs_ = 0, largestGapNs_ = 0;
    std::int64_t secondFirstSample_ = 0; // the first block's length
};

} // namespace orvelo_tool

#endif
