#include "http_session.h"

#include "router.h"
#include "state.h"

#include <chrono>

namespace orvelo_panel {

namespace {

constexpr auto kRequestTimeout = std::chrono::seconds(30);

} // namespace

Http_Session::Http_Session(tcp::socket socket, State &state)
    : stream_(std::move(socket)), state_(state) {
    ++state_.connections;
}

Http_Session::~Http_Session() {
    --state_.connections;
}

void Http_Session::Read() {
    parser_.emplace();
    parser_->body_limit(kMaxBody);
    parser_->header_limit(8192);
    stream_.expires_after(kRequestTimeout);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code error, std::size_t) {
                         if (error == http::error::body_limit) {
                             Request request;
                             self->Close_After_Reply();
                             self->Send(
                                 Error(self->state_, request, http::status::payload_too_large,
                                       "the body is over " + std::to_string(kMaxBody) + " bytes"));
                             return;
                         }
                         if (error) return; // closed, timed out or not HTTP
                         Route(self->state_, self, self->parser_->release());
                     });
}

void Http_Session::Send(Response response) {
    auto shared = std::make_shared<Response>(std::move(response));
    stream_.expires_after(kRequestTimeout);
    http::async_write(stream_, *shared,
                      [self = shared_from_this(), shared](beast::error_code error, std::size_t) {
                          if (error || shared->need_eof() || self->closing_) {
                              beast::error_code ignored;
                              self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
                              return;
                          }
                          self->Read();
                      });
}

} // namespace orvelo_panel
