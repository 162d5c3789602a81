// The live view: one WebSocket per page and board, which tells the chart's
// width and gets frames; and the pump that makes a frame from each board's
// newest block every 50 ms for the pages that are ready for one (a page
// still receiving the last frame misses the next). Windows only.
#ifndef ORVELO_PANEL_LIVE_SESSION_H
#define ORVELO_PANEL_LIVE_SESSION_H

#include "beast.h"

#include <cstdint>
#include <memory>
#include <string>

namespace orvelo_panel {

struct State;

class Live_Session : public std::enable_shared_from_this<Live_Session> {
  public:
    Live_Session(tcp::socket socket, short board, State &state, const std::string &address);
    ~Live_Session();

    // Answers the upgrade with the protocol the page asked for.
    void Accept(const Request &request);

    short Board_Id() const { return board_; }
    int Buckets() const { return buckets_; }
    bool Busy() const { return writing_ || !ws_.is_open(); }

    // Sends `frame` unless the last one is still on its way: then the page
    // misses it.
    void Offer(std::shared_ptr<const std::string> frame);

  private:
    void Read();

    websocket::stream<beast::tcp_stream> ws_;
    short board_;
    State &state_;
    std::uint64_t id_;
    beast::flat_buffer in_;
    bool writing_ = false;
    int buckets_;
};

class Frame_Pump {
  public:
    explicit Frame_Pump(State &state);
    void Start();
    void Stop();

  private:
    State &state_;
    net::steady_timer timer_;
};

} // namespace orvelo_panel

#endif
