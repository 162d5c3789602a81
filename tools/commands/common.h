// What the commands of orvelo.exe share: their entry points, the parsing of
// their command lines, numbers with the valid values they go to, and the
// lines of a failed call.
#ifndef ORVELO_TOOL_COMMANDS_COMMON_H
#define ORVELO_TOOL_COMMANDS_COMMON_H

#include "arguments.h"

#include <orvelo_api_table.h>

#include <CLI/CLI.hpp>

#include <optional>
#include <string>
#include <vector>

namespace orvelo_tool {

// Each command takes the arguments after its name and returns the exit status.
using Args = std::vector<std::string>;
int List_Command(const Args &args);
int Info_Command(const Args &args);
int Sample_Command(const Args &args);
int Port_Command(const Args &args);
int Acquire_Command(const Args &args);
int Panel_Command(const Args &args);

// The valid values of the numbers the commands pass on, tested before any call.
// The valid values of the exports' table.
constexpr Valid_Values kBoard{"BOARD", ORVELO_BOARD_ID_MIN, ORVELO_BOARD_ID_MAX,
                              "Orvelo_Device_Open"};
constexpr Valid_Values kRange{"--range", ORVELO_SET_RANGE_RANGE_MIN, ORVELO_SET_RANGE_RANGE_MAX,
                              "Orvelo_Set_Range"};

// A bad command line: what is wrong, in the tool's words.
struct Usage_Error {
    std::string message;
};

// Ends a command's help with the exit statuses.
void Add_Footer(CLI::App &app);
// Parses `args`; nothing to go on with, or the status to end with: 0 after
// --help (printed), 2 after a bad command line (one line said).
std::optional<int> Parse(CLI::App &app, const std::string &command, const Args &args);
// Says `message` and how to get help; returns 2.
int Usage(const std::string &command, const std::string &message);

// The number `text` within `valid`, or a Usage_Error that says what is wrong.
std::int64_t Number(const std::string &text, const Valid_Values &valid);
// A list "E,E,..." of `length` numbers within `each`.
std::vector<int> Numbers(const std::string &text, const Valid_Values &length,
                         const Valid_Values &each);

// Says the line of a failed call; returns its exit status.
int Failed(int board, const char *function, int result);
// Opens the board; 0, or the status of the failed open (said).
int Open(short board);
// Says that the command was interrupted and the board is closed; returns 4.
int Interrupted(short board);

} // namespace orvelo_tool

#endif
