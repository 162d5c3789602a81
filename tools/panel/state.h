// What the parts of the panel's server share: the options, the port and
// token, the records folder, the library, the boards and the live views.
// All of it is used on the io thread only; each Board guards its own state.
// Windows only.
#ifndef ORVELO_PANEL_STATE_H
#define ORVELO_PANEL_STATE_H

#include "beast.h"

#include "board.h"
#include "library_info.h"
#include "results.h"
#include "server.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace orvelo_panel {

class Live_Session;

struct State {
    explicit State(const Server_Options &options);

    Server_Options options;
    // Before io: handlers it destroys still count down.
    std::size_t connections = 0;
    net::io_context io{1};
    unsigned port = 0;
    std::string token, cookieName, recordsDir;
    orvelo_tool::Library_Info library;
    std::map<short, std::unique_ptr<Board>> boards;
    std::vector<std::weak_ptr<Live_Session>> live;
    // What the last scan found wrong, as `orvelo list` says it.
    std::vector<orvelo_tool::Scan_Problem> problems;
    bool stopped = false;
};

// The listed board of a request's path or query ("3"); refuses (404) any
// other text.
Board &Board_Named(State &state, const std::string &text);

// Adds every board ID that opens and is not listed yet; keeps what it found
// wrong in `problems` and says what it found as an event.
void Scan(State &state);

} // namespace orvelo_panel

#endif
