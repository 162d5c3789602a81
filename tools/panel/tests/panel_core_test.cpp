// The panel's request checks and live frames.
#include "checks.h"
#include "live_frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <numeric>
#include <random>
#include <vector>

namespace {

using namespace orvelo_panel;

TEST(Panel_Checks, Record_Names) {
    struct Case {
        const char *name;
        bool allowed;
    };
    const Case cases[] = {
        {"run.csv", true},
        {"run 2.raw16", true},
        {"a", true},
        {"..", false},
        {".", false},
        {"../run.csv", false},
        {"sub/run.csv", false},
        {"sub\\run.csv", false},
        {"/etc/passwd", false},
        {"\\run.csv", false},
        {"C:run.csv", false},
        {"C:\\run.csv", false},
        {"run.csv:ads", false},
        {"run.csv::$DATA", false},
        {"\\\\.\\PhysicalDrive0", false},
        {"\\\\?\\C:\\x", false},
        {"CON", false},
        {"con.csv", false},
        {"NUL", false},
        {"nul .txt", false},
        {"AUX.raw16", false},
        {"PRN", false},
        {"COM1", false},
        {"lpt9.csv", false},
        {"COM\xc2\xb9", false},
        {"CONIN$", false},
        {"conout$.csv", false},
        {"COM10", true},
        {"console.csv", true},
        {"run.", false},
        {"run ", false},
        {"a<b", false},
        {"a|b", false},
        {"a?b", false},
        {"a*b", false},
        {"a\"b", false},
        {"a\tb", false},
        {"", false},
        {"nully.csv", true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Record_Name_Problem(c.name).empty(), c.allowed) << c.name;
    EXPECT_FALSE(Record_Name_Problem(std::string(201, 'a')).empty());
    EXPECT_FALSE(Record_Name_Problem(std::string("a\0b", 3)).empty());
}

TEST(Panel_Checks, Host_Origin_Token_Cookie) {
    EXPECT_TRUE(Host_Allowed("127.0.0.1:8470", "127.0.0.1", 8470));
    EXPECT_FALSE(Host_Allowed("127.0.0.1", "127.0.0.1", 8470));
    EXPECT_FALSE(Host_Allowed("localhost:8470", "127.0.0.1", 8470));
    EXPECT_FALSE(Host_Allowed("evil.example:8470", "127.0.0.1", 8470));
    EXPECT_FALSE(Host_Allowed("127.0.0.1:8471", "127.0.0.1", 8470));
    EXPECT_FALSE(Host_Allowed("", "127.0.0.1", 8470));
    EXPECT_TRUE(Origin_Allowed("http://127.0.0.1:8470", "127.0.0.1", 8470));
    EXPECT_FALSE(Origin_Allowed("http://evil.example", "127.0.0.1", 8470));
    EXPECT_FALSE(Origin_Allowed("null", "127.0.0.1", 8470));
    EXPECT_FALSE(Origin_Allowed("https://127.0.0.1:8470", "127.0.0.1", 8470));

    EXPECT_TRUE(Same_Token("abc", "abc"));
    EXPECT_FALSE(Same_Token("abd", "abc"));
    EXPECT_FALSE(Same_Token("ab", "abc"));
    EXPECT_FALSE(Same_Token("", ""));

    EXPECT_EQ(Cookie_Value("a=1; orvelo_panel_8470=tok; b=2", "orvelo_panel_8470"), "tok");
    EXPECT_EQ(Cookie_Value("xorvelo_panel_8470=tok", "orvelo_panel_8470"), "");
    EXPECT_EQ(Cookie_Value("orvelo_panel_8471=tok", "orvelo_panel_8470"), "");
    EXPECT_EQ(Query_Value("/?token=abc&x=1", "token"), "abc");
    EXPECT_EQ(Query_Value("/?xtoken=abc", "token"), "");
    EXPECT_EQ(Query_Value("/live?board=3", "board"), "3");
    EXPECT_EQ(Query_Value("/", "token"), "");
}

// Each case: a body, the status it is refused with (0: taken).
TEST(Panel_Body_Checks, Shapes_Types_And_Ranges) {
    using nlohmann::json;
    struct Case {
        const char *body;
        int status;
    };
    const Case cases[] = {
        {R"({"value": 0})", 0},
        {R"({"value": 255})", 0},
        {R"({"value": 256})", 422},
        {R"({"value": -1})", 422},
        {R"({"value": 18446744073709551615})", 422},
        {R"({"value": -9223372036854775808})", 422},
        {R"({"value": 1.5})", 400},
        {R"({"value": "1"})", 400},
        {R"({"value": true})", 400},
        {R"({"value": null})", 400},
        {R"({})", 400},
        {R"({"value": 1, "other": 2})", 400},
        {R"([1])", 400},
        {R"(1)", 400},
    };
    for (const Case &c : cases) {
        json body = json::parse(c.body);
        int status = 0;
        try {
            Only_Fields(body, {"value"});
            Required_Integer(body, "value", 0, 255);
        } catch (const Refused &refused) {
            status = refused.status;
            EXPECT_FALSE(refused.message.empty());
        }
        EXPECT_EQ(status, c.status) << c.body;
    }
    EXPECT_FALSE(Optional_Integer(json::object(), "word", 1, 8));
    EXPECT_EQ(Optional_Integer(json{{"word", 8}}, "word", 1, 8), 8);
}

TEST(Panel_Body_Checks, Lists_Of_Numbers) {
    using nlohmann::json;
    struct Case {
        json value;
        int status;
    };
    const Case cases[] = {
        {json::array({1}), 0},
        {json::array({1, 2, 3}), 0},
        {json::array(), 400},
        {json::array({1, 2, 3, 4}), 400},
        {json::array({1, "2"}), 400},
        {json::array({1, 99}), 422},
        {json(3), 400},
        {json::object(), 400},
    };
    for (const Case &c : cases) {
        int status = 0;
        try {
            EXPECT_EQ(Integers(c.value, "entries", 1, 3, 0, 10).size(), c.value.size());
        } catch (const Refused &refused) {
            status = refused.status;
        }
        EXPECT_EQ(status, c.status) << c.value.dump();
    }
}

// The frame as the page reads it.
struct Frame {
    std::uint32_t head[8];
    double firstRow;
    std::vector<int> mins, maxes;
    std::vector<double> means, x;
    std::vector<std::vector<int>> y;
};

Frame Read(const std::string &bytes) {
    Frame f{};
    std::memcpy(f.head, bytes.data(), sizeof f.head);
    std::memcpy(&f.firstRow, bytes.data() + 32, 8);
    std::size_t at = kFrameHeaderBytes;
    const std::uint32_t traces = f.head[3], points = f.head[4];
    for (std::uint32_t t = 0; t < traces; ++t, at += 16) {
        int mm[2];
        double mean;
        std::memcpy(mm, bytes.data() + at, 8);
        std::memcpy(&mean, bytes.data() + at + 8, 8);
        f.mins.push_back(mm[0]);
        f.maxes.push_back(mm[1]);
        f.means.push_back(mean);
    }
    f.x.resize(points);
    std::memcpy(f.x.data(), bytes.data() + at, 8 * points);
    at += 8 * points;
    for (std::uint32_t t = 0; t < traces; ++t, at += 4 * points) {
        f.y.emplace_back(points);
        std::memcpy(f.y.back().data(), bytes.data() + at, 4 * points);
    }
    EXPECT_EQ(at, bytes.size());
    return f;
}

TEST(Live_Frame, Small_Blocks_Are_Sent_Whole_As_Columns) {
    std::vector<int> block(24);
    std::iota(block.begin(), block.end(), 100);
    std::string bytes;
    // 8 samples fetched before: rows 2 to 7 of three columns.
    Make_Frame(5, block.data(), block.size(), 8 * 3, 3, 1000, 1.5, 2.5, bytes);
    Frame f = Read(bytes);
    EXPECT_EQ(f.head[0], kFrameMagic);
    EXPECT_EQ(f.head[2], 5u);
    EXPECT_EQ(f.head[4], 8u);
    EXPECT_EQ(f.head[5], 0u);
    EXPECT_EQ(f.firstRow, 8);
    for (int t = 0; t < 3; ++t)
        for (int r = 0; r < 8; ++r) {
            EXPECT_EQ(f.y[t][r], 100 + 3 * r + t);
            EXPECT_EQ(f.x[r], 8 + r);
        }
    EXPECT_EQ(f.mins[1], 101);
    EXPECT_EQ(f.maxes[1], 122);
    EXPECT_DOUBLE_EQ(f.means[1], (101 + 122) / 2.0);
}

TEST(Live_Frame, Reduction_Keeps_Every_Spike_And_The_Exact_Statistics) {
    const int traces = 4, buckets = 100;
    std::vector<int> block(65536);
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<int>(i % 4) * 1000;
    block[4 * 12345 + 2] = 99999; // one sample of trace 2
    block[4 * 777 + 1] = -5;      // one of trace 1
    std::string bytes;
    Make_Frame(0, block.data(), block.size(), 0, traces, buckets, 0, 0, bytes);
    Frame f = Read(bytes);
    EXPECT_EQ(f.head[4], 2u * buckets);
    EXPECT_EQ(f.head[5], 1u);
    EXPECT_EQ(*std::max_element(f.y[2].begin(), f.y[2].end()), 99999);
    EXPECT_EQ(*std::min_element(f.y[1].begin(), f.y[1].end()), -5);
    EXPECT_EQ(f.maxes[2], 99999);
    EXPECT_EQ(f.mins[1], -5);
    EXPECT_EQ(f.mins[3], 3000);
    EXPECT_DOUBLE_EQ(f.means[2], (2000.0 * 16383 + 99999) / 16384);
    // x rises and spans the block's rows.
    EXPECT_EQ(f.x.front(), 0);
    EXPECT_EQ(f.x.back(), 16383);
    EXPECT_TRUE(std::is_sorted(f.x.begin(), f.x.end()));
}

// What a trace should show, by a plain loop over its samples in the order
// they came: every sample in its row, or per bucket of rows the smallest and
// largest in the order they first came. Rows a trace does not reach in the
// block are left out (nullopt) where they are not reduced.
std::vector<std::vector<std::optional<int>>>
Plain_Points(const std::vector<int> &block, std::int64_t first, int traces, int buckets) {
    const auto n = static_cast<std::int64_t>(block.size());
    const std::int64_t firstRow = first / traces, rows = (first + n - 1) / traces - firstRow + 1;
    std::vector<std::vector<std::pair<std::int64_t, int>>> byTrace(traces); // (row, value)
    for (std::int64_t i = 0; i < n; ++i)
        byTrace[(first + i) % traces].push_back({(first + i) / traces - firstRow, block[i]});
    std::vector<std::vector<std::optional<int>>> out(traces);
    for (int t = 0; t < traces; ++t) {
        if (rows <= 2 * buckets) {
            out[t].assign(rows, std::nullopt);
            for (auto [row, v] : byTrace[t])
                out[t][row] = v;
            continue;
        }
        std::vector<std::vector<int>> bucket(buckets);
        for (auto [row, v] : byTrace[t])
            bucket[row * buckets / rows].push_back(v);
        for (const std::vector<int> &b : bucket) {
            // min_element and max_element give the first of equal values.
            auto low = std::min_element(b.begin(), b.end()),
                 high = std::max_element(b.begin(), b.end());
            if (low == b.end()) {
                out[t].insert(out[t].end(), 2, std::nullopt);
                continue;
            }
            out[t].push_back(low <= high ? *low : *high);
            out[t].push_back(low <= high ? *high : *low);
        }
    }
    return out;
}

// The reduction against the plain loop, for random blocks and the blocks
// where a bucket's first or last sample is its extreme.
TEST(Live_Frame, Every_Point_Is_What_A_Plain_Loop_Finds) {
    struct Case {
        const char *what;
        int traces, buckets;
        std::int64_t first;
        std::size_t count;
        int spikeEvery; // 0: random values; N: a spike at each N-th sample's start and end
    };
    const Case cases[] = {
        {"one sample a row, not reduced", 1, 50, 0, 100, 0},
        {"one past not reduced", 1, 50, 0, 101, 0},
        {"one bucket", 1, 1, 0, 3, 0},
        {"one bucket of four traces, a partial first row", 4, 1, 7, 11, 0},
        {"one sample of two traces in the last bucket", 3, 50, 0, 301, 0},
        {"a spike at every bucket's first and last sample", 1, 100, 0, 1000, 10},
        {"the same over four traces", 4, 100, 0, 4000, 40},
        {"a block as fetched", 4, 1000, 65536 * 3, 65536, 0},
    };
    std::mt19937 random(31);
    auto check = [](const Case &c, const std::vector<int> &block) {
        std::string bytes;
        Make_Frame(0, block.data(), block.size(), c.first, c.traces, c.buckets, 0, 0, bytes);
        Frame f = Read(bytes);
        auto want = Plain_Points(block, c.first, c.traces, c.buckets);
        ASSERT_EQ(f.y.size(), want.size());
        for (int t = 0; t < c.traces; ++t) {
            std::vector<int> own;
            for (std::size_t i = 0; i < block.size(); ++i)
                if ((c.first + static_cast<std::int64_t>(i)) % c.traces == t)
                    own.push_back(block[i]);
            if (!own.empty()) {
                EXPECT_EQ(f.mins[t], *std::min_element(own.begin(), own.end())) << "trace " << t;
                EXPECT_EQ(f.maxes[t], *std::max_element(own.begin(), own.end())) << "trace " << t;
            }
            ASSERT_EQ(f.y[t].size(), want[t].size()) << "trace " << t;
            for (std::size_t p = 0; p < want[t].size(); ++p)
                if (want[t][p]) {
                    ASSERT_EQ(f.y[t][p], *want[t][p]) << "trace " << t << ", point " << p;
                }
        }
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<int> block(c.count);
        if (c.spikeEvery) {
            // Runs of equal values: each begins with a high spike and ends
            // with a low one, on every trace.
            for (std::size_t i = 0; i < c.count; ++i) {
                int at = static_cast<int>(i) % c.spikeEvery;
                block[i] = at < c.traces ? 9000 : at >= c.spikeEvery - c.traces ? -9000 : 5;
            }
            check(c, block);
            // And the other way round.
            for (int &v : block)
                v = -v;
            check(c, block);
        } else {
            for (int round = 0; round < 20; ++round) {
                std::uniform_int_distribution<int> value(round % 2 ? -3 : 0, round % 2 ? 3 : 65535);
                for (int &v : block)
                    v = value(random);
                check(c, block);
            }
        }
    }
    // Random shapes too: any count, offset, traces and buckets.
    for (int round = 0; round < 300; ++round) {
        Case c{"random",
               1 + static_cast<int>(random() % 8),
               1 + static_cast<int>(random() % 60),
               static_cast<std::int64_t>(random() % 1000),
               1 + random() % 3000,
               0};
        SCOPED_TRACE("traces " + std::to_string(c.traces) + ", buckets " +
                     std::to_string(c.buckets) + ", first " + std::to_string(c.first) + ", count " +
                     std::to_string(c.count));
        std::vector<int> block(c.count);
        std::uniform_int_distribution<int> value(-100, 100);
        for (int &v : block)
            v = value(random);
        check(c, block);
    }
}

TEST(Live_Source, Keeps_The_Newest_Block_While_Viewed) {
    Live_Source source;
    std::vector<int> got;
    std::int64_t first = -1;
    double at = 0;
    int a[] = {1, 2, 3}, b[] = {4, 5}, c[] = {6};
    source.Offer(a, 3, 0, 10);
    EXPECT_FALSE(source.Take(got, first, at)) << "copied with nobody viewing";
    source.Viewed(true);
    source.Offer(a, 3, 0, 10);
    source.Offer(b, 2, 3, 11);
    ASSERT_TRUE(source.Take(got, first, at));
    EXPECT_EQ(got, (std::vector<int>{4, 5}));
    EXPECT_EQ(first, 3);
    EXPECT_EQ(at, 11);
    EXPECT_FALSE(source.Take(got, first, at)) << "taken twice";
    source.Offer(c, 1, 5, 12);
    ASSERT_TRUE(source.Take(got, first, at));
    EXPECT_EQ(got, (std::vector<int>{6}));
}

} // namespace
