// The portable parts of orvelo.exe: output formats, the writer thread, the
// argument checks and the lines that explain a failed call.
#include "arguments.h"
#include "block_writer.h"
#include "results.h"
#include "sample_format.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <numeric>
#include <string>
#include <vector>

namespace orvelo_tool {
namespace {

std::string Text(const std::vector<char> &bytes) {
    return std::string(bytes.begin(), bytes.end());
}

std::string Formatted(Format format, int columns, const std::vector<std::vector<int>> &blocks) {
    Sample_Formatter formatter(format, columns);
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
    EXPECT_EQ(Formatted(Format::csv, 3, {{1, 2}, {3, 4, 5, 6, 7}}),
              "sample1,sample2,sample3\n1,2,3\n4,5,6\n7\n");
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

TEST(SampleFormat, BinaryFormatsAreLittleEndianWithoutHeader) {
    EXPECT_EQ(Formatted(Format::raw16, 4, {{0x1234, 0xFFFF}, {0}}),
              std::string("\x34\x12\xFF\xFF\x00\x00", 6));
    EXPECT_EQ(Formatted(Format::int32, 4, {{0x1234, 0xFFFF}}),
              std::string("\x34\x12\x00\x00\xFF\xFF\x00\x00", 8));
}

TEST(SampleFormat, FormatsAreNamedAsOnTheCommandLine) {
    EXPECT_EQ(Format_Named("csv"), Format::csv);
    EXPECT_EQ(Format_Named("raw16"), Format::raw16);
    EXPECT_EQ(Format_Named("int32"), Format::int32);
    EXPECT_EQ(Format_Named("CSV"), std::nullopt);
}

// The writer's file, read back after it finished.
std::string Written(std::FILE *file) {
    std::rewind(file);
    std::string text;
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;)
        text.append(chunk, n);
    return text;
}

TEST(BlockWriter, WritesEveryBlockInOrderThroughAFewBuffers) {
    std::FILE *file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    std::vector<std::vector<int>> blocks;
    {
        Block_Writer writer(file, Sample_Formatter(Format::csv, 3), 2, 1000);
        for (int b = 0; b < 200; ++b) {
            int *block = writer.Take();
            std::size_t count = 1 + b * 37 % 1000;
            blocks.emplace_back();
            for (std::size_t i = 0; i < count; ++i)
                blocks.back().push_back(block[i] = static_cast<int>((b * 1000 + i) % 65536));
            writer.Submit(block, count);
        }
        int *unused = writer.Take();
        writer.Discard(unused);
        EXPECT_TRUE(writer.Finish());
    }
    EXPECT_EQ(Written(file), Formatted(Format::csv, 3, blocks));
    std::fclose(file);
}

TEST(BlockWriter, AFailedWriteIsReportedAndNeverStallsTheFetchingSide) {
    std::FILE *full = std::fopen("/dev/full", "wb");
    if (!full) GTEST_SKIP() << "no /dev/full";
    std::setvbuf(full, nullptr, _IONBF, 0);
    Block_Writer writer(full, Sample_Formatter(Format::int32, 1), 2, 16);
    for (int b = 0; b < 50; ++b) {
        int *block = writer.Take(); // would wait forever if failed blocks were not freed
        writer.Submit(block, 16);
    }
    EXPECT_FALSE(writer.Finish());
    EXPECT_TRUE(writer.Failed());
    EXPECT_EQ(writer.Error(), ENOSPC);
    std::fclose(full);
}

TEST(Arguments, NumbersAreDecimalOrHexadecimal) {
    struct {
        const char *text;
        std::optional<std::int64_t> value;
    } cases[] = {
        {"0", 0},
        {"65536", 65536},
        {"-1", -1},
        {"0x1F", 31},
        {"0XfF", 255},
        {"010", 10},
        {"", std::nullopt},
        {"0x", std::nullopt},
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

TEST(Arguments, ListsAreNumbersBetweenCommas) {
    EXPECT_EQ(Parse_Number_List("1000,0x10,1,0"), (std::vector<std::int64_t>{1000, 16, 1, 0}));
    EXPECT_EQ(Parse_Number_List("7"), (std::vector<std::int64_t>{7}));
    for (const char *bad : {"", "1,", ",1", "1,,2", "1;2"})
        EXPECT_EQ(Parse_Number_List(bad), std::nullopt) << bad;
}

TEST(Arguments, ChecksNameTheValidValuesAndWhatTakesThem) {
    Valid_Values range{"--range", 0, 3, "Orvelo_Set_Range"};
    EXPECT_EQ(Check(range, 0), "");
    EXPECT_EQ(Check(range, 3), "");
    EXPECT_EQ(Check(range, 4), "--range 4 is outside 0-3 (Orvelo_Set_Range)");
    EXPECT_EQ(Check(range, -1), "--range -1 is outside 0-3 (Orvelo_Set_Range)");
    Valid_Values samples{"--samples", 1, std::numeric_limits<std::int64_t>::max(), nullptr};
    EXPECT_EQ(Check(samples, 1LL << 40), "");
    EXPECT_EQ(Check(samples, 0), "--samples 0 is below 1");
}

TEST(Results, EachFailureIsOneLineWithItsOwnExitStatus) {
    EXPECT_EQ(Failure_Line(3, "Orvelo_Device_Open", 6),
              "board 3: Orvelo_Device_Open gave 6: no attached board reports this board ID");
    EXPECT_EQ(Failure_Line(0, "Orvelo_Get_Datas", 2),
              "board 0: Orvelo_Get_Datas gave 2: the request could not be sent, or the response "
              "could not be read or came back short");
    // These take nothing from the response: a short one is no failure.
    EXPECT_EQ(Failure_Line(1, "Orvelo_Stop_Adc", 2),
              "board 1: Orvelo_Stop_Adc gave 2: the request could not be sent, or the response "
              "could not be read");
    EXPECT_EQ(Failure_Line(2, "Orvelo_Start_Adc", 3),
              "board 2: Orvelo_Start_Adc gave 3: the board refused the command");
    EXPECT_EQ(Exit_Status_For("Orvelo_Device_Open", 2), 12);
    EXPECT_EQ(Exit_Status_For("Orvelo_Device_Open", 6), 16);
    EXPECT_EQ(Exit_Status_For("Orvelo_Get_Datas", 2), 22);
    EXPECT_EQ(Exit_Status_For("Orvelo_Start_Adc", 3), 23);
}

} // namespace
} // namespace orvelo_tool
