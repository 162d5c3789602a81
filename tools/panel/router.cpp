#include "router.h"

#include "api.h"
#include "assets.h"
#include "http_session.h"
#include "live_session.h"
#include "state.h"

#include <nlohmann/json.hpp>

namespace orvelo_panel {

using nlohmann::json;

Response Answer(const State &state, const Request &request, http::status status,
                const std::string &body, const char *type) {
    Response response{status, request.version()};
    response.set(http::field::server, "orvelo panel");
    response.set(http::field::content_type, type);
    response.set(http::field::cache_control, "no-store");
    response.set("X-Content-Type-Options", "nosniff");
    response.set("X-Frame-Options", "DENY");
    response.set("Referrer-Policy", "no-referrer");
    response.set("Content-Security-Policy",
                 "default-src 'self'; connect-src 'self' ws://" + state.options.listen + ":" +
                     std::to_string(state.port) + "; frame-ancestors 'none'");
    response.keep_alive(request.keep_alive());
    response.body() = body;
    response.prepare_payload();
    return response;
}

Response Error(const State &state, const Request &request, http::status status,
               const std::string &message) {
    return Answer(state, request, status, json{{"error", message}}.dump());
}

void Route(State &state, const std::shared_ptr<Http_Session> &session, Request request) {
    try {
        std::string host(request[http::field::host]);
        if (!Host_Allowed(host, state.options.listen, state.port))
            Refuse(http::status::misdirected_request,
                   "Host '" + host + "' is not this panel's address");
        std::string target(request.target());
        std::string path = target.substr(0, target.find('?'));
        std::string cookie =
            Cookie_Value(std::string(request[http::field::cookie]), state.cookieName);
        bool authorised = Same_Token(cookie, state.token);

        if (request.method() == http::verb::get && path == "/" &&
            Same_Token(Query_Value(target, "token"), state.token)) {
            // The token becomes a cookie; the address bar loses it.
            Response response = Answer(state, request, http::status::see_other, "", "text/plain");
            response.set(http::field::location, "/");
            response.set(http::field::set_cookie, state.cookieName + "=" + state.token +
                                                      "; HttpOnly; SameSite=Strict; Path=/");
            return session->Send(std::move(response));
        }
        if (!authorised)
            Refuse(http::status::forbidden,
                   "no valid token: open the address that orvelo panel printed");

        if (websocket::is_upgrade(request)) {
            std::string origin(request[http::field::origin]);
            if (!Origin_Allowed(origin, state.options.listen, state.port))
                Refuse(http::status::forbidden, "Origin '" + origin + "' is not this panel's");
            if (path != "/live") Refuse(http::status::not_found, "no WebSocket at " + path);
            Board &board = Board_Named(state, Query_Value(target, "board"));
            auto live =
                std::make_shared<Live_Session>(session->Release(), board.Id(), state.connections);
            state.live.push_back(live);
            // Its blocks are copied from now on, not at the pump's next look.
            board.live.Viewed(true);
            live->Accept(request);
            return;
        }
        if (path.compare(0, 5, "/api/") == 0) return Handle_Api(state, session, request, path);
        if (request.method() != http::verb::get)
            Refuse(http::status::method_not_allowed, "only GET here");
        const Asset *asset = Find_Asset(path == "/" ? "/index.html" : path.c_str());
        if (!asset) Refuse(http::status::not_found, "no " + path);
        std::string body(reinterpret_cast<const char *>(asset->data), asset->size);
        if (path == "/") {
            // The page sends the token back in a header with every change,
            // which no other site's page can read from here.
            auto at = body.find("@TOKEN@");
            if (at != std::string::npos) body.replace(at, 7, state.token);
        }
        session->Send(Answer(state, request, http::status::ok, body, asset->type));
    } catch (const Refused &refused) {
        session->Send(
            Error(state, request, static_cast<http::status>(refused.status), refused.message));
    }
}

} // namespace orvelo_panel
