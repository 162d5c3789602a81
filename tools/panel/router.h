// The gate of every request: the Host header, the token, the Origin of an
// upgrade; then the page's files, the live view's upgrade, or the API for
// /api/. Also how every answer is made: the headers that keep other sites'
// pages out, and errors as {"error": "..."}. Windows only.
#ifndef ORVELO_PANEL_ROUTER_H
#define ORVELO_PANEL_ROUTER_H

#include "beast.h"
#include "checks.h"

#include <memory>
#include <string>

namespace orvelo_panel {

struct State;
class Http_Session;

[[noreturn]] inline void Refuse(http::status status, std::string message) {
    Refuse(static_cast<int>(status), std::move(message));
}

Response Answer(const State &state, const Request &request, http::status status,
                const std::string &body, const char *type = "application/json");
Response Error(const State &state, const Request &request, http::status status,
               const std::string &message);

// Answers `request` on `session`, now or once a board has answered.
void Route(State &state, const std::shared_ptr<Http_Session> &session, Request request);

} // namespace orvelo_panel

#endif
