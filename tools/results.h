// What `orvelo` says about a library call that did not succeed, and the exit
// status it ends with. The library stores nothing with a failure; the tool
// tests every argument against the valid values before it calls and never
// passes a null pointer, so each result has one meaning here. Portable.
#ifndef ORVELO_TOOL_RESULTS_H
#define ORVELO_TOOL_RESULTS_H

#include "block_writer.h"

#include <cstdint>
#include <string>
#include <vector>

namespace orvelo_tool {

// Exit statuses, one per kind of failure. An open that gives R ends with
// 10 + R, a board operation that gives R with 20 + R.
enum Exit_Status {
    kExitOk = 0,
    kExitUsage = 2,       // bad command line or a value outside the valid values
    kExitOutput = 3,      // the output file could not be opened or written
    kExitInterrupted = 4, // Ctrl+C, Ctrl+Break, a closed console or standard output closed
    kExitExists = 5,      // the output file exists and --force was not given
    kExitOpenBase = 10,
    kExitOperationBase = 20,
};

// The meaning of a result of Orvelo_Device_Open.
const char *Open_Meaning(int result);

// What a user can do about an open that gave `result` (2-6), as one sentence;
// empty for the others.
const char *Open_Remedy(int result);

// What a scan of board IDs 0-15 that gave `results` found wrong, in the lines
// `orvelo list` says: one line for every ID when none opened and all gave the
// same failure (no driver, too many boards), else one line a board that was
// found but failed, and the no-board line when none opened and none failed.
// Empty when a board opened and none failed.
struct Scan_Problem {
    int result; // of Orvelo_Device_Open
    std::string line;
};
std::vector<Scan_Problem> Scan_Problems(const short (&results)[16]);

// The meaning of a result of the board operation `function` called with valid
// arguments and no null pointer.
const char *Operation_Meaning(const std::string &function, int result);

// "board B: FUNCTION gave R: MEANING", the one line of a failed call.
std::string Failure_Line(int board, const std::string &function, int result);

// The exit status for a failed call of `function` that gave `result`.
int Exit_Status_For(const std::string &function, int result);

// The status word's bits as the panel shows them: "sampling on, range 1,
// pattern of 4" (bit 0, bits 4-5, bits 8-11).
std::string Status_Word_Meaning(int word);

// The line that ends every recording: "3000000 samples in 4.0 s (0.75 MS/s)
// to run.csv".
std::string Summary_Line(std::int64_t samples, double seconds, const std::string &where);

// What a failed write means and what the destination holds, e.g. "the disk is
// full; run.csv holds the first 524288 samples".
std::string Write_Failure_Line(const Write_Failure &failure, const std::string &where,
                               std::int64_t samples);

} // namespace orvelo_tool

#endif
