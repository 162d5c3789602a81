#include "state.h"

#include "checks.h"

#include <orvelo.h>

namespace orvelo_panel {

State::State(const Server_Options &options_)
    : options(options_), library(orvelo_tool::Answering_Library()) {}

void Scan(State &state) {
    short results[16];
    std::string added;
    {
        // The boards made here open on their threads once the scan is done.
        std::lock_guard<orvelo_tool::Thread_Lock> hold(Open_Close_Lock());
        for (short id = 0; id < 16; ++id) {
            // A listed board is ours, open or not: it counts as found.
            if (state.boards.count(id)) {
                results[id] = ORVELO_OPEN_OK;
                continue;
            }
            results[id] = Orvelo_Device_Open(id);
            if (results[id] != ORVELO_OPEN_OK) continue;
            // The board's own thread opens it again and keeps it.
            Orvelo_Device_Close(id);
            state.boards[id] = std::make_unique<Board>(id, state.library);
            added += (added.empty() ? "" : ", ") + std::to_string(id);
        }
    }
    state.problems = orvelo_tool::Scan_Problems(results);
    std::string listed;
    for (auto &entry : state.boards)
        listed += (listed.empty() ? "" : ", ") + std::to_string(entry.first);
    Events().Add(-1, "note",
                 "scan: " +
                     (listed.empty()
                          ? std::string("no board opened")
                          : "board" + std::string(state.boards.size() > 1 ? "s " : " ") + listed) +
                     (added.empty() ? "" : " (new: " + added + ")"));
    for (const auto &problem : state.problems)
        Events().Add(-1, "error", problem.line + "; " + orvelo_tool::Open_Remedy(problem.result));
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
