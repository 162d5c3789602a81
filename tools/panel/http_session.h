// One HTTP connection of the panel: reads each request within the limits of
// size and time (checks.h), refuses one whose framing is ambiguous, hands the
// rest to the router and writes the answer, then reads the next one unless
// the answer ends the connection. Waiting for a request, it may be closed
// for a newcomer. An upgrade to a WebSocket takes the socket away.
// Windows only.
#ifndef ORVELO_PANEL_HTTP_SESSION_H
#define ORVELO_PANEL_HTTP_SESSION_H

#include "beast.h"

#include "checks.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace orvelo_panel {

struct State;

class Http_Session : public std::enable_shared_from_this<Http_Session> {
  public:
    Http_Session(tcp::socket socket, State &state, std::string address);
    ~Http_Session();

    void Read();
    void Send(Response response);
    void Close_After_Reply() { closing_ = true; }
    // Ends the connection at once: it gives way to a newer one.
    void Evict();
    const std::string &Address() const { return address_; }
    tcp::socket Release() { return stream_.release_socket(); }

  private:
    void Read_Body();
    void Read_Failed(beast::error_code error, bool headerRead);
    void Refuse_Read(const Refused &refusal);

    beast::tcp_stream stream_;
    State &state_;
    std::string address_;
    std::uint64_t id_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    bool closing_ = false;
};

} // namespace orvelo_panel

#endif
