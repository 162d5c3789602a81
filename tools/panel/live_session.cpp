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

constexpr auto kFrameInterval = std::chrono::milliseconds(50);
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
    ws_.read_message_max(1024);
    ws_.binary(true);
    ws_.async_accept(request, [self = shared_from_this()](beast::error_code error) {
        if (!error) self->Read();
    });
}

void Live_Session::Offer(std::shared_ptr<const std::string> frame) {
    if (Busy()) return;
    writing_ = true;
    ws_.async_write(net::buffer(*frame),
                    [self = shared_from_this(), frame](beast::error_code, std::size_t) {
                        self->writing_ = false;
                    });
}

void Live_Session::Read() {
    ws_.async_read(in_, [self = shared_from_this()](beast::error_code error, std::size_t) {
        if (error) return;
        // {"buckets": N}: the chart's width in pixels.
        json message = json::parse(beast::buffers_to_string(self->in_.data()), nullptr, false);
        self->in_.consume(self->in_.size());
        if (message.is_object() && message.contains("buckets") &&
            message["buckets"].is_number_integer())
            self->buckets_ = std::clamp(message["buckets"].get<int>(), 50, 4000);
        self->Read();
    });
}

Frame_Pump::Frame_Pump(State &state) : state_(state), timer_(state.io) {}

void Frame_Pump::Stop() {
    timer_.cancel();
}

void Frame_Pump::Start() {
    timer_.expires_after(kFrameInterval);
    timer_.async_wait([this](beast::error_code error) {
        if (error || state_.stopped) return;
        auto &live = state_.live;
        live.erase(std::remove_if(live.begin(), live.end(),
                                  [](const std::weak_ptr<Live_Session> &w) { return w.expired(); }),
                   live.end());
        std::vector<int> samples;
        for (auto &entry : state_.boards) {
            int buckets = 0;
            bool idle = false;
            for (auto &weak : live)
                if (auto session = weak.lock(); session && session->Board_Id() == entry.first) {
                    buckets = std::max(buckets, session->Buckets());
                    idle = idle || !session->Busy();
                }
            std::int64_t first = 0;
            double fetchedAt = 0;
            entry.second->live.Viewed(buckets > 0);
            if (!idle || !entry.second->live.Take(samples, first, fetchedAt)) continue;
            auto frame = std::make_shared<std::string>();
            Make_Frame(entry.first, samples.data(), samples.size(), first, entry.second->Columns(),
                       buckets, fetchedAt, Now_Ms(), *frame);
            for (auto &weak : live)
                if (auto session = weak.lock(); session && session->Board_Id() == entry.first)
                    session->Offer(frame);
        }
        Start();
    });
}

} // namespace orvelo_panel
