// Output formats of `orvelo acquire`: the samples as the board delivered them,
// in order, without interpretation. Portable, so the host build tests and
// benchmarks it.
#ifndef ORVELO_TOOL_SAMPLE_FORMAT_H
#define ORVELO_TOOL_SAMPLE_FORMAT_H

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace orvelo_tool {

enum class Format { csv, raw16, int32 };

// The format named `csv`, `raw16` or `int32`; nothing for any other name.
std::optional<Format> Format_Named(const std::string &name);

// Turns blocks of samples into bytes. CSV rows carry `columns` values each and
// run on across blocks; the header comes first and a short last row is ended
// by Finish.
class Sample_Formatter {
  public:
    Sample_Formatter(Format format, int columns);

    // Appends the CSV header line (nothing for the binary formats).
    void Header(std::vector<char> &out) const;
    // Appends `count` samples: CSV text, 16-bit or 32-bit little-endian words.
    void Append(const int *samples, std::size_t count, std::vector<char> &out);
    // Ends a CSV row left short by the last block.
    void Finish(std::vector<char> &out);

    // The most bytes Append can add for one sample.
    static constexpr std::size_t kMaxBytesPerSample = 13; // "-2147483648" and two separators

  private:
    Format format_;
    int columns_;
    int column_ = 0; // values already in the current CSV row
};

} // namespace orvelo_tool

#endif
