/*
 * Opens the panel's listening socket and turns accepted connections into sessions. Listen tries
 * one port at a time until one can be opened, bound and listened on, and records it in the shared
 * state; Accept then keeps one accept pending and starts the next from its handler. There the
 * connection limits decide whether a newcomer gets a session, takes the place of a waiting one or
 * is sent a 429 page. The handler holds a plain pointer to the listener, which must outlive it.
 */
#include "listener.h"

#include "http_session.h"
#include "state.h"

#include "console.h"

#include <windows.h>

#include <chrono>
#include <memory>

namespace orvelo_panel {

void Not_Inherited(SOCKET socket) {
    SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
}

Listener::Listener(State &state) : state_(state), acceptor_(state.io) {}

bool Listener::Listen() {
    std::string &listen = state_.options.listen;
    beast::error_code error;
    auto address = net::ip::make_address(listen, error);
    if (error) {
        orvelo_tool::Say("--listen '" + listen + "' is not an IP address");
        return false;
    }
    // As the Host check and the printed address compare it.
    listen = address.to_string();
    // Port 0 in the options means that none was asked for. A port that was asked for is tried
    // alone, so the panel does not move off it by itself.
    unsigned first = state_.options.port ? state_.options.port : kDefaultPort;
    unsigned tries = state_.options.port ? 1 : kPortsTried;
    for (unsigned port = first; port < first + tries; ++port) {
        tcp::endpoint endpoint(address, static_cast<unsigned short>(port));
        acceptor_.open(endpoint.protocol(), error);
        // A socket that cannot be opened for this kind of address would fail on the next port too.
        if (error) break;
        Not_Inherited(acceptor_.native_handle());
        // Nobody else may bind the port beside us.
        using Exclusive = net::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
        acceptor_.set_option(Exclusive(true), error);
        // Each step runs only if the one before it succeeded, so `error` keeps the first failure.
        if (!error) acceptor_.bind(endpoint, error);
        if (!error) acceptor_.listen(net::socket_base::max_listen_connections, error);
        if (!error) {
            // Starting from 9000, a panel that ends on 9001 reports "port 9000" as in use, and one
            // on 9003 "port 9000-9002".
            state_.port = port;
            // Said, not done quietly: the page at the usual address is the
            // other panel's, with its own boards.
            if (port != first)
                orvelo_tool::Say("port " + std::to_string(first) +
                                 (port - first > 1 ? "-" + std::to_string(port - 1) : "") +
                                 " in use (another orvelo panel?): this panel is on port " +
                                 std::to_string(port) + "; use --port P to choose");
            return true;
        }
        // Closing has an error code of its own, so that the failure above is still there for
        // Listen_Problem after the loop.
        beast::error_code ignored;
        acceptor_.close(ignored);
    }
    std::string problem = Listen_Problem(error.value(), listen, first, first + tries - 1);
    if (problem.empty())
        problem = "cannot listen on " + Url_Host(listen) + ":" + std::to_string(first) + ": " +
                  orvelo_tool::System_Text(static_cast<DWORD>(error.value()));
    orvelo_tool::Say(problem);
    return false;
}

void Listener::Close() {
    beast::error_code ignored;
    acceptor_.close(ignored);
}

void Listener::Accept() {
    acceptor_.async_accept([this](beast::error_code error, tcp::socket socket) {
        if (error) {
            if (!state_.stopped) Accept();
            return;
        }
        Not_Inherited(socket.native_handle());
        beast::error_code ignored;
        // A small frame after a large one must not wait for the page's
        // delayed acknowledgement.
        socket.set_option(tcp::no_delay(true), ignored);
        std::string address = socket.remote_endpoint(ignored).address().to_string();
        auto decision = state_.limits.Admit(address);
        if (!decision.admit) {
            // Refused at once, within a bounded time, without reading.
            auto stream = std::make_shared<beast::tcp_stream>(std::move(socket));
            auto response = std::make_shared<Response>(http::status::too_many_requests, 11);
            response->set(http::field::content_type, "text/html; charset=utf-8");
            response->body() =
                Refusal_Page(429, "Too many connections are open to the panel at the moment. "
                                  "Close some of its pages and try again.");
            response->keep_alive(false);
            response->prepare_payload();
            stream->expires_after(std::chrono::seconds(2));
            http::async_write(*stream, *response,
                              [stream, response](beast::error_code, std::size_t) {
                                  beast::error_code ignored;
                                  stream->socket().shutdown(tcp::socket::shutdown_both, ignored);
                              });
        } else {
            if (decision.evict) {
                auto it = state_.sessions.find(decision.evict);
                if (auto session = it == state_.sessions.end() ? nullptr : it->second.lock())
                    session->Evict();
                // Done even when no live session was found, so that the slot is given up before
                // the new session's constructor adds itself.
                state_.limits.Remove(decision.evict);
            }
            std::make_shared<Http_Session>(std::move(socket), state_, address)->Read();
        }
        Accept();
    });
}

} // namespace orvelo_panel
