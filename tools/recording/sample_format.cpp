/*
 * Turns samples held as ints into the bytes of an output format, and names the formats and
 * columns. A Sample_Formatter serves one output from start to end: Header first, then Append for
 * each block in order, then Finish. For CSV it remembers between blocks how far the current row
 * has come, so a row may span two blocks; the binary formats are plain runs of little-endian
 * words.
 */
#include "sample_format.h"

#include <algorithm>
#include <charconv>

namespace orvelo_tool {

// Compares with Format_Name's own words, so the two cannot drift apart; a new format has to be
// added to this list as well to be found.
std::optional<Format> Format_Named(const std::string &name) {
    for (Format f : {Format::csv, Format::raw16, Format::int32, Format::npy})
        if (name == Format_Name(f)) return f;
    return std::nullopt;
}

const char *Format_Name(Format format) {
    switch (format) {
    case Format::csv:
        return "csv";
    case Format::raw16:
        return "raw16";
    case Format::int32:
        return "int32";
    case Format::npy:
        return "npy";
    }
    return "?";
}

bool Has_Columns(Format format) {
    return format == Format::csv || format == Format::npy;
}

// The pattern is looked at before the single column, so a pattern of {5} with one column gives
// "col1_entry5", not "sample". When the lengths differ, as {3, 5} with three columns, no entry is
// claimed: sample1 to sample3.
std::vector<Column> Columns_For(int columns, const std::vector<int> &pattern) {
    if (columns < 1) columns = 1;
    std::vector<Column> out;
    if (static_cast<std::size_t>(columns) == pattern.size()) {
        for (int c = 1; c <= columns; ++c)
            out.push_back({"col" + std::to_string(c) + "_entry" + std::to_string(pattern[c - 1]),
                           pattern[c - 1]});
    } else if (columns == 1) {
        out.push_back({"sample", std::nullopt});
    } else {
        for (int c = 1; c <= columns; ++c)
            out.push_back({"sample" + std::to_string(c), std::nullopt});
    }
    return out;
}

std::vector<std::string> Column_Names(const std::vector<Column> &columns) {
    std::vector<std::string> names;
    for (const Column &c : columns)
        names.push_back(c.name);
    return names;
}

std::string Npy_Header(std::int64_t rows, int columns) {
    std::string dict = "{'descr': '<u2', 'fortran_order': False, 'shape': (" +
                       std::to_string(rows) + ", " + std::to_string(columns) + "), }";
    // Magic, version 1.0, the header's length; the dictionary padded with
    // spaces and ended by LF, so that the data start 64-byte aligned.
    std::string header("\x93NUMPY\x01\x00", 8);
    // The 8 bytes above and 2 of length leave 128 - 10 = 118 for the dictionary: 117 padded
    // characters and the LF. The text stays shorter than 117 whatever the two numbers are, so
    // resize only pads and never cuts it.
    std::size_t length = kNpyHeaderBytes - 10;
    header += static_cast<char>(length & 0xFF);
    header += static_cast<char>(length >> 8);
    dict.resize(length - 1, ' ');
    return header + dict + '\n';
}

// columns_ is worked out from names_, not from the parameter already moved from, so names_ must
// stay declared before it. No names count as one column, which keeps columns_ at 1 or more.
Sample_Formatter::Sample_Formatter(Format format, std::vector<std::string> columnNames,
                                   std::int64_t expectedRows)
    : format_(format), names_(std::move(columnNames)),
      columns_(names_.empty() ? 1 : static_cast<int>(names_.size())), expectedRows_(expectedRows) {
    if (names_.empty()) names_.push_back("sample");
}

std::size_t Sample_Formatter::Sample_Bytes() const {
    switch (format_) {
    case Format::csv:
        return 0;
    case Format::int32:
        return 4;
    default:
        return 2;
    }
}

std::size_t Sample_Formatter::Row_Bytes() const {
    return format_ == Format::npy ? 2 * static_cast<std::size_t>(columns_) : Sample_Bytes();
}

void Sample_Formatter::Header(std::vector<char> &out) const {
    std::string text;
    if (format_ == Format::csv) {
        for (std::size_t c = 0; c < names_.size(); ++c)
            text += (c ? "," : "") + names_[c];
        text += '\n';
    } else if (format_ == Format::npy) {
        text = Npy_Header(expectedRows_, columns_);
    }
    out.insert(out.end(), text.begin(), text.end());
}

namespace {

// Decimal text of a value as std::to_chars gives it; a board's 16-bit values
// by hand, two digits at a time, which is about twice as fast.
char *Put_Decimal(char *p, char *end, int value) {
    static constexpr char kPairs[] = "00010203040506070809101112131415161718192021222324"
                                     "25262728293031323334353637383940414243444546474849"
                                     "50515253545556575859606162636465666768697071727374"
                                     "75767778798081828384858687888990919293949596979899";
    // Only to_chars is given `end`; the branches below write up to five characters unchecked, so
    // the caller must have left room.
    if (value < 0 || value >= 100000) return std::to_chars(p, end, value).ptr;
    auto v = static_cast<unsigned>(value);
    auto pair = [](char *at, unsigned two) {
        at[0] = kPairs[2 * two];
        at[1] = kPairs[2 * two + 1];
    };
    if (v < 10) {
        *p = static_cast<char>('0' + v);
        return p + 1;
    }
    if (v < 100) {
        pair(p, v);
        return p + 2;
    }
    if (v < 1000) {
        *p = static_cast<char>('0' + v / 100);
        pair(p + 1, v % 100);
        return p + 3;
    }
    if (v < 10000) {
        pair(p, v / 100);
        pair(p + 2, v % 100);
        return p + 4;
    }
    *p = static_cast<char>('0' + v / 10000);
    // 65535 has put its '6' and leaves 5535, written as the pairs 55 and 35; 10007 leaves 7, whose
    // pairs 00 and 07 keep the inner zeros.
    v %= 10000;
    pair(p + 1, v / 100);
    pair(p + 3, v % 100);
    return p + 5;
}

} // namespace

void Sample_Formatter::Append(const int *samples, std::size_t count, std::vector<char> &out) {
    if (format_ == Format::csv) {
        // Through a small buffer of the most a chunk can take: growing the
        // output by that most would zero twice the bytes it ends up holding.
        constexpr std::size_t kChunk = 4096;
        // Room for a whole chunk at its widest, which is why the writes below need no check of
        // their own.
        scratch_.resize(kChunk * kMaxBytesPerSample);
        char *const end = scratch_.data() + scratch_.size();
        for (std::size_t at = 0; at < count; at += kChunk) {
            const int *chunk = samples + at;
            std::size_t n = std::min(kChunk, count - at);
            char *p = scratch_.data();
            if (columns_ == 1) {
                for (std::size_t i = 0; i < n; ++i) {
                    p = Put_Decimal(p, end, chunk[i]);
                    *p++ = '\n';
                }
            } else {
                // A comma before every value but a row's first, so that a row
                // left short has no separator to take back.
                for (std::size_t i = 0; i < n; ++i) {
                    // With three columns, the block 1 2 3 4 gives "1,2,3", LF and "4", and leaves
                    // column_ at 1; the next block therefore opens with a comma.
                    if (column_ > 0) *p++ = ',';
                    p = Put_Decimal(p, end, chunk[i]);
                    if (++column_ == columns_) {
                        *p++ = '\n';
                        column_ = 0;
                    }
                }
            }
            out.insert(out.end(), scratch_.data(), p);
        }
        appended_ += static_cast<std::int64_t>(count);
        return;
    }
    std::size_t start = out.size();
    out.resize(start + count * Sample_Bytes());
    char *p = out.data() + start;
    if (format_ == Format::int32) {
        for (std::size_t i = 0; i < count; ++i) {
            // Unsigned, so that a negative value shifts as its two's complement bits: -1 becomes
            // four bytes of FF. Shifting also fixes the byte order whatever the machine's.
            auto v = static_cast<std::uint32_t>(samples[i]);
            for (int shift = 0; shift < 32; shift += 8)
                *p++ = static_cast<char>(v >> shift & 0xFF);
        }
    } else { // raw16, npy
        for (std::size_t i = 0; i < count; ++i) {
            // Only the low 16 bits are written: 258 gives the bytes 2 and 1.
            auto v = static_cast<std::uint32_t>(samples[i]);
            *p++ = static_cast<char>(v & 0xFF);
            *p++ = static_cast<char>(v >> 8 & 0xFF);
        }
    }
    // column_ stays 0 in the binary formats, npy included, so In_Whole_Rows then equals Appended.
    appended_ += static_cast<std::int64_t>(count);
}

// The short row is ended without filling its missing columns. Clearing column_ makes a second call
// add nothing, and In_Whole_Rows then counts that row's samples too.
void Sample_Formatter::Finish(std::vector<char> &out) {
    if (format_ != Format::csv || column_ == 0) return;
    out.push_back('\n');
    column_ = 0;
}

} // namespace orvelo_tool
