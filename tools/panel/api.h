// The board API under /api/, once the router has let the request in: a table
// of {method, path, handler}. GETs read the boards; POSTs change them and
// need a JSON body, which each handler checks before it hands the change to
// its Board. Windows only.
#ifndef ORVELO_PANEL_API_H
#define ORVELO_PANEL_API_H

#include "beast.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

namespace orvelo_panel {

struct State;
class Http_Session;

// Answers a request whose path (without its query) starts with /api/.
void Handle_Api(State &state, const std::shared_ptr<Http_Session> &session, const Request &request,
                const std::string &path);

} // namespace orvelo_panel

#endif
