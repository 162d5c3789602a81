/*
 * Reduces what the writer, the stops and the board's calls left behind to one ending, with its
 * exit status and lines. The branches form a ranking in which the first match wins: write
 * failures, then abandonment, then stops, then a failed call. The lines of failed calls are copied
 * in first, so they survive whichever ending is chosen.
 */
#include "outcome.h"

#include "results.h"

namespace orvelo_tool {

const char *Ending_Name(Ending ending) {
    switch (ending) {
    case Ending::done:
        return "done";
    case Ending::stopped:
        return "stopped";
    case Ending::interrupted:
        return "interrupted";
    case Ending::abandoned:
        return "abandoned";
    case Ending::output_closed:
        return "output closed";
    case Ending::board_failed:
        return "board failed";
    case Ending::write_failed:
        return "write failed";
    case Ending::refused:
        return "refused";
    }
    // Reached by a value outside the enumeration.
    return "?";
}

Outcome Decide_Outcome(const Outcome_Facts &f) {
    Outcome o;
    o.lines = f.boardLines;
    const std::string board = "board " + std::to_string(f.board) + ": ";
    if (f.writeFailure.kind == Write_Failure::closed) {
        o.ending = Ending::output_closed;
        o.status = kExitInterrupted;
    } else if (f.writeFailure.kind != Write_Failure::none) {
        o.ending = Ending::write_failed;
        o.status = kExitOutput;
    } else if (f.abandoned) {
        o.ending = Ending::abandoned;
        o.status = kExitInterrupted;
        o.lines.push_back(board + "the call under way was abandoned; the board is stopped and "
                                  "closed only if it returns before the program ends");
    } else if (f.stops > 0 && f.boardStatus == kExitOk &&
               (!f.stopReason.empty() || !f.endsByItself || f.reached)) {
        // What was asked for is what the recording holds.
        o.ending = f.reached && f.stopReason.empty() ? Ending::done : Ending::stopped;
        // A limit reached without a stop reason counts as done and adds no line.
        if (o.ending == Ending::stopped)
            o.lines.push_back(f.stopReason.empty()
                                  ? board + "stopped; sampling stopped and the board closed"
                                  : f.stopReason);
    } else if (f.stops > 0) {
        // Left for a stop that came after a failed call, or before the limit asked for and without
        // a reason.
        o.ending = Ending::interrupted;
        o.status = kExitInterrupted;
        o.lines.push_back(board + "interrupted; sampling stopped and the board closed");
    } else if (f.boardStatus != kExitOk) {
        o.ending = Ending::board_failed;
        o.status = f.boardStatus;
    }
    // With no branch taken, the defaults stand: done, status 0.
    return o;
}

} // namespace orvelo_tool
