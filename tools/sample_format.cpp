/*
 * Turns blocks of int samples into CSV text or little-endian words, appended to a buffer the
 * caller owns. Header comes first, then Append for each block, then Finish. For CSV with several
 * columns, column_ carries the place in the row from one Append to the next, so block boundaries
 * do not show in the output.
 */
#include "sample_format.h"

#include <charconv>
#include <cstdint>

namespace orvelo_tool {

std::optional<Format> Format_Named(const std::string &name) {
    if (name == "csv") return Format::csv;
    if (name == "raw16") return Format::raw16;
    if (name == "int32") return Format::int32;
    return std::nullopt;
}

// Columns below 1 become 1; with 0, the count in Append would never equal columns_ and no row
// would end.
Sample_Formatter::Sample_Formatter(Format format, int columns)
    : format_(format), columns_(columns < 1 ? 1 : columns) {}

void Sample_Formatter::Header(std::vector<char> &out) const {
    if (format_ != Format::csv) return;
    if (columns_ == 1) {
        static constexpr char kSingle[] = "sample\n";
        // The - 1 leaves out the literal's terminating null.
        out.insert(out.end(), kSingle, kSingle + sizeof kSingle - 1);
        return;
    }
    std::string line;
    for (int c = 1; c <= columns_; ++c)
        line += (c > 1 ? ",sample" : "sample") + std::to_string(c);
    line += '\n';
    out.insert(out.end(), line.begin(), line.end());
}

void Sample_Formatter::Append(const int *samples, std::size_t count, std::vector<char> &out) {
    std::size_t start = out.size();
    out.resize(start + count * kMaxBytesPerSample);
    // Taken after the resize, which may move the buffer. The room is the worst case, so the
    // unchecked writes below stay inside it.
    char *p = out.data() + start;
    char *const end = out.data() + out.size();
    switch (format_) {
    case Format::csv:
        if (columns_ == 1) {
            for (std::size_t i = 0; i < count; ++i) {
                p = std::to_chars(p, end, samples[i]).ptr;
                *p++ = '\n';
            }
        } else {
            // A comma before every value but a row's first, so that a row
            // left short has no separator to take back.
            for (std::size_t i = 0; i < count; ++i) {
                if (column_ > 0) *p++ = ',';
                p = std::to_chars(p, end, samples[i]).ptr;
                // With 3 columns, a block of 4 samples leaves column_ at 1, and the next block
                // starts with a comma.
                if (++column_ == columns_) {
                    *p++ = '\n';
                    column_ = 0;
                }
            }
        }
        break;
    case Format::raw16:
        for (std::size_t i = 0; i < count; ++i) {
            // Keeps the low 16 bits: -2 becomes the bytes FE FF, and higher bits are dropped.
            auto v = static_cast<std::uint32_t>(samples[i]);
            *p++ = static_cast<char>(v & 0xFF);
            *p++ = static_cast<char>(v >> 8 & 0xFF);
        }
        break;
    case Format::int32:
        for (std::size_t i = 0; i < count; ++i) {
            auto v = static_cast<std::uint32_t>(samples[i]);
            for (int shift = 0; shift < 32; shift += 8)
                *p++ = static_cast<char>(v >> shift & 0xFF);
        }
        break;
    }
    // Trims the unused worst-case room.
    out.resize(static_cast<std::size_t>(p - out.data()));
}

void Sample_Formatter::Finish(std::vector<char> &out) {
    // Single-column CSV never moves column_, so it adds nothing here.
    if (format_ != Format::csv || column_ == 0) return;
    out.push_back('\n');
    column_ = 0;
}

} // namespace orvelo_tool
