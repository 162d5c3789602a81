// The gate of every request: the Host header first; then the page's files,
// which hold no secret; the live view's upgrade, which needs the page's own
// Origin and the token as a WebSocket protocol; or /api/, where every
// request (GET included) needs the token in its header and, when sent, the
// page's own Origin. The token never travels in a cookie: browsers send a
// cookie to every port of the address. Also how every answer is made: the
// headers that keep other sites' pages out; errors as {"error": "..."} for
// /api/ and as a short page in words for a person. Windows only.
#ifndef ORVELO_PANEL_ROUTER_H
#define ORVELO_PANEL_ROUTER_H

#include "beast.h"
#include "checks.h"

#include <memory>
#include <string>

namespace orvelo_panel {

struct State;
class Http_Session;

constexpr char kTokenHeader[] = "X-Orvelo-Token";

[[noreturn]] inline void Refuse(http::status status, std::string message) {
    Refuse(static_cast<int>(status), std::move(message));
}

Response Answer(const State &state, const Request &request, http::status status, std::string body,
                const char *type = "application/json");
Response Error(const State &state, const Request &request, http::status status,
               const std::string &message);

// Answers `request` on `session`, now or once a board has answered. Nothing
// it throws goes further: the request is answered 500 and its connection
// closed.
void Route(State &state, const std::shared_ptr<Http_Session> &session, Request request);

} // namespace orvelo_panel

#endif
