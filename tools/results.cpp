/*
 * Puts the integer results of library calls into the words and exit statuses that the tool
 * reports. Meanings come from the macro lists in orvelo_api_table.h, each entry expanded into an
 * if that returns its text, with one shared text for a result that no entry matches. Failure_Line
 * and Exit_Status_For choose between an open and a board operation by comparing the function's
 * name with kOpen, and Scan_Problems words its lines through the same helpers. Nothing here
 * changes shared state, so the calls need no order.
 */
#include "results.h"

#include "orvelo_api_table.h"

#include <algorithm>
#include <cstdio>

namespace orvelo_tool {

namespace {

// Compared as exact text, so a name spelled differently would be worded and numbered as a board
// operation.
const std::string kOpen = "Orvelo_Device_Open";

// Whether the function's response carries nothing the call uses: a short one
// still gives 0.
bool Ignores_Response(const std::string &function) {
// Turns each listed name into a string literal, so a function missing from the list falls through
// to false.
#define ORVELO_IGNORES(name)                                                                       \
    if (function == #name) return true;
    ORVELO_API_IGNORES_RESPONSE(ORVELO_IGNORES)
#undef ORVELO_IGNORES
    return false;
}

} // namespace

// The meanings are the API table's (bindings/api.toml), as the Python
// package's exceptions word them.
const char *Open_Meaning(int result) {
// Needs a variable called result where it is expanded, and stays defined because Operation_Meaning
// uses it too.
#define ORVELO_MEANING(value, text)                                                                \
    if (result == value) return text;
    ORVELO_OPEN_MEANINGS(ORVELO_MEANING)
    return ORVELO_UNDOCUMENTED_MEANING;
}

const char *Open_Remedy(int result) {
    switch (result) {
    case 2:
        return "install the kernel driver (see the guide), then start again";
    case 3:
        return "close the other program or panel that has the board open, then Scan";
    case 4:
        return "unplug boards until at most 16 are attached, then Scan";
    case 5:
        return "unplug the board and plug it in again, then Scan";
    case 6:
        return "plug in a board and check its board ID, then Scan";
    }
    return "";
}

std::vector<Scan_Problem> Scan_Problems(const short (&results)[16]) {
    std::vector<Scan_Problem> lines;
    bool opened = false;
    for (short r : results)
        opened = opened || r == 0;
    for (int board = 0; board < 16; ++board) {
        short result = results[board];
        // 0 is an open and 6 an ID without a board; neither is a board that was found but failed.
        if (result == 0 || result == 6) continue;
        // Can hold only at board 0, as all sixteen must match, so the return drops no collected
        // line. Sixteen 2s give one line; fifteen 2s and one 6 give fifteen lines.
        if (!opened && std::all_of(results, results + 16, [&](short r) { return r == result; }))
            // One cause for all: the driver, or too many boards.
            return {{result, "boards 0-15: " + kOpen + " gave " + std::to_string(result) + ": " +
                                 Open_Meaning(result)}};
        lines.push_back({result, Failure_Line(board, kOpen, result)});
    }
    // No open and no line means that all sixteen results were 6.
    if (!opened && lines.empty())
        lines.push_back({6, "boards 0-15: " + kOpen +
                                " gave 6: no board of the model is attached, or none reports a "
                                "board ID 0-15"});
    return lines;
}

const char *Operation_Meaning(const std::string &function, int result) {
    if (Ignores_Response(function)) {
        // Tried first so that its wording wins; a result it lacks goes on to the general list.
        ORVELO_IGNORING_RESPONSE_MEANINGS(ORVELO_MEANING)
    }
    ORVELO_OPERATION_MEANINGS(ORVELO_MEANING)
#undef ORVELO_MEANING
    return ORVELO_UNDOCUMENTED_MEANING;
}

std::string Failure_Line(int board, const std::string &function, int result) {
    return "board " + std::to_string(board) + ": " + function + " gave " + std::to_string(result) +
           ": " + (function == kOpen ? Open_Meaning(result) : Operation_Meaning(function, result));
}

int Exit_Status_For(const std::string &function, int result) {
    return (function == kOpen ? kExitOpenBase : kExitOperationBase) + result;
}

std::string Status_Word_Meaning(int word) {
    // For example 0x411 has bit 0 set, 1 in bits 4-5 and 4 in bits 8-11: "sampling on, range 1,
    // pattern of 4".
    return std::string("sampling ") + (word & 1 ? "on" : "off") + ", range " +
           std::to_string((word >> 4) & 3) + ", pattern of " + std::to_string((word >> 8) & 15);
}

std::string Summary_Line(std::int64_t samples, double seconds, const std::string &where) {
    char text[160];
    // A run of no measured length gets rate 0 instead of a division by zero.
    double rate = seconds > 0 ? static_cast<double>(samples) / seconds / 1e6 : 0;
    // Tenths of a second, or thousandths for a run shorter than one.
    std::snprintf(text, sizeof text, "%lld samples in %.*f s (%.2f MS/s) to ",
                  static_cast<long long>(samples), seconds < 1 ? 3 : 1, seconds, rate);
    // Appended outside the fixed buffer, so a long path is not cut off.
    return text + where;
}

std::string Write_Failure_Line(const Write_Failure &failure, const std::string &where,
                               std::int64_t samples) {
    std::string held = samples ? where + " holds the first " + std::to_string(samples) + " samples"
                               : "no sample was written";
    switch (failure.kind) {
    case Write_Failure::disk_full:
        return "the disk is full; " + held;
    case Write_Failure::closed:
        return where + " was closed by the program reading it after " + std::to_string(samples) +
               " samples; stopped as after Ctrl+C";
    default:
        return "writing " + where + " failed: " +
               (failure.text.empty() ? std::string("no reason given") : failure.text) + "; " + held;
    }
}

} // namespace orvelo_tool
