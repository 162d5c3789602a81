/*
 * Runs one connection as a chain of asynchronous steps: header, framing check, body, routing,
 * answer, and back to the header for the next request. Each pending step holds a shared pointer to
 * the session, so the session ends when no step or other owner is left. A failed read or bad
 * framing leads to an error answer that closes the connection, or to no answer at all. The
 * connection limits are told when the session waits, as only then may a newcomer displace it.
 */
#include "http_session.h"

#include "request_reader.h"
#include "router.h"
#include "state.h"

#include <chrono>

namespace orvelo_panel {

Http_Session::Http_Session(tcp::socket socket, State &state, std::string address)
    : stream_(std::move(socket)), state_(state), address_(std::move(address)),
      id_(state.limits.Add(address_, true)), buffer_(Request_Buffer()) {}

Http_Session::~Http_Session() {
    state_.limits.Remove(id_);
    state_.sessions.erase(id_);
}

void Http_Session::Read() {
    // The map holds a weak pointer, so being listed does not keep a session alive. It is set here
    // because weak_from_this yields nothing in the constructor.
    state_.sessions[id_] = weak_from_this();
    state_.limits.Waiting(id_, true);
    parser_.emplace();
    Limit(*parser_);
    // For the whole request, however slowly it comes.
    stream_.expires_after(std::chrono::seconds(kRequestSeconds));
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code error, std::size_t) {
                                if (error) return self->Read_Failed(error, false);
                                std::string problem = Framing_Problem(*self->parser_);
                                if (problem.empty()) return self->Read_Body();
                                self->Refuse_Read({400, problem});
                            });
}

void Http_Session::Read_Body() {
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code error, std::size_t) {
                         if (error) return self->Read_Failed(error, true);
                         self->state_.limits.Waiting(self->id_, false);
                         Route(self->state_, self, self->parser_->release());
                     });
}

void Http_Session::Read_Failed(beast::error_code error, bool headerRead) {
    Refused refusal = Read_Refusal(error, headerRead);
    // With status 0 nothing is sent and no further step starts, so this chain lets go of the
    // session.
    if (refusal.status) Refuse_Read(refusal);
}

void Http_Session::Refuse_Read(const Refused &refusal) {
    // What came before the fault is never run as a request: the connection
    // ends with the answer.
    // As much of the header as was read: whether it asked for the API.
    Request request{parser_->get().base()};
    // Before Send, which reads the flag to turn keep-alive off.
    Close_After_Reply();
    Send(Error(state_, request, static_cast<http::status>(refusal.status), refusal.message));
}

void Http_Session::Send(Response response) {
    auto shared = std::make_shared<Response>(std::move(response));
    if (closing_) shared->keep_alive(false);
    stream_.expires_after(std::chrono::seconds(kRequestSeconds));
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

void Http_Session::Evict() {
    // The slot is freed now, not in the destructor, which cannot run until the cancelled read has
    // let go of the session.
    state_.limits.Remove(id_);
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
}

} // namespace orvelo_panel
