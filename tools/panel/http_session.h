// One HTTP connection of the panel: reads each request within the limits of
// size and time, hands it to the router and writes the answer, then reads
// the next one unless the answer ends the connection. An upgrade to a
// WebSocket takes the socket away. Windows only.
#ifndef ORVELO_PANEL_HTTP_SESSION_H
#define ORVELO_PANEL_HTTP_SESSION_H

#include "beast.h"

#include <memory>
#include <optional>

namespace orvelo_panel {

struct State;

class Http_Session : public std::enable_shared_from_this<Http_Session> {
  public:
    Http_Session(tcp::socket socket, State &state);
    ~Http_Session();

    void Read();
    void Send(Response response);
    void Close_After_Reply() { closing_ = true; }
    tcp::socket Release() { return stream_.release_socket(); }

  private:
    beast::tcp_stream stream_;
    State &state_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    bool closing_ = false;
};

} // namespace orvelo_panel

#endif
