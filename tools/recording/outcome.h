// How a recording ended, its exit status and the lines that say so, from
// what the board's side and the writer left. Portable: the host build tests
// every ending with a table.
#ifndef ORVELO_RECORDING_OUTCOME_H
#define ORVELO_RECORDING_OUTCOME_H

#include "block_writer.h"

#include <cstdint>
#include <string>
#include <vector>

namespace orvelo_tool {

enum class Ending {
    done,          // every sample asked for, or the time was up
    stopped,       // a stop that was asked for: the end of a recording until stopped, or the
                   // user's own (the panel's Stop)
    interrupted,   // a stop before the samples or the time asked for
    abandoned,     // a second stop: the call under way left to itself
    output_closed, // the program reading standard output went away
    board_failed,  // a library call failed
    write_failed,  // the output could not be written
    refused,       // nothing called: the output cannot be made or replaced
};
const char *Ending_Name(Ending ending);

// What the ending is decided from.
struct Outcome_Facts {
    int board = 0;
    Write_Failure writeFailure;
    bool abandoned = false;
    int stops = 0;
    std::string stopReason; // the front end's line for a stop its user asked for
    bool endsByItself = false, reached = false; // a count or time was asked for; it was reached
    std::vector<std::string> boardLines;        // the failed calls, in order
    int boardStatus = 0;                        // the first failed call's exit status
};

struct Outcome {
    Ending ending = Ending::done;
    int status = 0;
    std::vector<std::string> lines; // the failed calls first, then what the ending means
};

Outcome Decide_Outcome(const Outcome_Facts &facts);

} // namespace orvelo_tool

#endif
