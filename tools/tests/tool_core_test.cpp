// The portable parts of orvelo.exe: output formats, the writer thread and
// what it leaves after a failed write, the argument checks, the lines that
// explain a failed call and the metadata file.
#include "arguments.h"
#include "block_writer.h"
#include "metadata.h"
#include "results.h"
#include "sample_format.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

namespace orvelo_tool {
namespace {

std::string Text(const std::vector<char> &bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// The empty pattern makes Columns_For fall back to positions, so one column is named "sample" and
// three are "sample1" to "sample3".
std::vector<std::string> Names(int columns) {
    return Column_Names(Columns_For(columns, {}));
}

// Gives the text that the writer tests below compare against. One formatter serves all blocks,
// since it has to remember how far into a row the last block ended; Header comes first and Finish
// last, because Finish ends a row left short. expectedRows goes into the npy header, so the other
// formats can leave it at 0.
std::string Formatted(Format format, int columns, const std::vector<std::vector<int>> &blocks,
                      std::int64_t expectedRows = 0) {
    Sample_Formatter formatter(format, Names(columns), expectedRows);
    std::vector<char> out;
    formatter.Header(out);
    for (const auto &block : blocks)
        formatter.Append(block.data(), block.size(), out);
    formatter.Finish(out);
    return Text(out);
}

TEST(SampleFormat, CsvHasAHeaderAndOneValueALine) {
    EXPECT_EQ(Formatted(Format::csv, 1, {{0, 65535}, {7}}), "sample\n0\n65535\n7\n");
    EXPECT_EQ(Formatted(Format::csv, 1, {}), "sample\n");
}

TEST(SampleFormat, CsvRowsRunOnAcrossBlocksAndTheLastMayBeShort) {
    // The first block ends inside a row, and the second must complete it with 3 and not start a
    // new one. Seven samples in three columns leave the 7 alone, and Finish ends that row with a
    // line break and no padding commas.
    EXPECT_EQ(Formatted(Format::csv, 3, {{1, 2}, {3, 4, 5, 6, 7}}),
              "sample1,sample2,sample3\n1,2,3\n4,5,6\n7\n");
    // The empty block comes while no row is open. It must add neither a separator nor a line
    // break.
    EXPECT_EQ(Formatted(Format::csv, 2, {{1, 2}, {3}, {}, {4}}), "sample1,sample2\n1,2\n3,4\n");
    EXPECT_EQ(Formatted(Format::csv, 2, {{1, 2, 3}}), "sample1,sample2\n1,2\n3\n");
}

TEST(SampleFormat, CsvWritesEverySampleValueAsPrintfDoes) {
    std::vector<int> all(65536);
    std::iota(all.begin(), all.end(), 0);
    std::string expected = "sample\n";
    for (int v : all)
        expected += std::to_string(v) + "\n";
    EXPECT_EQ(Formatted(Format::csv, 1, {all}), expected);
}

// A block of the most samples a fetch gives, rows of any width and values of
// every length (the widest ints included) is the text of the same samples
// given a few at a time, and what printf makes of them.
TEST(SampleFormat, CsvOfAWholeBlockIsThatOfItsSamplesAFewAtATime) {
    std::vector<int> all(65536);
    // The multiplier is odd, so the low 32 bits that the cast keeps differ for each i. The values
    // spread over the whole int range, negative ones included, far beyond what a 16-bit sample can
    // hold.
    for (std::size_t i = 0; i < all.size(); ++i)
        all[i] = static_cast<int>(i * 2654435761u);
    all[0] = std::numeric_limits<int>::min();
    all[4097] = std::numeric_limits<int>::max();
    // Each length of text on both sides of where it changes.
    const int edges[] = {0, 9, 10, 99, 100, 999, 1000, 9999, 10000, 65535, 99999, 100000, -1, -10};
    // These go in after the loop, which would overwrite them, and at 30000, clear of the stretch
    // from 10000 to 19999 filled next.
    std::copy(std::begin(edges), std::end(edges), all.begin() + 30000);
    // "-2147483648" is the longest text an int can have: 11 characters, 12 bytes with its
    // separator. Ten thousand in a row need 120000 bytes, so output space reckoned from shorter
    // values would run out here.
    std::fill(all.begin() + 10000, all.begin() + 20000, std::numeric_limits<int>::min());
    // 65536 divides evenly by 1 and 8, but leaves one value over with 3 columns and two with 7, so
    // both full and short last rows are covered.
    for (int columns : {1, 3, 8, 7}) {
        SCOPED_TRACE(std::to_string(columns) + " columns");
        // Only the header comes from the formatter. The rows are built with std::to_string, so
        // that a mistake in the formatter's own number writing cannot appear on both sides of the
        // comparison.
        std::string expected = Text([&] {
            std::vector<char> header;
            Sample_Formatter(Format::csv, Names(columns)).Header(header);
            return header;
        }());
        // A comma follows each value except the last of a row. The second condition ends the short
        // last row: with 3 columns, value 65536 stands alone in its row and still gets a line
        // break.
        for (std::size_t i = 0; i < all.size(); ++i)
            expected += std::to_string(all[i]) +
                        ((i + 1) % columns == 0 || i + 1 == all.size() ? "\n" : ",");
        std::vector<std::vector<int>> few;
        // Pieces of seven make 9362 full ones and a last one of two samples, which std::min keeps
        // from running past the end. With 7 columns each full piece is exactly one row; with 3 or
        // 8 the rows straddle the pieces.
        for (std::size_t at = 0; at < all.size(); at += 7)
            few.emplace_back(all.begin() + at, all.begin() + std::min(all.size(), at + 7));
        EXPECT_EQ(Formatted(Format::csv, columns, {all}), expected);
        EXPECT_EQ(Formatted(Format::csv, columns, few), expected);
    }
}

TEST(SampleFormat, BinaryFormatsAreLittleEndianWithoutHeader) {
    // The lengths 6 and 8 are given because the expected bytes contain zeros, at which a plain C
    // string would end. 0x1234 comes out low byte first, as 34 12, and int32 adds two zero bytes
    // to it.
    EXPECT_EQ(Formatted(Format::raw16, 1, {{0x1234, 0xFFFF}, {0}}),
              std::string("\x34\x12\xFF\xFF\x00\x00", 6));
    EXPECT_EQ(Formatted(Format::int32, 1, {{0x1234, 0xFFFF}}),
              std::string("\x34\x12\x00\x00\xFF\xFF\x00\x00", 8));
}

TEST(SampleFormat, NpyIsAFixedHeaderThenRaw16) {
    std::string npy = Formatted(Format::npy, 2, {{0x1234, 0xFFFF}}, 1);
    // Fatal on a mismatch, since the indexing and substr calls below rely on this size. The 4 is
    // two samples of two bytes.
    ASSERT_EQ(npy.size(), kNpyHeaderBytes + 4);
    EXPECT_EQ(npy.substr(0, 8), std::string("\x93NUMPY\x01\x00", 8));
    // The header's length field, and the data 64-byte aligned.
    EXPECT_EQ(static_cast<unsigned char>(npy[8]) | static_cast<unsigned char>(npy[9]) << 8,
              kNpyHeaderBytes - 10);
    EXPECT_EQ(kNpyHeaderBytes % 64, 0u);
    // Ten bytes precede the dictionary: six of magic, two of version and two of length. The length
    // field counts only what follows them, hence kNpyHeaderBytes - 10 above.
    std::string dict = npy.substr(10, kNpyHeaderBytes - 10);
    EXPECT_EQ(dict.find("{'descr': '<u2', 'fortran_order': False, 'shape': (1, 2), }"), 0u);
    EXPECT_EQ(dict.back(), '\n');
    EXPECT_EQ(npy.substr(kNpyHeaderBytes), std::string("\x34\x12\xFF\xFF", 4));
    // The largest counts still fit the same length.
    EXPECT_EQ(Npy_Header(std::numeric_limits<std::int64_t>::max(), 65536).size(), kNpyHeaderBytes);
}

TEST(SampleFormat, FormatsAreNamedAsOnTheCommandLine) {
    for (Format f : {Format::csv, Format::raw16, Format::int32, Format::npy})
        EXPECT_EQ(Format_Named(Format_Name(f)), f);
    // Names are matched with their case, and an unknown name gives no value instead of a default
    // format.
    EXPECT_EQ(Format_Named("CSV"), std::nullopt);
    EXPECT_TRUE(Has_Columns(Format::npy));
    EXPECT_FALSE(Has_Columns(Format::raw16));
}

TEST(SampleFormat, ColumnsAreNamedAfterThePatternsEntries) {
    using V = std::vector<std::string>;
    auto names = [](int columns, std::vector<int> pattern) {
        return Column_Names(Columns_For(columns, pattern));
    };
    // Place and entry value: never readable as a channel number.
    EXPECT_EQ(names(2, {3, 5}), (V{"col1_entry3", "col2_entry5"}));
    EXPECT_EQ(names(4, {7, 7, 0, 1}),
              (V{"col1_entry7", "col2_entry7", "col3_entry0", "col4_entry1"}));
    EXPECT_EQ(names(1, {6}), (V{"col1_entry6"}));
    EXPECT_EQ(names(1, {}), (V{"sample"}));
    EXPECT_EQ(names(3, {}), (V{"sample1", "sample2", "sample3"}));
    // Columns that do not line up with the entries are only positions.
    EXPECT_EQ(names(2, {1, 2, 3, 4}), (V{"sample1", "sample2"}));
    auto columns = Columns_For(2, {3, 5});
    EXPECT_EQ(columns[1].entry, 5);
    EXPECT_FALSE(Columns_For(2, {1, 2, 3})[0].entry);
}

// A destination in memory: a file of `capacity` bytes at most, or a pipe
// whose reader goes away after that many.
class Memory_Sink : public Byte_Sink {
  public:
    // The default capacity is the largest size_t, so the sink never fills. As a pipe it refuses
    // Size, Cut and Overwrite_Start, because what has been sent cannot be taken back.
    explicit Memory_Sink(std::size_t capacity = std::string::npos, bool pipe = false)
        : capacity_(capacity), pipe_(pipe) {}
    // Takes what fits and returns that count; a count below size is how the caller learns of
    // trouble. With a capacity of 1000 and 900 bytes held, a write of 400 takes 100 and records
    // the cause.
    std::size_t Write(const char *data, std::size_t size) override {
        ++writes;
        // The inner min keeps the unsigned subtraction from wrapping round to a huge room if bytes
        // ever holds more than the capacity.
        std::size_t room = capacity_ - std::min(capacity_, bytes.size());
        // A first short write that says nothing, as Windows may give.
        if (shortOnce && size > 1) {
            shortOnce = false;
            room = std::min(room, size / 2);
        }
        std::size_t n = std::min(size, room);
        bytes.append(data, n);
        // Nothing clears failure_ afterwards, so it can still hold a cause when a later write has
        // succeeded. Whether a write went through is told by the count it returns, not by
        // Failure().
        if (n < size) failure_.kind = pipe_ ? Write_Failure::closed : Write_Failure::disk_full;
        return n;
    }
    Write_Failure Failure() const override { return failure_; }
    std::optional<std::uint64_t> Size() override {
        if (pipe_) return std::nullopt;
        return bytes.size();
    }
    // Shortens the file to its last whole row after a failure. A size above the present one would
    // lengthen it with zero bytes.
    bool Cut(std::uint64_t size) override {
        if (pipe_) return false;
        bytes.resize(size);
        return true;
    }
    bool Overwrite_Start(const char *data, std::size_t size) override {
        if (pipe_) return false;
        // Replaces as many bytes as it inserts, so the data behind the header keeps its place,
        // provided the file already holds at least size bytes.
        bytes.replace(0, size, data, size);
        return true;
    }

    std::string bytes;
    bool shortOnce = false;
    // Counts each call, failed ones included, so a test can see that the writer stops trying.
    int writes = 0;

  private:
    std::size_t capacity_;
    bool pipe_;
    Write_Failure failure_;
};

// Blocks of a board-like count, values of every width.
std::vector<std::vector<int>> Some_Blocks(int count, std::size_t each) {
    std::vector<std::vector<int>> blocks(count);
    // Runs on across the blocks, so a block lost, repeated or swapped changes the output. The
    // product in the loop stays within an int for about 271000 samples in total; the tests here
    // use a few hundred.
    int v = 0;
    for (auto &block : blocks)
        for (std::size_t i = 0; i < each; ++i)
            block.push_back(v++ * 7919 % 65536);
    return blocks;
}

// Plays the recording loop: Take lends a buffer, Submit hands it back with its sample count,
// Finish waits for the result. The loop does not look for a failure, so after the sink has filled
// it goes on taking and submitting, and must not block. A block may hold at most the 1000 samples
// given to the constructor.
Written Write_All(Byte_Sink &sink, Format format, int columns,
                  const std::vector<std::vector<int>> &blocks, std::int64_t expectedRows = 0) {
    Block_Writer writer(sink, Sample_Formatter(format, Names(columns), expectedRows), 2, 1000);
    for (const auto &b : blocks) {
        int *block = writer.Take();
        std::copy(b.begin(), b.end(), block);
        writer.Submit(block, b.size());
    }
    return writer.Finish();
}

TEST(BlockWriter, WritesEveryBlockInOrderThroughAFewBuffers) {
    std::vector<std::vector<int>> blocks;
    Memory_Sink sink;
    {
        Block_Writer writer(sink, Sample_Formatter(Format::csv, Names(3)), 2, 1000);
        for (int b = 0; b < 200; ++b) {
            int *block = writer.Take();
            // Runs from 1 to 1000 samples, the full size of a buffer included: block 27 gives 1 +
            // 999, block 28 gives 1 + 36. Such uneven blocks make rows of three straddle the
            // borders.
            std::size_t count = 1 + b * 37 % 1000;
            blocks.emplace_back();
            for (std::size_t i = 0; i < count; ++i)
                blocks.back().push_back(block[i] = static_cast<int>((b * 1000 + i) % 65536));
            writer.Submit(block, count);
        }
        // A buffer taken but not filled has to go back too. Discard returns it unwritten, so it
        // adds nothing to the total checked below.
        writer.Discard(writer.Take());
        Written written = writer.Finish();
        EXPECT_EQ(written.failure.kind, Write_Failure::none);
        std::size_t total = 0;
        for (const auto &b : blocks)
            total += b.size();
        EXPECT_EQ(written.samples, static_cast<std::int64_t>(total));
    }
    EXPECT_EQ(sink.bytes, Formatted(Format::csv, 3, blocks));
}

TEST(BlockWriter, AShortWriteThatGoesThroughTheSecondTimeIsNoFailure) {
    Memory_Sink sink;
    // The first write stops half way. For the output to match, the writer must go on from the
    // first byte not taken: starting again would repeat bytes, and skipping would lose them.
    sink.shortOnce = true;
    auto blocks = Some_Blocks(3, 100);
    Written written = Write_All(sink, Format::csv, 2, blocks);
    EXPECT_EQ(written.failure.kind, Write_Failure::none);
    EXPECT_EQ(sink.bytes, Formatted(Format::csv, 2, blocks));
}

// A full disk at every few bytes, in every format: what is left is what a
// complete file starts with, cut after its last whole row, and the count
// given is the samples in it.
TEST(BlockWriter, AFullDiskLeavesWholeRowsAndSaysHowManySamples) {
    struct Case {
        Format format;
        int columns;
    } cases[] = {{Format::csv, 1},   {Format::csv, 3}, {Format::raw16, 1},
                 {Format::int32, 1}, {Format::npy, 1}, {Format::npy, 4}};
    // 720 samples divide evenly by 1, 3 and 4 columns, so the complete output has no short row in
    // any of the cases.
    auto blocks = Some_Blocks(6, 120);
    for (const Case &c : cases) {
        std::string whole = Formatted(c.format, c.columns, blocks, 6 * 120 / c.columns);
        // For csv the header runs up to and including the first line break; the raw formats have
        // none, so their data starts at byte 0.
        std::size_t header = c.format == Format::npy   ? kNpyHeaderBytes
                             : c.format == Format::csv ? whole.find('\n') + 1
                                                       : 0;
        // The odd step of 97 moves the cut through samples, rows and headers alike. The capacity
        // stays below the whole size, so each round must fail.
        for (std::size_t capacity = 0; capacity < whole.size(); capacity += 97) {
            SCOPED_TRACE(std::string(Format_Name(c.format)) + " " + std::to_string(c.columns) +
                         " columns, " + std::to_string(capacity) + " bytes");
            Memory_Sink sink(capacity);
            Written written = Write_All(sink, c.format, c.columns, blocks, 6 * 120 / c.columns);
            EXPECT_EQ(written.failure.kind, Write_Failure::disk_full);
            EXPECT_EQ(written.bytes, sink.bytes.size());
            // Without room for the complete header the file is emptied; part of a header would be
            // of no use to a reader. From the header's size on, it stays even if no row fits after
            // it.
            if (capacity < header) {
                EXPECT_EQ(sink.bytes, "");
                EXPECT_EQ(written.samples, 0);
                continue;
            }
            std::string data = sink.bytes.substr(header);
            std::int64_t samples;
            if (c.format == Format::csv) {
                EXPECT_TRUE(data.empty() || data.back() == '\n');
                // Counting line breaks is enough, since only whole rows may remain: 5 lines of 3
                // columns are 15 samples.
                samples = std::count(data.begin(), data.end(), '\n') * c.columns;
            } else {
                std::size_t each = c.format == Format::int32 ? 4 : 2;
                EXPECT_EQ(data.size() % (each * (c.format == Format::npy ? c.columns : 1)), 0u);
                samples = static_cast<std::int64_t>(data.size() / each);
            }
            EXPECT_EQ(written.samples, samples);
            if (c.format == Format::npy) {
                // Its header counts the rows kept.
                EXPECT_EQ(sink.bytes.substr(0, kNpyHeaderBytes),
                          Npy_Header(samples / c.columns, c.columns));
                // The complete output says 720 / columns rows while the cut file names those it
                // kept, so the prefix check needs the same header in both. It has the same length,
                // so whole.size() and the later rounds are not disturbed.
                whole.replace(0, kNpyHeaderBytes, Npy_Header(samples / c.columns, c.columns));
            }
            EXPECT_EQ(whole.compare(0, sink.bytes.size(), sink.bytes), 0) << "not a prefix";
            // The first write that failed was tried once more, for its cause,
            // and nothing was written after it.
            EXPECT_LE(sink.writes, static_cast<int>(blocks.size()) + 3);
        }
    }
}

// Blocks written with their times: `count` blocks of `each` samples, block i
// fetched at 2.5 ms * i (plus an extra 10 ms before the last).
Written Write_Timed(Byte_Sink &sink, Byte_Sink &times, Format format, int columns, int count,
                    std::size_t each) {
    Block_Writer writer(sink, Sample_Formatter(format, Names(columns)), 2, each, &times);
    auto blocks = Some_Blocks(count, each);
    for (int i = 0; i < count; ++i) {
        int *block = writer.Take();
        std::copy(blocks[i].begin(), blocks[i].end(), block);
        // In nanoseconds. With four blocks the times are 0, 2.5, 5 and 17.5 ms, the last being 7.5
        // plus the extra 10. Both clocks get the same offset, each from its own base.
        std::int64_t at = 2500000LL * i + (i == count - 1 ? 10000000 : 0);
        writer.Submit(block, each,
                      {static_cast<std::int64_t>(each) * i, 1700000000000000000 + at, 5000 + at});
    }
    return writer.Finish();
}

TEST(BlockTimes, OneRowABlockWithItsFirstSampleAndBothTimes) {
    Memory_Sink sink, times;
    Written written = Write_Timed(sink, times, Format::csv, 1, 4, 100);
    EXPECT_EQ(times.bytes, "first_sample,utc_ns,monotonic_ns\n"
                           "0,1700000000000000000,5000\n"
                           "100,1700000000002500000,2505000\n"
                           "200,1700000000005000000,5005000\n"
                           "300,1700000000017500000,17505000\n");
    EXPECT_EQ(written.times.Blocks(), 4);
    // The samples after the first block over the span from it to the last.
    ASSERT_TRUE(written.times.Delivered_Rate_Hz(400));
    // 400 samples less the 100 of the first block, over 17.5 ms. The first block is left out
    // because its samples were taken before the span begins.
    EXPECT_DOUBLE_EQ(*written.times.Delivered_Rate_Hz(400), 300 / 17.5e-3);
    ASSERT_TRUE(written.times.Largest_Gap_S());
    // The gaps are 2.5, 2.5 and 12.5 ms.
    EXPECT_DOUBLE_EQ(*written.times.Largest_Gap_S(), 12.5e-3);
}

TEST(BlockTimes, OneBlockHasNoRateNorGap) {
    Memory_Sink sink, times;
    Written written = Write_Timed(sink, times, Format::raw16, 1, 1, 100);
    EXPECT_EQ(written.times.Blocks(), 1);
    // A rate or a gap needs two times. With one block there is no span to divide by, so both come
    // back empty and not as zero.
    EXPECT_FALSE(written.times.Delivered_Rate_Hz(100));
    EXPECT_FALSE(written.times.Largest_Gap_S());
}

TEST(BlockTimes, AFullDiskLeavesWholeRowsInBothFiles) {
    // The samples' file fills: the times of the blocks it holds whole stay.
    {
        // 450 bytes hold two blocks of 200 bytes and 25 samples of the third, hence the 225
        // samples. The third block is not whole, so its time is dropped: the three line breaks are
        // the header and two rows.
        Memory_Sink sink(2 * 100 * 2 + 50), times;
        Written written = Write_Timed(sink, times, Format::raw16, 1, 5, 100);
        EXPECT_EQ(written.failure.kind, Write_Failure::disk_full);
        EXPECT_EQ(written.samples, 225);
        EXPECT_EQ(std::count(times.bytes.begin(), times.bytes.end(), '\n'), 3);
        EXPECT_EQ(written.times.Blocks(), 2);
    }
    // The block-time file fills: the recording fails as for the samples, in
    // whole rows of both.
    for (std::size_t capacity : {0, 20, 33, 60}) {
        SCOPED_TRACE(capacity);
        Memory_Sink sink, times(capacity);
        Written written = Write_Timed(sink, times, Format::csv, 3, 5, 100);
        EXPECT_EQ(written.failure.kind, Write_Failure::disk_full);
        EXPECT_TRUE(times.bytes.empty() || times.bytes.back() == '\n') << times.bytes;
        EXPECT_TRUE(sink.bytes.empty() || sink.bytes.back() == '\n');
        EXPECT_EQ(written.bytes, sink.bytes.size());
    }
}

TEST(BlockWriter, ThePipesReaderGoingAwayIsSaidAsSuch) {
    // 1000 bytes are 500 samples of two bytes. Unlike a file, a pipe cannot be cut back, so the
    // count has to match what the reader already received.
    Memory_Sink pipe(1000, true);
    auto blocks = Some_Blocks(4, 200);
    Written written = Write_All(pipe, Format::raw16, 1, blocks);
    EXPECT_EQ(written.failure.kind, Write_Failure::closed);
    EXPECT_EQ(written.samples, 500);
    EXPECT_EQ(pipe.bytes.size(), 1000u);
}

TEST(BlockWriter, TheNpyHeaderCountsTheRowsWritten) {
    auto blocks = Some_Blocks(2, 6);
    Memory_Sink file;
    // Ten rows expected, four written; and a short last row left out.
    Written written = Write_All(file, Format::npy, 3, {blocks[0], {1, 2, 3, 4, 5}}, 10);
    EXPECT_EQ(written.failure.kind, Write_Failure::none);
    EXPECT_EQ(written.samples, 9);
    EXPECT_EQ(file.bytes.size(), kNpyHeaderBytes + 18);
    EXPECT_EQ(file.bytes.substr(0, kNpyHeaderBytes), Npy_Header(3, 3));
    EXPECT_FALSE(written.headerStale);
    // A pipe cannot take it back: said, never hidden.
    Memory_Sink pipe(std::string::npos, true);
    // Six samples are two rows. With 10 expected, the header already sent is wrong; with 2
    // expected it happens to be right, so nothing is stale although the pipe cannot be rewritten.
    EXPECT_TRUE(Write_All(pipe, Format::npy, 3, {blocks[0]}, 10).headerStale);
    EXPECT_FALSE(Write_All(pipe, Format::npy, 3, {blocks[0]}, 2).headerStale);
}

TEST(Arguments, NumbersAreDecimalHexadecimalOrBinary) {
    // The whole text must be a number, so spaces round it are refused. A leading zero does not
    // mean octal, a minus is taken in decimal but not after 0x, and a value beyond 64 bits gives
    // nothing instead of the nearest limit.
    struct {
        const char *text;
        std::optional<std::int64_t> value;
    } cases[] = {
        {"0", 0},
        {"65536", 65536},
        {"-1", -1},
        {"0x1F", 31},
        {"0XfF", 255},
        {"0b101", 5},
        {"0B10100101", 165},
        {"010", 10},
        {"", std::nullopt},
        {"0x", std::nullopt},
        {"0b", std::nullopt},
        {"0b102", std::nullopt},
        {"0x-1", std::nullopt},
        {"+1", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"1.5", std::nullopt},
        {"ten", std::nullopt},
        {"99999999999999999999", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Parse_Number(c.text), c.value) << '"' << c.text << '"';
}

TEST(Arguments, WhatIsWrongWithANumberIsSaid) {
    // An empty problem means the number is good. A single decimal point earns its own wording,
    // even in "2.", while two points or an exponent are no number at all.
    struct {
        const char *text, *problem;
    } cases[] = {
        {"12", ""},
        {"1.5", "is not a whole number"},
        {"2.", "is not a whole number"},
        {"99999999999999999999", "is too large"},
        {"0xFFFFFFFFFFFFFFFFF", "is too large"},
        {"-99999999999999999999", "is too small"},
        {"1.5.2", "is not a number"},
        {"1e3", "is not a number"},
        {"ten", "is not a number"},
        {"", "is not a number"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Number_Problem(c.text), c.problem) << '"' << c.text << '"';
}

TEST(Arguments, ListsAreNumbersBetweenCommas) {
    EXPECT_EQ(Parse_Number_List("1000,0x10,1,0"), (std::vector<std::int64_t>{1000, 16, 1, 0}));
    EXPECT_EQ(Parse_Number_List("7"), (std::vector<std::int64_t>{7}));
    // One empty or malformed entry refuses the whole list; no partial list is returned.
    for (const char *bad : {"", "1,", ",1", "1,,2", "1;2"})
        EXPECT_EQ(Parse_Number_List(bad), std::nullopt) << bad;
}

TEST(Arguments, DurationsHaveAUnit) {
    // Fractions are applied before the result becomes milliseconds: 1.5h is 1.5 * 3600000. Zero,
    // negative, exponent and "inf" forms are refused, and so is 10000000h, although its
    // milliseconds would fit in 64 bits.
    struct {
        const char *text;
        std::optional<std::int64_t> ms;
    } cases[] = {
        {"2s", 2000},      {"10m", 600000}, {"1h", 3600000}, {"0.5s", 500},
        {"1.5h", 5400000}, {"10", {}},      {"s", {}},       {"0s", {}},
        {"-1s", {}},       {"1e3s", {}},    {"1.2.3s", {}},  {".s", {}},
        {"10000000h", {}}, {"5 m", {}},     {"2d", {}},      {"infs", {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Parse_Duration(c.text), c.ms) << '"' << c.text << '"';
}

TEST(Arguments, ChecksNameTheValidValuesAndWhatTakesThem) {
    Valid_Values range{"--range", 0, 3, "Orvelo_Set_Range"};
    EXPECT_EQ(Check(range, 0), "");
    EXPECT_EQ(Check(range, 3), "");
    EXPECT_EQ(Check(range, 4), "--range 4 is outside 0-3 (Orvelo_Set_Range)");
    EXPECT_EQ(Check(range, -1), "--range -1 is outside 0-3 (Orvelo_Set_Range)");
    // The largest int64 as upper end stands for no upper limit, so the message says "below 1" and
    // not a range. The null function name leaves out the brackets.
    Valid_Values samples{"--samples", 1, std::numeric_limits<std::int64_t>::max(), nullptr};
    EXPECT_EQ(Check(samples, 1LL << 40), "");
    EXPECT_EQ(Check(samples, 0), "--samples 0 is below 1");
}

TEST(Results, EachFailureIsOneLineWithItsOwnExitStatus) {
    EXPECT_EQ(Failure_Line(3, "Orvelo_Device_Open", 6),
              "board 3: Orvelo_Device_Open gave 6: no attached board reports this board ID");
    EXPECT_EQ(Failure_Line(2, "Orvelo_Start_Adc", 3),
              "board 2: Orvelo_Start_Adc gave 3: the board refused the command");
    // The status is the result plus 10 for opening the board and plus 20 for the other operations
    // here, so a script can tell the two stages apart.
    EXPECT_EQ(Exit_Status_For("Orvelo_Device_Open", 2), 12);
    EXPECT_EQ(Exit_Status_For("Orvelo_Device_Open", 6), 16);
    EXPECT_EQ(Exit_Status_For("Orvelo_Get_Datas", 2), 22);
    EXPECT_EQ(Exit_Status_For("Orvelo_Start_Adc", 3), 23);
}

// Result 2 of each operation: those that take nothing from the response
// cannot have had a short one.
TEST(Results, ResultTwoIsExplainedInEachOperationsOwnWords) {
    // Both strings must outlive cases, whose entries hold references to them.
    const std::string sent = "the request could not be sent, or the response could not be read";
    const std::string orShort = sent + " or came back short";
    struct {
        const char *function;
        const std::string &meaning;
    } cases[] = {
        {"Orvelo_Get_Datas", orShort},     {"Orvelo_Get_Status", orShort},
        {"Orvelo_Pio_Read", orShort},      {"Orvelo_Set_Pattern", orShort},
        {"Orvelo_Single_Sample", orShort}, {"Orvelo_Start_Adc", orShort},
        {"Orvelo_Pio_Write", sent},        {"Orvelo_Set_Range", sent},
        {"Orvelo_Stop_Adc", sent},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Operation_Meaning(c.function, 2), c.meaning) << c.function;
}

TEST(Results, TheStatusWordIsDecodedAsThePanelShowsIt) {
    EXPECT_EQ(Status_Word_Meaning(0x0100), "sampling off, range 0, pattern of 1");
    // 0x0831 read from the low end: bit 0 is set, so sampling is on; bits 4 and 5 give range 3;
    // bits 8 to 11 give a pattern of 8.
    EXPECT_EQ(Status_Word_Meaning(0x0831), "sampling on, range 3, pattern of 8");
    // Bits the board does not use say nothing.
    EXPECT_EQ(Status_Word_Meaning(0xF0CE), "sampling off, range 0, pattern of 0");
}

TEST(Results, TheLinesThatEndARecording) {
    EXPECT_EQ(Summary_Line(3000000, 4.0, "run.csv"),
              "3000000 samples in 4.0 s (0.75 MS/s) to run.csv");
    // No time has passed, so the rate is given as zero instead of being divided out.
    EXPECT_EQ(Summary_Line(0, 0, "standard output"),
              "0 samples in 0.000 s (0.00 MS/s) to standard output");
    EXPECT_EQ(Summary_Line(1000, 0.0125, "x.bin"), "1000 samples in 0.013 s (0.08 MS/s) to x.bin");
    Write_Failure full{Write_Failure::disk_full, ""};
    EXPECT_EQ(Write_Failure_Line(full, "run.csv", 524288),
              "the disk is full; run.csv holds the first 524288 samples");
    // With nothing kept, the line must not point to a file that holds samples.
    EXPECT_EQ(Write_Failure_Line(full, "run.csv", 0), "the disk is full; no sample was written");
    EXPECT_EQ(Write_Failure_Line({Write_Failure::other, "Access denied."}, "x.bin", 3),
              "writing x.bin failed: Access denied.; x.bin holds the first 3 samples");
    EXPECT_EQ(Write_Failure_Line({Write_Failure::closed, ""}, "standard output", 65536),
              "standard output was closed by the program reading it after 65536 samples; "
              "stopped as after Ctrl+C");
}

TEST(Metadata, SaysWhatWasGivenAndWhatWasKept) {
    Recording_Facts f;
    f.toolVersion = "1.2.0";
    // The path has backslashes, which JSON must escape, and a letter of two UTF-8 bytes. Both have
    // to come back unchanged after parsing.
    f.libraryPath = "C:\\x\\\xCE\xA9\\ORVELO.dll";
    f.simulated = true;
    f.board = 1;
    f.statusWordAtStart = 0x0411;
    f.range = 1;
    f.start = std::array<int, 4>{1000, 1, 1, 0};
    f.block = 65536;
    f.format = "csv";
    f.columns = Columns_For(1, {});
    f.samples = f.rows = 10;
    auto j = nlohmann::json::parse(Metadata_Json(f));
    EXPECT_EQ(j["orvelo_recording"], kMetadataVersion);
    EXPECT_EQ(j["library"]["path"], "C:\\x\\\xCE\xA9\\ORVELO.dll");
    EXPECT_EQ(j["library"]["simulated"], true);
    EXPECT_EQ(j["board"]["status_word_at_start"], 0x0411);
    // Pattern and word were never set in the facts. The file says so in words, so that a reader
    // does not take a default for a setting that was made.
    EXPECT_EQ(j["settings"]["pattern"], "kept from before");
    EXPECT_EQ(j["settings"]["word"], "kept from before");
    EXPECT_EQ(j["settings"]["range"], 1);
    EXPECT_EQ(j["settings"]["start"], nlohmann::json::parse("[1000,1,1,0]"));
    EXPECT_EQ(j["settings"]["samples"], "until stopped");
    EXPECT_TRUE(j["settings"]["duration_s"].is_null());
    EXPECT_EQ(j["columns"], nlohmann::json::parse(R"([{"name": "sample", "entry": null}])"));
    EXPECT_EQ(j["column_names"], nlohmann::json::parse(R"(["sample"])"));
    // The same facts are changed and written again, now with the optional ones given: 2500 ms
    // becomes 2.5 s, and the two columns carry their pattern entries.
    f.pattern = std::vector<int>{0, 3};
    f.columns = Columns_For(2, *f.pattern);
    f.durationMs = 2500;
    f.statusWordAtStart.reset();
    j = nlohmann::json::parse(Metadata_Json(f));
    EXPECT_EQ(j["settings"]["pattern"], nlohmann::json::parse("[0,3]"));
    EXPECT_EQ(j["settings"]["duration_s"], 2.5);
    EXPECT_EQ(j["columns"], nlohmann::json::parse(R"([{"name": "col1_entry0", "entry": 0},
                                                      {"name": "col2_entry3", "entry": 3}])"));
    EXPECT_EQ(j["column_names"], nlohmann::json::parse(R"(["col1_entry0", "col2_entry3"])"));
    // An unread status word is null and not 0, since 0 could be taken for a real status.
    EXPECT_TRUE(j["board"]["status_word_at_start"].is_null());
}

TEST(Metadata, TimesAreUtcIso8601) {
    // The input is milliseconds since 1970, and the fraction keeps its three digits even when it
    // is zero.
    EXPECT_EQ(Utc_Time(0), "1970-01-01T00:00:00.000Z");
    EXPECT_EQ(Utc_Time(1714564800123), "2024-05-01T12:00:00.123Z");
}

} // namespace
} // namespace orvelo_tool
