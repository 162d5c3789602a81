/*
 * Takes a parsed request through its checks in a fixed order and ends with a live view that takes
 * over the connection, an API call, a built-in asset or a refusal. Route_Checked decides and
 * throws Refused at the first check that fails; Route catches it and sends the reply, so the
 * checks hold no reply code of their own. Answer puts the common headers on a reply, and Error
 * chooses between JSON and a page before calling it.
 */
#include "router.h"

#include "api.h"
#include "assets.h"
#include "http_session.h"
#include "live_session.h"
#include "state.h"

#include "console.h"

#include <nlohmann/json.hpp>

namespace orvelo_panel {

using nlohmann::json;

namespace {

// Reads the raw target, so "/api/x?y=1" matches and "/api" does not. A request with the token
// header counts on any path, since a script sent it and reads JSON.
bool Is_Api(const Request &request) {
    return request.target().substr(0, 5) == "/api/" || request.count(kTokenHeader);
}

void Route_Checked(State &state, const std::shared_ptr<Http_Session> &session,
                   const Request &request) {
    std::string host(request[http::field::host]);
    if (!Host_Allowed(host, state.options.listen, state.port))
        Refuse(http::status::misdirected_request,
               "Host '" + host +
                   "' is not this panel's address: open the address that "
                   "orvelo panel printed");
    std::string target(request.target());
    std::string path = target.substr(0, target.find('?'));
    std::string origin(request[http::field::origin]);

    if (websocket::is_upgrade(request)) {
        if (!Origin_Allowed(origin, state.options.listen, state.port))
            Refuse(http::status::forbidden, "Origin '" + origin + "' is not this panel's");
        if (!Live_Protocols_Allowed(std::string(request[http::field::sec_websocket_protocol]),
                                    state.token))
            Refuse(http::status::forbidden, "no valid token for the live view");
        if (path != "/live") Refuse(http::status::not_found, "no WebSocket at " + path);
        // Throws for a board that is not listed, so it comes before Release, while the session
        // still has its connection to answer on.
        Board &board = Board_Named(state, Query_Value(target, "board"));
        // Read in a statement of its own: as arguments of one call, Address and Release could run
        // in either order.
        std::string address = session->Address();
        auto live = std::make_shared<Live_Session>(session->Release(), board.Id(), state, address);
        state.live.push_back(live);
        // Its blocks are copied from now on, not at the pump's next look.
        board.live.Viewed(true);
        live->Accept(request);
        return;
    }
    if (path.compare(0, 5, "/api/") == 0) {
        // No other site's page can send our header without CORS, which we
        // never allow, nor read the token it would need.
        if (!Same_Token(std::string(request[kTokenHeader]), state.token))
            Refuse(http::status::forbidden, std::string("no valid ") + kTokenHeader + " header");
        if (!origin.empty() && !Origin_Allowed(origin, state.options.listen, state.port))
            Refuse(http::status::forbidden, "Origin '" + origin + "' is not this panel's");
        return Handle_Api(state, session, request, path);
    }
    if (request.method() != http::verb::get)
        Refuse(http::status::method_not_allowed, "only GET here");
    const Asset *asset = Find_Asset(path == "/" ? "/index.html" : path.c_str());
    if (!asset) Refuse(http::status::not_found, "there is no " + path + " here");
    std::string body(reinterpret_cast<const char *>(asset->data), asset->size);
    session->Send(Answer(state, request, http::status::ok, std::move(body), asset->type));
}

} // namespace

Response Answer(const State &state, const Request &request, http::status status, std::string body,
                const char *type) {
    Response response{status, request.version()};
    response.set(http::field::server, "orvelo panel");
    response.set(http::field::content_type, type);
    response.set(http::field::cache_control, "no-store");
    response.set("X-Content-Type-Options", "nosniff");
    response.set("X-Frame-Options", "DENY");
    response.set("Referrer-Policy", "no-referrer");
    std::string port = std::to_string(state.port);
    std::string sockets = "ws://" + Url_Host(state.options.listen) + ":" + port;
    if (Is_Loopback(state.options.listen)) sockets += " ws://localhost:" + port;
    response.set("Content-Security-Policy",
                 "default-src 'self'; connect-src 'self' " + sockets + "; frame-ancestors 'none'");
    response.keep_alive(request.keep_alive());
    response.body() = std::move(body);
    // Works out the length header from the body, so it must follow the body's assignment.
    response.prepare_payload();
    return response;
}

Response Error(const State &state, const Request &request, http::status status,
               const std::string &message) {
    // The message may quote any bytes the client sent, such as its Host, hence Json_Text.
    if (Is_Api(request)) return Answer(state, request, status, Json_Text(json{{"error", message}}));
    return Answer(state, request, status, Refusal_Page(static_cast<int>(status), message),
                  "text/html; charset=utf-8");
}

void Route(State &state, const std::shared_ptr<Http_Session> &session, Request request) {
    try {
        // Two levels, because making the reply to a refusal may itself throw, and a catch does not
        // cover its sibling.
        try {
            Route_Checked(state, session, request);
        } catch (const Refused &refused) {
            // A refused upgrade leaves a client that sends no next request.
            if (websocket::is_upgrade(request)) session->Close_After_Reply();
            session->Send(
                Error(state, request, static_cast<http::status>(refused.status), refused.message));
        }
    } catch (const std::exception &e) {
        // One request went wrong; the boards and their recordings go on.
        orvelo_tool::Say("panel: a request failed and its connection was closed: " +
                         std::string(e.what()));
        session->Close_After_Reply();
        // Built from an empty Request, so nothing in the failed one can fail again. Its empty
        // target makes Is_Api false, which gives the page form.
        session->Send(Error(state, Request{}, http::status::internal_server_error,
                            "the panel could not answer this request"));
    }
}

} // namespace orvelo_panel
