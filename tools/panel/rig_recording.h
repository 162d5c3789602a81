// The panel's recording of several boards at once: the recording engine's
// Rig (as `orvelo acquire 0,1,5`) on a thread of its own, each board's calls
// lent to it for the run (Board::Lend), one stop for all, and what every
// page shows of it, kept after it ended. Windows only.
#ifndef ORVELO_PANEL_RIG_RECORDING_H
#define ORVELO_PANEL_RIG_RECORDING_H

#include "board.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

namespace orvelo_panel {

struct Rig_Request {
    std::vector<Board *> boards;
    std::vector<orvelo_tool::Acquisition_Settings> settings; // each board's, its file named
    int view = 1;
    std::string given;   // the file name as the page gave it ("run.csv")
    std::string runFile; // the run file's whole path
    bool replace = false, allOrNothing = false;
};

class Rig_Recording {
  public:
    // Lends every board, then records; answers `reply` once every board
    // samples or ended, or with the first refusal (nothing recorded then).
    Rig_Recording(Rig_Request request, Reply reply);
    // Stops the recording and waits for its end.
    ~Rig_Recording();
    Rig_Recording(const Rig_Recording &) = delete;
    Rig_Recording &operator=(const Rig_Recording &) = delete;

    // Once: the boards stop after the fetch under way.
    void Stop(const std::string &userReason);
    bool Running() const;
    // {"run_file", "running", "all_or_nothing", "status", "lines",
    //  "boards": [{"board", "file", "fetched", "samples", "ended", "status",
    //  "line"}...]}
    nlohmann::json State() const;

    struct Core;

  private:
    std::shared_ptr<Core> core_;
};

} // namespace orvelo_panel

#endif
