// Output formats of `orvelo acquire`: the samples as the board delivered them,
// in order, without interpretation. Portable, so the host build tests and
// benchmarks it.
#ifndef ORVELO_TOOL_SAMPLE_FORMAT_H
#define ORVELO_TOOL_SAMPLE_FORMAT_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvelo_tool {

enum class Format { csv, raw16, int32, npy };

// The format named `csv`, `raw16`, `int32` or `npy`; nothing for any other.
std::optional<Format> Format_Named(const std::string &name);
const char *Format_Name(Format format);

// Whether the format has rows of --columns samples (CSV, npy) or is one
// sample after another.
bool Has_Columns(Format format);

// A recording's columns: their names and, where a column holds one pattern
// entry, the entry's value. What an entry selects is the board's: the names
// say where a value sits, never a channel.
struct Column {
    std::string name;
    std::optional<int> entry;
};
// `col1_entry3`, `col2_entry5`... when there is a pattern and one column for
// each of its entries (column i holds what entry i selects); otherwise
// `sample` for a single column and `sample1`...`sampleN` for more.
std::vector<Column> Columns_For(int columns, const std::vector<int> &pattern);
std::vector<std::string> Column_Names(const std::vector<Column> &columns);

// The npy header (version 1.0) of `rows` rows of `columns` 16-bit unsigned
// samples, always kNpyHeaderBytes long, so that the count can be written over
// it at the end whatever it came to.
std::string Npy_Header(std::int64_t rows, int columns);
constexpr std::size_t kNpyHeaderBytes = 128;

// Turns blocks of samples into bytes. CSV rows carry `columns` values each and
// run on across blocks; the header comes first and a short last row is ended
// by Finish. An npy file's header counts `rows` rows until the writer puts the
// real count over it.
class Sample_Formatter {
  public:
    Sample_Formatter(Format format, std::vector<std::string> columnNames,
                     std::int64_t expectedRows = 0);

    Format format() const { return format_; }
    int columns() const { return columns_; }

    // Appends the header (CSV: the column names; npy: the header for the
    // expected rows; nothing for the others).
    void Header(std::vector<char> &out) const;
    // Appends `count` samples: CSV text, 16-bit or 32-bit little-endian words.
    void Append(const int *samples, std::size_t count, std::vector<char> &out);
    // Ends a CSV row left short by the last block.
    void Finish(std::vector<char> &out);

    // Samples appended so far, and those of them in rows already ended.
    std::int64_t Appended() const { return appended_; }
    std::int64_t In_Whole_Rows() const { return appended_ - column_; }
    // The bytes of one sample (0 for CSV, whose rows end in LF), and of one
    // row, the least a cut file may end on.
    std::size_t Sample_Bytes() const;
    std::size_t Row_Bytes() const;

    // The most bytes Append can add for one sample.
    static constexpr std::size_t kMaxBytesPerSample = 13; // "-2147483648" and two separators

  private:
    Format format_;
    std::vector<std::string> names_;
    int columns_;
    std::int64_t expectedRows_;
    int column_ = 0; // values already in the current CSV row
    std::int64_t appended_ = 0;
    std::vector<char> scratch_; // CSV text of a chunk of samples
};

} // namespace orvelo_tool

#endif
