#include "state.h"

#include "checks.h"

#include <orvelo.h>

namespace orvelo_panel {

State::State(const Server_Options &options_)
    : options(options_), library(orvelo_tool::Answering_Library()) {}

void Scan(State &state) {
    // The boards made here open on their threads once the scan is done.
    std::lock_guard<orvelo_tool::Thread_Lock> hold(Open_Close_Lock());
    for (short id = 0; id < 16; ++id) {
        if (state.boards.count(id)) continue;
        if (Orvelo_Device_Open(id) != ORVELO_OPEN_OK) continue;
        // The board's own thread opens it again and keeps it.
        Orvelo_Device_Close(id);
        state.boards[id] = std::make_unique<Board>(id, state.library);
    }
}

Board &Board_Named(State &state, const std::string &text) {
    if (text.empty() || text.size() > 2 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        Refuse(404, "no board '" + text + "'");
    auto it = state.boards.find(static_cast<short>(std::stoi(text)));
    if (it == state.boards.end()) Refuse(404, "no board " + text + " is listed");
    return *it->second;
}

} // namespace orvelo_panel
