/*
 * Sends each board's newest sample block as a plot frame to the pages viewing it. Frame_Pump::Tidy
 * hooks boards up, marks the viewed ones and starts the flow; Pump then makes one frame and offers
 * it to every session of that board. A session refuses frames until its last write is done and its
 * page has asked for the next, and then calls back into Pump, so the slowest step sets the rate.
 * Only the block wake comes from another thread, and it is posted to state.io before it touches
 * anything here.
 */
#include "live_session.h"

#include "checks.h"
#include "live_frame.h"
#include "state.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>

namespace orvelo_panel {

using nlohmann::json;

namespace {

// A frame a screen refresh at the most.
constexpr auto kFrameInterval = std::chrono::milliseconds(16);
// Blocks are copied only once Tidy has marked the board viewed, so a first page may wait this long
// for its first frame.
constexpr auto kTidyInterval = std::chrono::milliseconds(250);
// Holds until the page sends its width: at most 2 x 1000 points a trace.
constexpr int kDefaultBuckets = 1000;

} // namespace

Live_Session::Live_Session(tcp::socket socket, short board, State &state,
                           const std::string &address)
    : ws_(std::move(socket)), board_(board), state_(state), id_(state.limits.Add(address, false)),
      buckets_(kDefaultBuckets) {}

Live_Session::~Live_Session() {
    state_.limits.Remove(id_);
}

void Live_Session::Accept(const Request &request) {
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.set_option(websocket::stream_base::decorator([](websocket::response_type &response) {
        response.set(http::field::sec_websocket_protocol, kLiveProtocol);
    }));
    // The page sends only short JSON; a longer message fails the read, which ends the read loop.
    ws_.read_message_max(1024);
    ws_.binary(true);
    // A frame in one write: cut into 4 KiB pieces, each waits for the last
    // one's completion, which under Wine took milliseconds a frame.
    ws_.auto_fragment(false);
    ws_.async_accept(request, [self = shared_from_this()](beast::error_code error) {
        if (!error) self->Read();
    });
}

// Both flags are set before the write starts, as its completion and the page's request may come in
// either order. The first frame needs no request, since unasked_ starts false.
void Live_Session::Offer(std::shared_ptr<const std::string> frame, std::function<void()> taken) {
    if (Busy()) return;
    writing_ = unasked_ = true;
    taken_ = std::move(taken);
    // The handler holds the frame, which the sessions share, so its bytes outlive the write.
    ws_.async_write(net::buffer(*frame),
                    [self = shared_from_this(), frame](beast::error_code, std::size_t) {
                        self->writing_ = false;
                        self->Taken();
                    });
}

// Runs from both the write's end and the page's request; whichever comes last finds both flags
// clear and calls back.
void Live_Session::Taken() {
    if (writing_ || unasked_ || !taken_) return;
    // Emptied before the call, because Pump may offer this same session a frame and set taken_
    // anew.
    auto taken = std::move(taken_);
    taken_ = nullptr;
    taken();
}

void Live_Session::Read() {
    ws_.async_read(in_, [self = shared_from_this()](beast::error_code error, std::size_t) {
        if (error) return;
        // {"buckets": N}: the chart's width in pixels; {"next": true}: the
        // page takes the next frame.
        json message = json::parse(beast::buffers_to_string(self->in_.data()), nullptr, false);
        // Without this the next message would be appended to this one and parsed with it.
        self->in_.consume(self->in_.size());
        if (message.is_object() && message.contains("buckets") &&
            message["buckets"].is_number_integer())
            self->buckets_ = std::clamp(message["buckets"].get<int>(), 50, 4000);
        bool next = message.is_object() && message.contains("next") &&
                    message["next"].is_boolean() && message["next"].get<bool>();
        // The message is parsed and the buffer emptied by now, so the next read may use it.
        self->Read();
        if (next) {
            self->unasked_ = false;
            self->Taken();
        }
    });
}

Frame_Pump::Frame_Pump(State &state) : state_(state), tidy_(state.io) {}

// A handler already queued still runs without an error, which is why the handlers check
// state_.stopped too.
void Frame_Pump::Stop() {
    tidy_.cancel();
    for (auto &entry : paces_)
        entry.second->timer.cancel();
}

void Frame_Pump::Start() {
    Tidy();
}

void Frame_Pump::Tidy() {
    auto &live = state_.live;
    live.erase(std::remove_if(live.begin(), live.end(),
                              [](const std::weak_ptr<Live_Session> &w) { return w.expired(); }),
               live.end());
    for (auto &entry : state_.boards) {
        short id = entry.first;
        // Paces are never erased, so the reference a timer's handler holds stays valid.
        if (!paces_.count(id)) {
            paces_[id] = std::make_unique<Pace>(state_.io);
            // From the fetch loop's thread: over to ours.
            entry.second->live.On_Block([this, id] {
                net::post(state_.io, [this, id] {
                    if (!state_.stopped) Pump(id);
                });
            });
        }
        bool viewed = std::any_of(live.begin(), live.end(), [id](const auto &weak) {
            auto session = weak.lock();
            return session && session->Board_Id() == id;
        });
        entry.second->live.Viewed(viewed);
        // A block that came while every page was busy goes now.
        if (viewed) Pump(id);
    }
    tidy_.expires_after(kTidyInterval);
    tidy_.async_wait([this](beast::error_code error) {
        if (!error && !state_.stopped) Tidy();
    });
}

void Frame_Pump::Pump(short id) {
    auto board = state_.boards.find(id);
    auto pace = paces_.find(id);
    if (board == state_.boards.end() || pace == paces_.end() || pace->second->waiting) return;
    Pace &p = *pace->second;
    auto now = std::chrono::steady_clock::now();
    // A last frame 5 ms old sets the timer 11 ms ahead; calls until then return at `waiting`.
    if (now - p.sentAt < kFrameInterval) {
        p.waiting = true;
        p.timer.expires_at(p.sentAt + kFrameInterval);
        p.timer.async_wait([this, id, &p](beast::error_code error) {
            p.waiting = false;
            if (!error && !state_.stopped) Pump(id);
        });
        return;
    }
    // One frame serves all pages, so the widest decides: 800 and 1600 give 1600.
    int buckets = 0;
    bool idle = false;
    for (auto &weak : state_.live)
        if (auto session = weak.lock(); session && session->Board_Id() == id) {
            buckets = std::max(buckets, session->Buckets());
            idle = idle || !session->Busy();
        }
    // Every page still reading the last frame: the next goes once one has it.
    if (!idle) return;
    std::int64_t first = 0;
    double fetchedAt = 0;
    // Asked only once a page is free, since Take uses the block up. Finding none also arms the
    // wake for the next block.
    if (!board->second->live.Take(samples_, first, fetchedAt)) return;
    auto frame = std::make_shared<std::string>();
    Make_Frame(id, samples_.data(), samples_.size(), first, board->second->live.Layout(), buckets,
               fetchedAt, Now_Ms(), *frame);
    p.sentAt = now;
    for (auto &weak : state_.live)
        if (auto session = weak.lock(); session && session->Board_Id() == id)
            session->Offer(frame, [this, id] {
                if (!state_.stopped) Pump(id);
            });
}

} // namespace orvelo_panel
