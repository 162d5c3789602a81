// `orvelo panel`: the test panel in the browser.
#ifndef ORVELO_TOOL_COMMANDS_PANEL_H
#define ORVELO_TOOL_COMMANDS_PANEL_H

#include <CLI/CLI.hpp>

#include <atomic>

namespace orvelo_tool {

// Adds the command and its options to `app`; returns it.
CLI::App *Add_Panel_Command(CLI::App &app);
// Runs the command as parsed until `stop` is set; returns the exit status.
int Run_Panel_Command(const std::atomic<bool> &stop);

} // namespace orvelo_tool

#endif
