#include "state.h"

#include "checks.h"

#include <orvelo.h>

namespace orvelo_panel {

namespace {

// On the scanner's thread.
std::vector<short> Probe(const std::vector<short> &ids) {
    // The boards listed from this open on their threads once it is done.
    std::lock_guard<orvelo_tool::Thread_Lock> hold(Open_Close_Lock());
    std::vector<short> found;
    for (short id : ids) {
        if (Orvelo_Device_Open(id) != ORVELO_OPEN_OK) continue;
        // The board's own thread opens it again and keeps it.
        Orvelo_Device_Close(id);
        found.push_back(id);
    }
    return found;
}

} // namespace

State::State(const Server_Options &options_)
    : options(options_), library(orvelo_tool::Answering_Library()),
      scanner(Probe, [this](std::function<void()> task) { net::post(io, std::move(task)); }) {}

void Scan(State &state, std::function<void()> done) {
    std::vector<short> unlisted;
    for (short id = 0; id < 16; ++id)
        if (!state.boards.count(id)) unlisted.push_back(id);
    state.scanner.Scan(unlisted, [&state, done = std::move(done)](const std::vector<short> &found) {
        if (state.stopped) return;
        for (short id : found)
            if (!state.boards.count(id))
                state.boards[id] = std::make_unique<Board>(id, state.library);
        done();
    });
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
