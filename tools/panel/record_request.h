// What a page asks to record, turned into the recording engine's settings
// and checked whole before any board is called: one board's recording or
// live view, or a recording of several boards. Windows only.
#ifndef ORVELO_PANEL_RECORD_REQUEST_H
#define ORVELO_PANEL_RECORD_REQUEST_H

#include "beast.h"

#include "acquisition.h"
#include "rig_recording.h"

#include <nlohmann/json.hpp>

namespace orvelo_panel {

struct State;

// The settings of a recording or live view that the page asked for; `view`
// gets the columns the live view draws, which the file's format may not have.
// A board of several (`ofSeveral`) records to the file with its board in the
// name (run-b0.csv).
orvelo_tool::Acquisition_Settings Acquisition_From(const State &state, short board,
                                                   const nlohmann::json &body, int *view = nullptr,
                                                   bool ofSeveral = false);

// A recording of the boards a body names, each with the body's settings, as
// acquire records several: every board listed, open and not sampling, no
// other such recording under way, every board's files and the run file
// plain names in the records folder that do not exist (or may be replaced).
Rig_Request Rig_Request_From(State &state, const nlohmann::json &body);

} // namespace orvelo_panel

#endif
