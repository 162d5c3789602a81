/*
 * Finds the boards, lists them, and looks one up for a request. Scan hands the unlisted IDs to the
 * Scanner, which runs Probe on its own thread; the answer comes back to the io thread through
 * net::post, where the Boards are made and the problems kept. `probed` is written on the scanner's
 * thread and read in the posted answer, so that order stands in for a lock.
 */
#include "state.h"

#include "checks.h"

#include <orvelo.h>

#include <array>
#include <string>

namespace orvelo_panel {

namespace {

// On the scanner's thread: what each ID's open gave, 0 for those that opened
// (and are closed again, for their board's own thread to open and keep).
std::vector<short> Probe(const std::vector<short> &ids, std::array<short, 16> &results) {
    // The boards listed from this open on their threads once it is done.
    std::lock_guard<orvelo_tool::Thread_Lock> hold(Open_Close_Lock());
    std::vector<short> found;
    for (short id : ids) {
        // Each ID is an index into the 16 results, so it must be 0 to 15.
        results[static_cast<std::size_t>(id)] = Orvelo_Device_Open(id);
        if (results[static_cast<std::size_t>(id)] != ORVELO_OPEN_OK) continue;
        Orvelo_Device_Close(id);
        found.push_back(id);
    }
    return found;
}

std::string Ids(const std::vector<short> &ids) {
    std::string text;
    for (short id : ids)
        text += (text.empty() ? "" : ", ") + std::to_string(id);
    return text;
}

} // namespace

// Both lambdas keep `this`, so a State must stay where it was made.
State::State(const Server_Options &options_)
    : options(options_), library(orvelo_tool::Answering_Library()),
      scanner([this](const std::vector<short> &ids) { return Probe(ids, probed); },
              [this](std::function<void()> task) { net::post(io, std::move(task)); }) {}

void Scan(State &state, std::function<void()> done) {
    std::vector<short> unlisted;
    for (short id = 0; id < 16; ++id)
        if (!state.boards.count(id)) unlisted.push_back(id);
    state.scanner.Scan(unlisted, [&state, done = std::move(done)](const std::vector<short> &found) {
        // Shutting down clears the boards; a late answer must not list new ones.
        if (state.stopped) return;
        std::vector<short> added;
        // Looks again, since two scans answered by one probe both run this with the same `found`,
        // and the second would replace the first one's Boards.
        for (short id : found)
            if (!state.boards.count(id)) {
                state.boards[id] = std::make_unique<Board>(id, state.library);
                added.push_back(id);
            }
        // A listed board is ours, open or not: it counts as found.
        short results[16];
        std::vector<short> listed;
        for (short id = 0; id < 16; ++id) {
            bool ours = state.boards.count(id) > 0;
            results[id] = ours ? ORVELO_OPEN_OK : state.probed[static_cast<std::size_t>(id)];
            if (ours) listed.push_back(id);
        }
        state.problems = orvelo_tool::Scan_Problems(results);
        Events().Add(-1, "note",
                     "scan: " +
                         (listed.empty()
                              ? std::string("no board opened")
                              : (listed.size() > 1 ? "boards " : "board ") + Ids(listed)) +
                         (added.empty() ? "" : " (new: " + Ids(added) + ")"));
        for (const auto &problem : state.problems)
            Events().Add(-1, "error",
                         problem.line + "; " + orvelo_tool::Open_Remedy(problem.result));
        done();
    });
}

Board &Board_Named(State &state, const std::string &text) {
    // Two digits at most, so stoi cannot overflow; "03" names board 3, and "99" goes on to the
    // lookup.
    if (text.empty() || text.size() > 2 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        Refuse(404, "no board '" + text + "'");
    auto it = state.boards.find(static_cast<short>(std::stoi(text)));
    if (it == state.boards.end()) Refuse(404, "no board " + text + " is listed");
    return *it->second;
}

} // namespace orvelo_panel
