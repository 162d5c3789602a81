// The panel's request checks and live frames.
#include "checks.h"
#include "live_frame.h"
#include "results.h"
#include "scanner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <numeric>
#include <random>
#include <vector>

namespace {

using namespace orvelo_panel;

// A name must be one plain file name, with no folder, drive or stream. Windows also takes device
// names with an extension or a trailing space before it, so "con.csv" and "nul .txt" are refused;
// the \xc2\xb9 case is COM with a superscript one, which counts as a port too. "COM10",
// "console.csv" and "nully.csv" guard the other side: a name that merely begins like a device is
// allowed.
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
    // Record_Name_Problem has no separate verdict: an empty text means the name is allowed.
    for (const Case &c : cases)
        EXPECT_EQ(Record_Name_Problem(c.name).empty(), c.allowed) << c.name;
    EXPECT_FALSE(Record_Name_Problem(std::string(201, 'a')).empty());
    // The length 3 is given because a zero byte ends a C string; without it the test would pass
    // "a", which is allowed.
    EXPECT_FALSE(Record_Name_Problem(std::string("a\0b", 3)).empty());
}

// The last dot decides the extension, so "a.b.raw16" is kept and "run.csv.bak" is refused for csv.
// Case is ignored in the comparison but kept in the result. A leading dot does not start an
// extension: ".hidden" is given one.
TEST(Panel_Checks, Record_Name_Gets_The_Formats_Extension_Or_Is_Refused) {
    struct Case {
        const char *name, *format, *want; // want "": refused
    };
    const Case cases[] = {
        {"run", "csv", "run.csv"},
        {"run", "npy", "run.npy"},
        {"run.csv", "csv", "run.csv"},
        {"RUN.CSV", "csv", "RUN.CSV"},
        {"x.npy", "npy", "x.npy"},
        {"a.b.raw16", "raw16", "a.b.raw16"},
        {".hidden", "int32", ".hidden.int32"},
        {"x.npy", "csv", ""},
        {"run.csv", "raw16", ""},
        {"run.txt", "csv", ""},
        {"run.csv.bak", "csv", ""},
        {"x.raw16", "int32", ""},
    };
    for (const Case &c : cases) {
        std::string problem;
        EXPECT_EQ(Record_Name_For(c.name, c.format, problem), c.want) << c.name << " " << c.format;
        // *c.want is the first character of the wanted name, 0 for the refused cases. So a problem
        // text must come exactly when no name does.
        EXPECT_EQ(problem.empty(), *c.want != 0) << c.name << " " << c.format;
    }
    std::string problem;
    Record_Name_For("x.npy", "csv", problem);
    EXPECT_EQ(problem,
              "x.npy: a csv recording's name ends in .csv (or has no extension, and gets it)");
}

// What the page says when boards do not open: orvelo list's own lines.
TEST(Panel_Scan, Problems_Are_Said_As_List_Says_Them) {
    struct Case {
        const char *name;
        short rest; // every board's result but those in `results`
        std::vector<std::pair<int, short>> results;
        std::vector<std::string> lines;
    };
    // One code at all 16 IDs is a fault of the whole and becomes a single line, "boards 0-15".
    // Once any ID gave something else, the 6 at the others just means no board there and is not
    // said: with board 1 open and board 9 failing, one line is left, for board 9.
    const Case cases[] = {
        {"no driver",
         2,
         {},
         {"boards 0-15: Orvelo_Device_Open gave 2: the kernel driver (WinDriver) was not there "
          "when ORVELO.dll was loaded, or cannot be opened"}},
        {"no board",
         6,
         {},
         {"boards 0-15: Orvelo_Device_Open gave 6: no board of the model is attached, or none "
          "reports a board ID 0-15"}},
        {"more than 16",
         4,
         {},
         {"boards 0-15: Orvelo_Device_Open gave 4: the driver reports more than 16 boards of the "
          "model"}},
        {"one found but failed",
         6,
         {{3, 5}},
         {"board 3: Orvelo_Device_Open gave 5: the board was found but opening it failed"}},
        {"one opened", 6, {{1, 0}}, {}},
        {"one opened, one failed",
         6,
         {{1, 0}, {9, 5}},
         {"board 9: Orvelo_Device_Open gave 5: the board was found but opening it failed"}},
    };
    for (const Case &c : cases) {
        short results[16];
        // Filled with the common result first, then single boards are overwritten; the other order
        // would wipe the exceptions.
        std::fill(std::begin(results), std::end(results), c.rest);
        for (const auto &r : c.results)
            results[r.first] = r.second;
        auto problems = orvelo_tool::Scan_Problems(results);
        std::vector<std::string> lines;
        for (const auto &p : problems)
            lines.push_back(p.line);
        EXPECT_EQ(lines, c.lines) << c.name;
        if (!problems.empty()) {
            // 5 is the one failure code that the cases give to a single board, so it is the
            // expected result wherever there are exceptions.
            EXPECT_EQ(problems.front().result, c.results.empty() ? c.rest : 5) << c.name;
        }
    }
    // 2 to 6 are the failures this test wants a remedy for; an empty one would leave the scan's
    // error event with nothing after its semicolon.
    for (int r = 2; r <= 6; ++r)
        EXPECT_STRNE(orvelo_tool::Open_Remedy(r), "") << r;
}

TEST(Panel_Checks, Host_And_Origin) {
    struct Case {
        const char *header, *listen;
        bool allowed;
    };
    const Case hosts[] = {
        {"127.0.0.1:8470", "127.0.0.1", true},
        {"LOCALHOST:8470", "127.0.0.1", true},
        {"localhost:8470", "127.0.0.2", true},
        {"[::1]:8470", "::1", true},
        {"localhost:8470", "::1", true},
        {"10.1.2.3:8470", "10.1.2.3", true},
        // A page of another site that a DNS answer points at us sends its
        // own name; localhost is only ours when we listen on loopback.
        {"localhost:8470", "10.1.2.3", false},
        {"evil.example:8470", "127.0.0.1", false},
        {"127.0.0.1", "127.0.0.1", false},
        {"127.0.0.1:8471", "127.0.0.1", false},
        {"127.0.0.1:84700", "127.0.0.1", false},
        {"127.0.0.1:8470.evil.example", "127.0.0.1", false},
        {"localhost", "127.0.0.1", false},
        {"localhost.:8470", "127.0.0.1", false},
        {"::1:8470", "::1", false},
        {"[::1]:8470", "127.0.0.1", false},
        {"127.0.0.1:8470", "::1", false},
        {"", "127.0.0.1", false},
        {"\xff:8470", "127.0.0.1", false},
    };
    for (const Case &c : hosts) {
        EXPECT_EQ(Host_Allowed(c.header, c.listen, 8470), c.allowed) << c.header << " " << c.listen;
        EXPECT_EQ(Origin_Allowed(std::string("http://") + c.header, c.listen, 8470), c.allowed)
            << c.header << " " << c.listen;
    }
    // An Origin is scheme, host and port with nothing after, so the trailing slash is refused too.
    // Browsers send "null" for a page without an origin of its own, such as a sandboxed frame. The
    // empty text is refused here as well, which is why the router tests for a missing Origin
    // itself before it asks about an API request.
    for (const char *origin : {"https://127.0.0.1:8470", "null", "", "http://127.0.0.1:8470/",
                               "127.0.0.1:8470", "http://evil.example"})
        EXPECT_FALSE(Origin_Allowed(origin, "127.0.0.1", 8470)) << origin;
    EXPECT_EQ(Url_Host("::1"), "[::1]");
    EXPECT_EQ(Url_Host("127.0.0.1"), "127.0.0.1");
}

TEST(Panel_Checks, Token_And_Live_Protocols) {
    // 48 hex digits, the length the server makes. It begins with 0 and ends with f, so the two
    // changes below really alter it.
    const std::string token = "0123456789abcdef0123456789abcdef0123456789abcdef";
    EXPECT_TRUE(Same_Token(token, token));
    std::string last = token, first = token;
    last.back() = '0';
    first.front() = 'f';
    // One character wrong at either end, one missing at either end, one too many, and none: a
    // comparison that skips an end or stops at the shorter length fails here.
    for (const std::string &given :
         {last, first, token.substr(1), token.substr(0, 47), token + "0", std::string()})
        EXPECT_FALSE(Same_Token(given, token)) << given;
    // Two equal texts, yet refused: a token that was not set must not match a request that sends
    // none.
    EXPECT_FALSE(Same_Token("", ""));

    // A browser's script cannot add headers to a WebSocket request, so the token travels as a
    // second offered protocol beside "orvelo". Order and the space after the comma do not matter.
    EXPECT_TRUE(Live_Protocols_Allowed("orvelo, " + token, token));
    EXPECT_TRUE(Live_Protocols_Allowed(token + ",orvelo", token));
    // Both entries are needed: neither "orvelo" nor the token is enough alone. "orvelo" joined to
    // the token without a comma is one unknown protocol.
    for (const std::string &offered :
         {std::string("orvelo"), token, "orvelo, " + last, "orvelo, " + token.substr(0, 47),
          "orvelo" + token, "orvelo, " + token + "0", std::string()})
        EXPECT_FALSE(Live_Protocols_Allowed(offered, token)) << offered;
    EXPECT_FALSE(Live_Protocols_Allowed("orvelo, ", ""));

    // The key must match whole, so "xtoken" does not answer for "token"; a missing key gives an
    // empty text, not an error.
    EXPECT_EQ(Query_Value("/?token=abc&x=1", "token"), "abc");
    EXPECT_EQ(Query_Value("/?xtoken=abc", "token"), "");
    EXPECT_EQ(Query_Value("/live?board=3", "board"), "3");
    EXPECT_EQ(Query_Value("/", "token"), "");
}

// Text from a request may hold any byte; the answer is still made.
TEST(Panel_Answers, Any_Byte_Makes_Valid_Json_And_Html) {
    std::string bytes;
    for (int c = 0; c < 256; ++c)
        bytes += static_cast<char>(c);
    // Besides all 256 byte values in a row: a byte that UTF-8 does not use, a first byte without
    // its second, an encoded surrogate, and a zero byte. The surrogate's literal is split before
    // "b", since the compiler would otherwise read the b as another digit of \x80.
    for (const std::string &text : {bytes, std::string("\xff"), std::string("\xc3"),
                                    std::string("a\xed\xa0\x80"
                                                "b"),
                                    std::string("\0", 1)}) {
        std::string json;
        // The JSON library's plain dump() throws on text that is not UTF-8, so Json_Text has to
        // deal with such bytes before or while writing.
        ASSERT_NO_THROW(json = Json_Text(nlohmann::json{{"error", "Host '" + text + "'"}}));
        EXPECT_TRUE(nlohmann::json::accept(json)) << json;
        std::string page;
        ASSERT_NO_THROW(page = Refusal_Page(421, text));
        // Here that strictness of dump() is the test itself: it throws if the page still holds a
        // bad byte.
        EXPECT_NO_THROW((void)nlohmann::json(page).dump()); // valid UTF-8 throughout
    }
    std::string page = Refusal_Page(404, "<script>alert(1)</script> & \"x\"");
    // Looks for the raw tag as well as the escaped one below, since a page that held both would
    // still be open to markup from a request.
    EXPECT_EQ(page.find("<script>"), std::string::npos);
    EXPECT_NE(page.find("&lt;script&gt;alert(1)&lt;/script&gt; &amp; &quot;x&quot;"),
              std::string::npos);
    EXPECT_NE(page.find("404"), std::string::npos);
}

TEST(Panel_Framing, Ambiguous_Requests_Are_Refused) {
    struct Case {
        const char *name;
        Header_Fields fields;
        bool http11, refused;
    };
    // A request is refused when its host or the end of its body could be read in two ways. Field
    // names are compared without case, so "Host" and "host" are two Hosts. HTTP/1.0 may leave Host
    // out but not repeat it. The one encoding taken is "chunked" by itself, its case and outer
    // spaces ignored, and with no length beside it. Two equal lengths leave no doubt and pass; 0
    // and 5 do not.
    const Case cases[] = {
        {"one Host", {{"Host", "a"}}, true, false},
        {"one Host, HTTP/1.0", {{"Host", "a"}}, false, false},
        {"no Host, HTTP/1.0", {}, false, false},
        {"no Host", {}, true, true},
        {"two Hosts", {{"Host", "a"}, {"host", "a"}}, true, true},
        {"two Hosts, HTTP/1.0", {{"Host", "a"}, {"HOST", "b"}}, false, true},
        {"chunked", {{"Host", "a"}, {"Transfer-Encoding", "chunked"}}, true, false},
        {"Chunked", {{"Host", "a"}, {"transfer-encoding", " Chunked "}}, true, false},
        {"xchunked", {{"Host", "a"}, {"Transfer-Encoding", "xchunked"}}, true, true},
        {"chunked, gzip", {{"Host", "a"}, {"Transfer-Encoding", "chunked, gzip"}}, true, true},
        {"gzip, chunked", {{"Host", "a"}, {"Transfer-Encoding", "gzip, chunked"}}, true, true},
        {"chunked twice",
         {{"Host", "a"}, {"Transfer-Encoding", "chunked"}, {"Transfer-Encoding", "chunked"}},
         true,
         true},
        {"empty encoding", {{"Host", "a"}, {"Transfer-Encoding", ""}}, true, true},
        {"length and chunked",
         {{"Host", "a"}, {"Content-Length", "0"}, {"Transfer-Encoding", "chunked"}},
         true,
         true},
        {"xchunked and length",
         {{"Host", "a"}, {"Transfer-Encoding", "xchunked"}, {"Content-Length", "0"}},
         true,
         true},
        {"two lengths that differ",
         {{"Host", "a"}, {"Content-Length", "0"}, {"Content-Length", "5"}},
         true,
         true},
        {"two lengths alike",
         {{"Host", "a"}, {"Content-Length", "5"}, {"Content-Length", "5"}},
         true,
         false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(!Framing_Problem(c.fields, c.http11).empty(), c.refused) << c.name;
}

// Forty clients that trickle bytes, reconnecting when dropped, and a user
// who connects now and then: the user always gets a slot.
TEST(Panel_Connections, Tricklers_Give_Way_To_A_New_User) {
    // 32 in total and 16 an address, so forty clients of one address cannot all be held at once.
    Connection_Limits limits(32, 16);
    std::vector<std::uint64_t> tricklers(40); // 0: dropped, reconnects
    // Does a listener's part: Admit decides and names whom to drop, and the caller then removes
    // that one before adding the new connection.
    auto connect = [&](const std::string &address) -> std::uint64_t {
        auto decision = limits.Admit(address);
        if (!decision.admit) return 0;
        if (decision.evict) {
            limits.Remove(decision.evict);
            // Marks the dropped client as disconnected, so that the loop below lets it connect
            // again in a later pass.
            std::replace(tricklers.begin(), tricklers.end(), decision.evict, std::uint64_t(0));
        }
        return limits.Add(address, true);
    };
    // First the user shares the tricklers' address and must push one of them out; then the user
    // has another address, where the total of 32 leaves room beside their 16.
    for (const char *address : {"127.0.0.1", "10.0.0.9"}) {
        // In the first pass the 17th client pushes out the first, and so on to the 40th, which
        // pushes out the 24th. Clients 25 to 40 remain, and a user of the same address takes the
        // place of the 25th.
        for (int round = 0; round < 50; ++round) {
            for (auto &trickler : tricklers)
                if (!trickler) trickler = connect("127.0.0.1");
            // Each trickler's request never arrives whole; the user's does.
            std::uint64_t user = connect(address);
            ASSERT_NE(user, 0u) << address << ", round " << round;
            // The user's request is whole, so this connection no longer counts as waiting and
            // could not be chosen to give way.
            limits.Waiting(user, false);
            limits.Remove(user);
        }
    }
    // The user was removed at the end of each round, so what is counted here is the tricklers' own
    // share.
    EXPECT_LE(limits.Count(), 16u);
}

TEST(Panel_Connections, Shares_And_The_Total) {
    // One address has its share; the next one from it pushes out its own
    // oldest waiting connection, not another address's.
    Connection_Limits limits(4, 2);
    // The second argument says that the connection is still waiting for its request, which is what
    // lets it be pushed out. These two fill the share of "a".
    std::uint64_t a1 = limits.Add("a", true), a2 = limits.Add("a", true);
    auto decision = limits.Admit("a");
    EXPECT_TRUE(decision.admit);
    // Admit has only named a1 here. It stays counted until Remove, which is why a1 still takes up
    // a place further down.
    EXPECT_EQ(decision.evict, a1);
    limits.Waiting(a1, false);
    limits.Waiting(a2, false);
    // Every connection of "a" is being answered (or a live view): refused.
    EXPECT_FALSE(limits.Admit("a").admit);
    std::uint64_t b1 = limits.Add("b", true);
    // Three of four places are taken and "c" has none, so nobody has to go; 0 stands for no one.
    EXPECT_EQ(limits.Admit("c").evict, 0u);
    limits.Add("c", false);
    // The total is reached: the oldest waiting of any address gives way.
    decision = limits.Admit("d");
    EXPECT_TRUE(decision.admit);
    // All four places are taken, but a1, a2 and the connection of "c" are not waiting, which
    // leaves b1 to give way to another address.
    EXPECT_EQ(decision.evict, b1);
    limits.Waiting(b1, false);
    EXPECT_FALSE(limits.Admit("d").admit);
    limits.Remove(a1);
    // Removing a1 leaves three, so "d" gets in without pushing anyone out. Both fields are checked
    // because an evict of 0 alone does not say that the connection was admitted.
    EXPECT_EQ(limits.Admit("d").evict, 0u);
    EXPECT_TRUE(limits.Admit("d").admit);
}

TEST(Panel_Listen, Winsock_Errors_In_Words) {
    EXPECT_EQ(Listen_Problem(10048, "127.0.0.1", 8471, 8471),
              "cannot listen on 127.0.0.1:8471: the port is in use by another program");
    // The last two arguments are the first and last port tried: alike, they are said as one port;
    // 8470 and 8489 are the ends of the server's default range of 20.
    EXPECT_EQ(Listen_Problem(10048, "127.0.0.1", 8470, 8489),
              "cannot listen on 127.0.0.1:8470 to 8489: each of these ports is in use by another "
              "program");
    EXPECT_EQ(Listen_Problem(10049, "10.1.2.3", 8470, 8470),
              "--listen 10.1.2.3: not an address of this computer");
    EXPECT_EQ(Listen_Problem(10047, "::1", 8470, 8470), "--listen ::1: this computer has no IPv6");
    for (int code : {10013, 10050, 10051, 10055, 10024}) {
        std::string text = Listen_Problem(code, "::1", 8470, 8470);
        // rfind from position 0 asks whether the text begins so. The reason after the colon is
        // left open, but the address must be in brackets, as in a URL.
        EXPECT_EQ(text.rfind("cannot listen on [::1]:8470: ", 0), 0u) << code << " " << text;
    }
    // A code without words of its own gives an empty text, so the caller can tell that it has to
    // say something itself.
    EXPECT_EQ(Listen_Problem(12345, "127.0.0.1", 1, 1), "");
}

// Each case: a body, the status it is refused with (0: taken).
TEST(Panel_Body_Checks, Shapes_Types_And_Ranges) {
    using nlohmann::json;
    struct Case {
        const char *body;
        int status;
    };
    // 400 means the wrong shape or type, 422 an integer out of range. The two huge values must be
    // refused before any narrowing: -9223372036854775808 cut to 32 bits is 0, which would pass as
    // a good value. 18446744073709551615 fits only an unsigned 64-bit integer and becomes -1 as a
    // signed one.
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
            // Checked first, so that an unknown field is refused even when "value" itself is good,
            // as in the case with "other".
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
            // One to three numbers, each from 0 to 10. So four good numbers are refused with 400
            // for their count, while 99 in a list of the right length gets 422 for its range.
            EXPECT_EQ(Integers(c.value, "entries", 1, 3, 0, 10).size(), c.value.size());
        } catch (const Refused &refused) {
            status = refused.status;
        }
        EXPECT_EQ(status, c.status) << c.value.dump();
    }
}

// A record of several boards: what names the boards is checked whole before
// the rest, which goes on as one board's body without the rig's own fields.
TEST(Panel_Body_Checks, Boards_Of_A_Recording_Of_Several) {
    using nlohmann::json;
    std::string sixteen, seventeen, huge;
    for (int b = 0; b < 16; ++b)
        sixteen += (b ? "," : "") + std::to_string(b);
    // Board 0 twice, and one board too many. The case wants 400, the answer for a bad count, where
    // a duplicate gives 422: the count must be checked before the numbers.
    seventeen = sixteen + ",0";
    for (int b = 0; b < 5000; ++b)
        huge += (b ? "," : "") + std::to_string(b % 16);
    struct Case {
        std::string body;
        int status;
        std::vector<short> boards; // when taken
        bool allOrNothing;
    };
    // 32768 and 65536 do not fit a short, and 65536 cut to 16 bits would be board 0, so the range
    // has to be checked on the wide number. 1.0 is refused as a type although it is whole, because
    // JSON's parser holds it as a floating-point number. The order of the boards is kept as given.
    const Case cases[] = {
        {R"({"boards": [0, 1, 5], "file": "run.csv"})", 0, {0, 1, 5}, false},
        {R"({"boards": [15], "file": "r", "all_or_nothing": true})", 0, {15}, true},
        {R"({"boards": [)" + sixteen + R"(], "file": "r"})",
         0,
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
         false},
        {R"({"boards": [)" + seventeen + R"(], "file": "r"})", 400, {}, false},
        {R"({"boards": [)" + huge + R"(], "file": "r"})", 400, {}, false},
        {R"({"boards": [3, 1, 3], "file": "r"})", 422, {}, false},
        {R"({"boards": [16], "file": "r"})", 422, {}, false},
        {R"({"boards": [-1], "file": "r"})", 422, {}, false},
        {R"({"boards": [32768], "file": "r"})", 422, {}, false},
        {R"({"boards": [65536], "file": "r"})", 422, {}, false},
        {R"({"boards": [1.0], "file": "r"})", 400, {}, false},
        {R"({"boards": ["1"], "file": "r"})", 400, {}, false},
        {R"({"boards": [[1]], "file": "r"})", 400, {}, false},
        {R"({"boards": [null], "file": "r"})", 400, {}, false},
        {R"({"boards": [], "file": "r"})", 400, {}, false},
        {R"({"boards": 1, "file": "r"})", 400, {}, false},
        {R"({"boards": {"0": 1}, "file": "r"})", 400, {}, false},
        {R"({"file": "r"})", 400, {}, false},
        {R"({"boards": [0, 1]})", 400, {}, false},
        {R"({"boards": [0], "file": "r", "all_or_nothing": 1})", 400, {}, false},
        {R"({"boards": [0], "file": "r", "all_or_nothing": "true"})", 400, {}, false},
        {R"([{"boards": [0], "file": "r"}])", 400, {}, false},
    };
    for (const Case &c : cases) {
        json body = json::parse(c.body);
        int status = 0;
        try {
            Rig_Fields fields = Rig_Fields_From(body);
            EXPECT_EQ(fields.boards, c.boards) << c.body;
            EXPECT_EQ(fields.allOrNothing, c.allOrNothing) << c.body;
            // One board's own fields are left for its check, the rig's gone.
            EXPECT_FALSE(fields.recording.contains("boards"));
            EXPECT_FALSE(fields.recording.contains("all_or_nothing"));
            // What is left must still hold the file name, since it goes on to the check of a
            // single board's recording.
            EXPECT_EQ(fields.recording["file"], body["file"]);
        } catch (const Refused &refused) {
            status = refused.status;
            EXPECT_FALSE(refused.message.empty());
            // Says which field, never the whole body back.
            EXPECT_LT(refused.message.size(), 80u) << refused.message;
        }
        // Cut to 80 characters, or a failure of the case with 5000 boards would print its whole
        // body.
        EXPECT_EQ(status, c.status) << c.body.substr(0, 80);
    }
}

// A board that does not answer until it is let go: the scan leaves the
// serving thread free meanwhile, and a second scan waits on the first.
TEST(Panel_Scanner, Probes_Off_The_Serving_Thread) {
    std::mutex lock;
    std::condition_variable posted;
    std::deque<std::function<void()>> tasks; // what the serving thread (this one) runs
    std::promise<void> release;
    // Shared, so that it can be waited on more than once: it stays ready after the release, and
    // the probe of the later scan passes straight through.
    std::shared_future<void> released = release.get_future().share();
    const std::thread::id serving = std::this_thread::get_id();
    std::atomic<int> probes{0}, probesOnServing{0};
    // Declared after the lock, the queue and the counters its lambdas refer to, so it is destroyed
    // before them and joins its thread while they still exist.
    Scanner scanner(
        [&](const std::vector<short> &ids) {
            ++probes;
            probesOnServing += std::this_thread::get_id() == serving;
            // The limit is for a failing run: if Scan probed on the calling thread, the release
            // below would not be reached, and the test would hang instead of reporting the wrong
            // thread.
            released.wait_for(std::chrono::seconds(10));
            // Gives back the first ID asked for, which lets the answers show which scan's list was
            // probed.
            return std::vector<short>{ids.front()};
        },
        [&](std::function<void()> task) {
            std::lock_guard<std::mutex> hold(lock);
            tasks.push_back(std::move(task));
            posted.notify_all();
        });
    std::vector<std::vector<short>> answers;
    scanner.Scan({3, 4}, [&](const std::vector<short> &found) { answers.push_back(found); });
    scanner.Scan({5}, [&](const std::vector<short> &found) { answers.push_back(found); });
    // Reached while the probe is still held, which shows that both calls to Scan returned without
    // waiting for it.
    EXPECT_TRUE(answers.empty());
    release.set_value();
    std::function<void()> task;
    {
        std::unique_lock<std::mutex> hold(lock);
        ASSERT_TRUE(
            posted.wait_for(hold, std::chrono::seconds(10), [&] { return !tasks.empty(); }));
        // Moved out under the lock and run after it is let go, as a serving thread would, so that
        // a task could post another without locking itself out.
        task = std::move(tasks.front());
        tasks.pop_front();
    }
    task();
    EXPECT_EQ(probesOnServing, 0);
    EXPECT_EQ(probes, 1);
    // Both callers get {3}: the list {5} of the second scan was not probed, as it joined the scan
    // under way.
    EXPECT_EQ(answers, (std::vector<std::vector<short>>{{3}, {3}}));
    // Once answered, a new scan probes again.
    scanner.Scan({7}, [&](const std::vector<short> &found) { answers.push_back(found); });
    {
        std::unique_lock<std::mutex> hold(lock);
        ASSERT_TRUE(
            posted.wait_for(hold, std::chrono::seconds(10), [&] { return !tasks.empty(); }));
        task = std::move(tasks.front());
    }
    task();
    // One more probe, not two: the answered scan left nobody waiting, so the call with {7} started
    // a scan of its own.
    EXPECT_EQ(probes, 2);
    EXPECT_EQ(answers.back(), std::vector<short>{7});
}

// The frame as the page reads it.
struct Frame {
    // As the tests below read them: magic, version, Make_Frame's first argument, traces, points a
    // trace, 1 when reduced, a word not checked here, and 1 when the traces are named by pattern
    // entries.
    std::uint32_t head[8];
    double firstRow;
    std::vector<int> mins, maxes, entries;
    std::vector<double> means, x;
    std::vector<std::vector<int>> y;
};

// Walks the frame from front to back: eight 32-bit words, the first row as a double at byte 32, 16
// bytes of statistics a trace, the entries, x, then y trace by trace. It copies with memcpy
// because the bytes of a string are not promised to be aligned for int or double.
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
    f.entries.resize(traces);
    std::memcpy(f.entries.data(), bytes.data() + at, 4 * traces);
    // The entries are padded to a multiple of eight: three traces take 12 bytes and 4 of padding,
    // four take 16 and none.
    at += 4 * traces + 4 * (traces % 2);
    EXPECT_EQ(at % 8, 0u) << "x is read as float64 from here";
    f.x.resize(points);
    std::memcpy(f.x.data(), bytes.data() + at, 8 * points);
    at += 8 * points;
    for (std::uint32_t t = 0; t < traces; ++t, at += 4 * points) {
        f.y.emplace_back(points);
        std::memcpy(f.y.back().data(), bytes.data() + at, 4 * points);
    }
    // Nothing may be left over, so a wrong count or a stray field shows up here even when the
    // values read so far look right.
    EXPECT_EQ(at, bytes.size());
    return f;
}

TEST(Live_Frame, Small_Blocks_Are_Sent_Whole_As_Columns) {
    // 24 values from 100 to 123 over three traces make eight rows. The 24 samples before them are
    // eight rows too, so the block starts at row 8 and x runs from 8 to 15.
    std::vector<int> block(24);
    std::iota(block.begin(), block.end(), 100);
    std::string bytes;
    // 8 samples fetched before: rows 2 to 7 of three columns.
    Make_Frame(5, block.data(), block.size(), 8 * 3, Live_Layout{3, {}}, 1000, 1.5, 2.5, bytes);
    Frame f = Read(bytes);
    EXPECT_EQ(f.head[0], kFrameMagic);
    EXPECT_EQ(f.head[1], kFrameVersion);
    EXPECT_EQ(f.head[7], 0u) << "three columns without a pattern are not entries";
    EXPECT_EQ(f.head[2], 5u);
    EXPECT_EQ(f.head[4], 8u);
    // Eight rows are far below two points for each of the 1000 buckets, so the samples are sent as
    // they are.
    EXPECT_EQ(f.head[5], 0u);
    EXPECT_EQ(f.firstRow, 8);
    for (int t = 0; t < 3; ++t)
        for (int r = 0; r < 8; ++r) {
            EXPECT_EQ(f.y[t][r], 100 + 3 * r + t);
            EXPECT_EQ(f.x[r], 8 + r);
        }
    EXPECT_EQ(f.mins[1], 101);
    EXPECT_EQ(f.maxes[1], 122);
    // Trace 1 holds 101, 104 and so on to 122. For evenly spaced values the mean is that of the
    // two ends, 111.5.
    EXPECT_DOUBLE_EQ(f.means[1], (101 + 122) / 2.0);
}

TEST(Live_Frame, Reduction_Keeps_Every_Spike_And_The_Exact_Statistics) {
    const int traces = 4, buckets = 100;
    std::vector<int> block(65536);
    // Each trace is a flat line, trace t at 1000 * t, so that the two odd samples set below stand
    // out.
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<int>(i % 4) * 1000;
    // Row 12345 of trace 2, single samples among 16384 rows: taking one row in every so many would
    // very likely miss both this and the next one.
    block[4 * 12345 + 2] = 99999; // one sample of trace 2
    block[4 * 777 + 1] = -5;      // one of trace 1
    std::string bytes;
    Make_Frame(0, block.data(), block.size(), 0, Live_Layout{traces, {3, 5, 7, 0}}, buckets, 0, 0,
               bytes);
    Frame f = Read(bytes);
    // Two points a bucket, its smallest and its largest, so 100 buckets give 200 points.
    EXPECT_EQ(f.head[4], 2u * buckets);
    EXPECT_EQ(f.head[5], 1u);
    EXPECT_EQ(f.head[7], 1u);
    EXPECT_EQ(f.entries, (std::vector<int>{3, 5, 7, 0}));
    EXPECT_EQ(*std::max_element(f.y[2].begin(), f.y[2].end()), 99999);
    EXPECT_EQ(*std::min_element(f.y[1].begin(), f.y[1].end()), -5);
    EXPECT_EQ(f.maxes[2], 99999);
    EXPECT_EQ(f.mins[1], -5);
    EXPECT_EQ(f.mins[3], 3000);
    // 16383 samples of 2000 and the one spike: the mean is taken over the block's samples, not
    // over the 200 points that are drawn.
    EXPECT_DOUBLE_EQ(f.means[2], (2000.0 * 16383 + 99999) / 16384);
    // x rises and spans the block's rows.
    EXPECT_EQ(f.x.front(), 0);
    EXPECT_EQ(f.x.back(), 16383);
    EXPECT_TRUE(std::is_sorted(f.x.begin(), f.x.end()));
}

TEST(Live_Frame, Layout_Names_Traces_By_Entry_Only_With_One_Column_Each) {
    struct Case {
        int columns;
        std::vector<int> pattern;
        bool hasPattern;
        int traces;
        std::vector<int> entries;
    };
    // Entries name the traces only when the pattern has as many entries as there are columns.
    // Three columns with a pattern of four keep three unnamed traces, and no columns at all count
    // as one trace.
    const Case cases[] = {
        {4, {0, 1, 2, 3}, true, 4, {0, 1, 2, 3}},
        {2, {3, 5}, true, 2, {3, 5}},
        {1, {6}, true, 1, {6}},
        {4, {}, false, 4, {}},          // columns without a pattern
        {3, {0, 1, 2, 3}, true, 3, {}}, // columns other than the pattern's
        {1, {0, 1}, true, 1, {}},
        {0, {}, false, 1, {}},
    };
    for (const Case &c : cases) {
        Live_Layout layout = Layout_For(c.columns, c.hasPattern ? &c.pattern : nullptr);
        EXPECT_EQ(layout.columns, c.traces) << c.columns;
        EXPECT_EQ(layout.entries, c.entries) << c.columns;
    }
    // An odd count of traces keeps x aligned (Read checks it), entries kept.
    int block[] = {1, 2, 3, 4, 5, 6};
    std::string bytes;
    const std::vector<int> pattern{4, 2, 7};
    Make_Frame(0, block, 6, 0, Layout_For(3, &pattern), 10, 0, 0, bytes);
    Frame f = Read(bytes);
    EXPECT_EQ(f.entries, (std::vector<int>{4, 2, 7}));
    // Six values over three traces are two rows, so the third trace has the values at places 2 and
    // 5.
    EXPECT_EQ(f.y[2], (std::vector<int>{3, 6}));
}

TEST(Live_Source, Layout_Is_The_Runs_And_Outlives_It) {
    Live_Source source;
    source.Viewed(true);
    const std::vector<int> pattern{0, 1, 2, 3};
    source.Begin(Layout_For(4, &pattern));
    int a[] = {1, 2, 3, 4};
    source.Offer(a, 4, 0, 1);
    // The run ends; its last block is taken after, in its own layout.
    std::vector<int> got;
    std::int64_t first = 0;
    double at = 0;
    // The layout is read after Take and must still fit this block, although the source has no
    // separate call for the end of a run.
    ASSERT_TRUE(source.Take(got, first, at));
    EXPECT_EQ(source.Layout().columns, 4);
    EXPECT_EQ(source.Layout().entries, (std::vector<int>{0, 1, 2, 3}));
    // A block left from the run before is not drawn in the new one's layout.
    source.Offer(a, 4, 4, 2);
    source.Begin(Layout_For(1, nullptr));
    // Begin drops the block that nobody took. Its four columns would otherwise be read as the
    // single column of the new run.
    EXPECT_FALSE(source.Take(got, first, at));
    EXPECT_EQ(source.Layout().columns, 1);
}

TEST(Live_Source, Wakes_Its_Reader_Only_When_It_Waits_For_A_Block) {
    // The rule counted below: an Offer wakes the reader when someone is viewing and the reader is
    // waiting. It waits at the start and after a Take that found nothing, and one wake ends the
    // waiting.
    Live_Source source;
    int wakes = 0;
    source.On_Block([&] { ++wakes; });
    int a[] = {1};
    source.Offer(a, 1, 0, 0);
    EXPECT_EQ(wakes, 0) << "woken with nobody viewing";
    source.Viewed(true);
    source.Offer(a, 1, 0, 0);
    source.Offer(a, 1, 1, 0); // not taken yet: no second wake
    EXPECT_EQ(wakes, 1);
    std::vector<int> got;
    std::int64_t first = 0;
    double at = 0;
    // Taken as it comes: the reader comes back in its own time.
    ASSERT_TRUE(source.Take(got, first, at));
    source.Offer(a, 1, 2, 0);
    // The Take before it succeeded, so the reader is not waiting and this block lies there until
    // it next looks.
    EXPECT_EQ(wakes, 1);
    ASSERT_TRUE(source.Take(got, first, at));
    // Found none: the next block wakes it, once.
    EXPECT_FALSE(source.Take(got, first, at));
    EXPECT_EQ(wakes, 1);
    source.Offer(a, 1, 3, 0);
    source.Offer(a, 1, 4, 0);
    EXPECT_EQ(wakes, 2);
    // A new run's first block wakes a reader that found none.
    source.Begin(Layout_For(1, nullptr));
    // The block offered last was dropped by Begin, so this Take finds nothing and sets the reader
    // waiting again; without it the next Offer would not wake.
    EXPECT_FALSE(source.Take(got, first, at));
    source.Offer(a, 1, 0, 0);
    EXPECT_EQ(wakes, 3);
}

// What a trace should show, by a plain loop over its samples in the order
// they came: every sample in its row, or per bucket of rows the smallest and
// largest in the order they first came. Rows a trace does not reach in the
// block are left out (nullopt) where they are not reduced.
std::vector<std::vector<std::optional<int>>>
Plain_Points(const std::vector<int> &block, std::int64_t first, int traces, int buckets) {
    const auto n = static_cast<std::int64_t>(block.size());
    // With first 7, 11 samples and 4 traces, the samples are 7 to 17: firstRow is 1, the last row
    // 4, and rows 4. Row 1 holds just trace 3 and row 4 just traces 0 and 1, which is where the
    // gaps come from.
    const std::int64_t firstRow = first / traces, rows = (first + n - 1) / traces - firstRow + 1;
    std::vector<std::vector<std::pair<std::int64_t, int>>> byTrace(traces); // (row, value)
    for (std::int64_t i = 0; i < n; ++i)
        byTrace[(first + i) % traces].push_back({(first + i) / traces - firstRow, block[i]});
    std::vector<std::vector<std::optional<int>>> out(traces);
    for (int t = 0; t < traces; ++t) {
        // Reducing gives two points a bucket, so it starts only when it saves something: for 50
        // buckets, 100 rows stay whole and 101 are reduced.
        if (rows <= 2 * buckets) {
            out[t].assign(rows, std::nullopt);
            for (auto [row, v] : byTrace[t])
                out[t][row] = v;
            continue;
        }
        std::vector<std::vector<int>> bucket(buckets);
        // The row is less than rows, so the result stays below buckets. With 101 rows and 50
        // buckets, rows 0 to 2 fall in bucket 0, row 3 in bucket 1 and row 100 in bucket 49.
        for (auto [row, v] : byTrace[t])
            bucket[row * buckets / rows].push_back(v);
        for (const std::vector<int> &b : bucket) {
            // min_element and max_element give the first of equal values.
            auto low = std::min_element(b.begin(), b.end()),
                 high = std::max_element(b.begin(), b.end());
            if (low == b.end()) {
                // An empty bucket still takes up its two points, or the later ones would be
                // compared at the wrong places.
                out[t].insert(out[t].end(), 2, std::nullopt);
                continue;
            }
            // Compares positions, not values: a bucket of 5, 9, 2 gives 9 and then 2, as the trace
            // ran. Equal values give the same one twice.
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
    // The spike distances match the buckets: 1000 rows in 100 buckets are 10 rows each, which is
    // 10 samples for one trace and 40 for four. In the case of 301 samples, row 100 holds trace 0
    // alone, so traces 1 and 2 have just row 99 in the last bucket.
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
    // A fixed seed, so that a failing block comes back on the next run.
    std::mt19937 random(31);
    auto check = [](const Case &c, const std::vector<int> &block) {
        std::string bytes;
        Make_Frame(0, block.data(), block.size(), c.first, Live_Layout{c.traces, {}}, c.buckets, 0,
                   0, bytes);
        Frame f = Read(bytes);
        auto want = Plain_Points(block, c.first, c.traces, c.buckets);
        // An ASSERT leaves this lambda only; the loops that call it go on to their next block.
        ASSERT_EQ(f.y.size(), want.size());
        for (int t = 0; t < c.traces; ++t) {
            std::vector<int> own;
            for (std::size_t i = 0; i < block.size(); ++i)
                if ((c.first + static_cast<std::int64_t>(i)) % c.traces == t)
                    own.push_back(block[i]);
            // A random block may be shorter than a row, and a trace without samples has no
            // smallest or largest to compare.
            if (!own.empty()) {
                EXPECT_EQ(f.mins[t], *std::min_element(own.begin(), own.end())) << "trace " << t;
                EXPECT_EQ(f.maxes[t], *std::max_element(own.begin(), own.end())) << "trace " << t;
            }
            ASSERT_EQ(f.y[t].size(), want[t].size()) << "trace " << t;
            // Gaps are passed over: what the frame holds at a point without a sample is not laid
            // down here.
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
                // For four traces and a distance of 40, samples 0 to 3 are 9000, 36 to 39 are
                // -9000 and the rest 5. So on each trace the first row of a bucket holds the
                // largest value and the last row the smallest.
                block[i] = at < c.traces ? 9000 : at >= c.spikeEvery - c.traces ? -9000 : 5;
            }
            check(c, block);
            // And the other way round.
            for (int &v : block)
                v = -v;
            // Negated, the smallest comes first, so the order of a bucket's two points must turn
            // round as well.
            check(c, block);
        } else {
            for (int round = 0; round < 20; ++round) {
                // Odd rounds draw from -3 to 3, which makes many equal values and tests that the
                // first of them sets the order; even rounds use a wide range.
                std::uniform_int_distribution<int> value(round % 2 ? -3 : 0, round % 2 ? 3 : 65535);
                for (int &v : block)
                    v = value(random);
                check(c, block);
            }
        }
    }
    // Random shapes too: any count, offset, traces and buckets.
    for (int round = 0; round < 300; ++round) {
        // Values in braces are evaluated from left to right, so the generator's numbers go to the
        // same fields in each build.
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
    // The second block replaced the first before anyone took it, and `got` has the new block's
    // length, 2, not 3. The start and time below must come from the same block as the values.
    EXPECT_EQ(got, (std::vector<int>{4, 5}));
    EXPECT_EQ(first, 3);
    EXPECT_EQ(at, 11);
    EXPECT_FALSE(source.Take(got, first, at)) << "taken twice";
    source.Offer(c, 1, 5, 12);
    ASSERT_TRUE(source.Take(got, first, at));
    EXPECT_EQ(got, (std::vector<int>{6}));
}

} // namespace
