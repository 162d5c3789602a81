/*
 * Turns the times of fetched blocks into CSV rows and keeps running figures, so the rate and the
 * largest gap need no stored rows; Add must get the blocks in fetch order, since it measures each
 * gap from the one before.
 */
#include "block_times.h"

#include <algorithm>
#include <cstdio>

namespace orvelo_tool {

std::string Block_Times_Name(const std::string &file) {
    return file + ".blocks.csv";
}

void Block_Times::Format(const Block_Time &t, std::vector<char> &out) {
    char row[80];
    int n =
        std::snprintf(row, sizeof row, "%lld,%lld,%lld\n", static_cast<long long>(t.firstSample),
                      static_cast<long long>(t.utcNs), static_cast<long long>(t.monotonicNs));
    out.insert(out.end(), row, row + n);
}

void Block_Times::Add(const Block_Time &t) {
    if (blocks_ == 0)
        firstNs_ = t.monotonicNs;
    else
        largestGapNs_ = std::max(largestGapNs_, t.monotonicNs - lastNs_);
    if (blocks_ == 1) secondFirstSample_ = t.firstSample;
    lastNs_ = t.monotonicNs;
    ++blocks_;
}

std::optional<double> Block_Times::Delivered_Rate_Hz(std::int64_t samples) const {
    if (blocks_ < 2 || lastNs_ <= firstNs_) return std::nullopt;
    // Three blocks of 1000 samples at 0, 1 and 2 s: (3000 - 1000) samples over 2 s give 1000 Hz.
    return static_cast<double>(samples - secondFirstSample_) * 1e9 /
           static_cast<double>(lastNs_ - firstNs_);
}

std::optional<double> Block_Times::Largest_Gap_S() const {
    if (blocks_ < 2) return std::nullopt;
    return static_cast<double>(largestGapNs_) / 1e9;
}

} // namespace orvelo_tool
