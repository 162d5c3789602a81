// The live view: one WebSocket per page and board, which tells the chart's
// width, gets frames and asks for each next one; and the pump that makes a
// frame of a board's newest block as soon as it is there and the page has
// asked, at most one each 16 ms a board: a frame never waits behind one the
// page has not taken, and a page that cannot keep up misses frames, never
// samples. Windows only.
#ifndef ORVELO_PANEL_LIVE_SESSION_H
#define ORVELO_PANEL_LIVE_SESSION_H

#include "beast.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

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
    bool Busy() const { return writing_ || unasked_ || !ws_.is_open(); }

    // Sends `frame` unless the last one is still on its way or the page has
    // not asked for the next: then the page misses it. `taken` runs once it
    // has gone and the page asks for the next.
    void Offer(std::shared_ptr<const std::string> frame, std::function<void()> taken);

  private:
    void Read();
    void Taken();

    websocket::stream<beast::tcp_stream> ws_;
    short board_;
    State &state_;
    std::uint64_t id_;
    beast::flat_buffer in_;
    bool writing_ = false;
    // Until the page asks for the next frame: sent once written, frames
    // queued in a busy browser, each older than the last.
    bool unasked_ = false;
    std::function<void()> taken_;
    int buckets_;
};

class Frame_Pump {
  public:
    explicit Frame_Pump(State &state);
    void Start();
    void Stop();

  private:
    // A board's pace: when its last frame went, and the wait for the next.
    struct Pace {
        explicit Pace(net::io_context &io) : timer(io) {}
        std::chrono::steady_clock::time_point sentAt{};
        net::steady_timer timer;
        bool waiting = false;
    };
    void Pump(short board);
    void Tidy();

    State &state_;
    // Notices pages that went away and boards a scan added.
    net::steady_timer tidy_;
    std::map<short, std::unique_ptr<Pace>> paces_;
    std::vector<int> samples_;
};

} // namespace orvelo_panel

#endif
