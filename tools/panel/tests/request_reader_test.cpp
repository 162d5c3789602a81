// Hostile requests read as the panel's server reads them: the same parser
// limits, capped buffer, framing check and answers, over an in-memory
// stream.
#include "request_reader.h"

#include <boost/beast/_experimental/test/stream.hpp>

#include <gtest/gtest.h>

namespace {

using namespace orvelo_panel;

// Result of one simulated request, filled by Read_One and compared by each test. A status of 0
// also covers input that ended early, where Read_Refusal has no answer to give, so a test that
// needs proof of a full read must check body too.
struct Outcome {
    int status;             // 0: taken whole
    std::size_t readBytes;  // what the server took in
    std::size_t bufferSize; // the most it held at once, at the end
    std::string body;
};

// Reads in two stages that share one parser and one buffer: header first, then the framing check,
// then the body. Bytes past the header that the first stage already pulled in stay in the buffer
// for the second.
Outcome Read_One(const std::string &bytes) {
    net::io_context io;
    // The client sends `bytes` and closes its end.
    beast::test::stream stream(io), client(io);
    stream.connect(client);
    stream.append(bytes);
    // Closing the peer turns the end of the bytes into an end-of-stream error. Without it, a
    // synchronous read of a truncated request would wait forever for more.
    client.close();
    beast::flat_buffer buffer = Request_Buffer();
    Request_Parser parser;
    Limit(parser);
    beast::error_code error;
    Outcome out{0, 0, 0, ""};
    http::read_header(stream, buffer, parser, error);
    if (error) {
        // The flag tells Read_Refusal which stage failed: false while reading the header, true
        // once the body has begun. The cases below expect 431 from the first and 413 from the
        // second.
        out.status = Read_Refusal(error, false).status;
    } else if (!Framing_Problem(parser).empty()) {
        // The body is never read on this path, so out.body stays empty.
        out.status = 400;
    } else {
        http::read(stream, buffer, parser, error);
        if (error)
            out.status = Read_Refusal(error, true).status;
        else
            out.body = parser.get().body();
    }
    out.readBytes = stream.nread_bytes();
    out.bufferSize = buffer.size();
    return out;
}

// Left without the closing blank line so that each case can add its own fields and then end the
// header.
const std::string kHead = "POST /api/scan HTTP/1.1\r\nHost: 127.0.0.1:8470\r\n";
const std::string kEndless(4 << 20, 'a'); // stands for bytes that never stop

TEST(Request_Reader, Every_Part_Of_A_Request_Is_Bounded) {
    struct Case {
        const char *name;
        std::string bytes;
        int status;
    };
    const Case cases[] = {
        {"a header line without end", "GET / HTTP/1.1\r\nHost: x\r\nX-Pad: " + kEndless, 431},
        {"many header lines",
         "GET / HTTP/1.1\r\n" +
             [] {
                 std::string lines;
                 // Every line is short and has a distinct name, so only the total is excessive:
                 // about 1.19 million bytes, well past the read bound checked below.
                 for (int i = 0; i < 100000; ++i)
                     lines += "X-" + std::to_string(i) + ": 1\r\n";
                 return lines;
             }(),
         431},
        {"a request line without end", "GET /" + kEndless, 431},
        {"an endless chunk extension", kHead + "Transfer-Encoding: chunked\r\n\r\n1;" + kEndless,
         413},
        {"an endless chunk size",
         kHead + "Transfer-Encoding: chunked\r\n\r\n" + std::string(kEndless.size(), '0'), 413},
        {"endless trailers", kHead + "Transfer-Encoding: chunked\r\n\r\n0\r\nX-Pad: " + kEndless,
         413},
        {"many trailers",
         kHead + "Transfer-Encoding: chunked\r\n\r\n0\r\n" +
             [] {
                 std::string lines;
                 for (int i = 0; i < 100000; ++i)
                     lines += "X-" + std::to_string(i) + ": 1\r\n";
                 return lines;
             }(),
         413},
        {"chunks over the body limit",
         kHead + "Transfer-Encoding: chunked\r\n\r\n" +
             [] {
                 std::string chunks;
                 // 5000 body bytes in 30000 bytes on the wire. No single chunk is large, so the
                 // limit has to apply to the running sum.
                 for (int i = 0; i < 5000; ++i)
                     chunks += "1\r\na\r\n";
                 return chunks;
             }(),
         413},
        {"a length over the body limit", kHead + "Content-Length: 4097\r\n\r\n" + kEndless, 413},
    };
    for (const Case &c : cases) {
        Outcome out = Read_One(c.bytes);
        EXPECT_EQ(out.status, c.status) << c.name;
        // Refused with a bounded read, long before the bytes ran out.
        EXPECT_LE(out.bufferSize, kBufferLimit) << c.name;
        EXPECT_LT(out.readBytes, 600000u) << c.name;
    }
}

TEST(Request_Reader, Bodies_Within_The_Limits_Are_Taken) {
    // Exactly kMaxBody bytes, which shows that the limit is inclusive.
    std::string full(kMaxBody, 'x');
    Outcome out =
        Read_One(kHead + "Content-Length: " + std::to_string(full.size()) + "\r\n\r\n" + full);
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(out.body, full);
    // The extension and the trailer are accepted but dropped, leaving just the two bytes of the
    // chunk as the body.
    out =
        Read_One(kHead + "Transfer-Encoding: chunked\r\n\r\n2;ext=1\r\n{}\r\n0\r\nX-T: 1\r\n\r\n");
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(out.body, "{}");
    // About 7 KB of header, which must still fit under the header limit.
    std::string header =
        "GET / HTTP/1.1\r\nHost: x\r\nX-Pad: " + std::string(7000, 'p') + "\r\n\r\n";
    EXPECT_EQ(Read_One(header).status, 0);
}

TEST(Request_Reader, Ambiguous_Framing_Is_Refused_Before_The_Body) {
    // A complete second request placed after each ambiguous header. Under a Content-Length of 0 it
    // would count as a new request, under another reading as body bytes.
    const std::string smuggled = "GET / HTTP/1.1\r\nHost: 127.0.0.1:8470\r\n\r\n";
    struct Case {
        const char *name;
        std::string fields;
    };
    const Case cases[] = {
        {"two Hosts", "Host: 127.0.0.1:8470\r\nContent-Length: 0\r\n"},
        {"xchunked then a length", "Transfer-Encoding: xchunked\r\nContent-Length: 0\r\n"},
        {"a length then chunked", "Content-Length: 0\r\nTransfer-Encoding: chunked\r\n"},
        {"two lengths", "Content-Length: 0\r\nContent-Length: 41\r\n"},
        {"two lengths in one", "Content-Length: 0, 41\r\n"},
        {"gzip last", "Transfer-Encoding: chunked, gzip\r\n"},
        {"a bad length", "Content-Length: -1\r\n"},
    };
    for (const Case &c : cases) {
        Outcome out = Read_One(kHead + c.fields + "\r\n" + smuggled);
        // The 400 may come from the parser's own header error or from Framing_Problem; the test
        // accepts either.
        EXPECT_EQ(out.status, 400) << c.name;
        EXPECT_EQ(out.body, "") << c.name;
    }
    // Cut short or closed: nobody to answer.
    EXPECT_EQ(Read_One("").status, 0);
    // Three of ten promised bytes arrive before the close.
    EXPECT_EQ(Read_One(kHead + "Content-Length: 10\r\n\r\nabc").status, 0);
}

} // namespace
