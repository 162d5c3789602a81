// How the panel reads one request: the parser's limits, the connection's
// buffer (capped, so that chunk lines and trailers are bounded too: the
// parser holds each whole), the framing check once the header is in, and
// what a read that failed is answered. Portable, so that the host build
// reads hostile requests through the same steps as the server.
#ifndef ORVELO_PANEL_REQUEST_READER_H
#define ORVELO_PANEL_REQUEST_READER_H

#include "beast.h"

#include "checks.h"
#include "server.h"

#include <string>

namespace orvelo_panel {

using Request_Parser = http::request_parser<http::string_body>;

inline void Limit(Request_Parser &parser) {
    parser.body_limit(kMaxBody);
    parser.header_limit(kHeaderLimit);
}

// The connection's buffer, which holds at most one header or one chunk line.
inline beast::flat_buffer Request_Buffer() {
    return beast::flat_buffer(kBufferLimit);
}

// The framing problem of a header read whole; empty when there is none.
inline std::string Framing_Problem(const Request_Parser &parser) {
    Header_Fields fields;
    for (const auto &field : parser.get())
        fields.emplace_back(std::string(field.name_string()), std::string(field.value()));
    return Framing_Problem(fields, parser.get().version() >= 11);
}

// The answer to a read that failed, before or after its header was whole;
// status 0 when there is nobody to answer (closed, timed out, cut short).
inline Refused Read_Refusal(const beast::error_code &error, bool headerRead) {
    if (error.category() != http::make_error_code(http::error::bad_method).category() ||
        error == http::error::end_of_stream || error == http::error::partial_message)
        return {0, ""};
    if (error == http::error::body_limit)
        return {413, "the body is over " + std::to_string(kMaxBody) + " bytes"};
    if (error == http::error::header_limit ||
        (error == http::error::buffer_overflow && !headerRead))
        return {431, "the request's header is over " + std::to_string(kHeaderLimit) + " bytes"};
    if (error == http::error::buffer_overflow)
        return {413,
                "a chunk line or the trailers are over " + std::to_string(kBufferLimit) + " bytes"};
    return {400, "the request is not HTTP/1.1 as the standard writes it (" + error.message() + ")"};
}

} // namespace orvelo_panel

#endif
