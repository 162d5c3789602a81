// What the parts of the panel's server share: the options, the port and
// token, the records folder, the library, the boards and the live views.
// All of it is used on the io thread only; each Board guards its own state.
// Windows only.
#ifndef ORVELO_PANEL_STATE_H
#define ORVELO_PANEL_STATE_H

#include "beast.h"

#include "board.h"
#include "rig_recording.h"
#include "checks.h"
#include "scanner.h"
#include "library_info.h"
#include "results.h"
#include "server.h"

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace orvelo_panel {

class Http_Session;
class Live_Session;

struct State {
    explicit State(const Server_Options &options);

    Server_Options options;
    // Before io: the sessions its handlers hold take themselves out of these.
    Connection_Limits limits{kMaxConnections, kMaxPerAddress};
    std::map<std::uint64_t, std::weak_ptr<Http_Session>> sessions;
    net::io_context io{1};
    unsigned port = 0;
    std::string token, recordsDir;
    orvelo_tool::Library_Info library;
    std::map<short, std::unique_ptr<Board>> boards;
    // The recording of several boards under way, or the last one. After the
    // boards: it ends first, and gives them back.
    std::unique_ptr<Rig_Recording> rig;
    std::vector<std::weak_ptr<Live_Session>> live;
    // What the last scan found wrong, as `orvelo list` says it.
    std::vector<orvelo_tool::Scan_Problem> problems;
    // What the scanner's last probe of each ID gave; read on io once it has
    // handed its answer over.
    std::array<short, 16> probed{};
    bool stopped = false;
    // After io and the boards: destroyed first, it waits for a scan under
    // way, whose answer io then drops.
    Scanner scanner;
};

// The listed board of a request's path or query ("3"); refuses (404) any
// other text.
Board &Board_Named(State &state, const std::string &text);

// Probes every board ID not listed yet, off the io thread; then, back on
// it, lists the boards that opened, keeps what it found wrong in `problems`,
// says what it found as an event and calls `done`.
void Scan(State &state, std::function<void()> done);

} // namespace orvelo_panel

#endif
