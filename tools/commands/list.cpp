// orvelo list: every board ID 0-15 that opens, with its status word.
#include "common.h"

#include "console.h"
#include "library_info.h"
#include "results.h"

#include <orvelo.h>

#include <algorithm>
#include <cstdio>

namespace orvelo_tool {

// Opens, reads and closes one board at a time, so at most one is open. The open results are kept
// for the whole scan and settle the messages and the exit status afterwards.
int List_Command(const Args &args) {
    CLI::App app{"Every board ID 0-15 that opens, with its status word", "orvelo list"};
    Add_Footer(app);
    if (auto status = Parse(app, "list", args)) return *status;

    Library_Info library = Answering_Library();
    if (library.simulated) Say("note: the boards are simulated ones, from " + library.path);
    short results[16];
    int opened = 0, status = kExitOk;
    for (short board = 0; board < 16; ++board) {
        // The board named is the last one tried: a stop seen before board 3 names board 2, and one
        // before board 0 names 0.
        if (Stop_Requested()) return Interrupted(board > 0 ? board - 1 : 0);
        results[board] = Orvelo_Device_Open(board);
        // A failed open is only recorded here; there is nothing to close.
        if (results[board] != ORVELO_OPEN_OK) continue;
        ++opened;
        int word = 0;
        short result = Orvelo_Get_Status(board, &word);
        if (result == ORVELO_OK) {
            char line[48];
            std::snprintf(line, sizeof line, "board %d: status word 0x%04X", board,
                          static_cast<unsigned>(word));
            Print(line);
        } else {
            int failed = Failed(board, "Orvelo_Get_Status", result);
            // The first failed status read sets the exit status, and the scan goes on to the other
            // boards.
            if (status == kExitOk) status = failed;
        }
        Orvelo_Device_Close(board);
    }
    if (Stop_Requested()) return Interrupted(15);
    // Boards that were found but failed, named one by one: the others are
    // simply not there. The panel says the same lines.
    for (const Scan_Problem &problem : Scan_Problems(results))
        Say(problem.line);
    // With no board open, one result shared by all 16 gives the status, even when it is "not
    // found". If 15 are not found and one failed otherwise, `one` is false and the loop below
    // picks that failure.
    if (!opened) {
        short cause = ORVELO_OPEN_NOT_FOUND;
        for (short r : results)
            if (r != ORVELO_OPEN_NOT_FOUND) cause = r;
        bool one = std::all_of(results, results + 16, [&](short r) { return r == cause; });
        if (one) return Exit_Status_For("Orvelo_Device_Open", cause);
    }
    // The first open failure in board order counts, unless a status read failed earlier. Missing
    // boards don't, so one good board and 15 absent ones end with 0.
    for (short board = 0; board < 16; ++board)
        if (results[board] != ORVELO_OPEN_OK && results[board] != ORVELO_OPEN_NOT_FOUND &&
            status == kExitOk)
            status = Exit_Status_For("Orvelo_Device_Open", results[board]);
    return status;
}

} // namespace orvelo_tool
