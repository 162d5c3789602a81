#include "results.h"

#include "orvelo_api_table.h"

#include <cstdio>

namespace orvelo_tool {

namespace {

const std::string kOpen = "Orvelo_Device_Open";

// Whether the function's response carries nothing the call uses: a short one
// still gives 0.
bool Ignores_Response(const std::string &function) {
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
#define ORVELO_MEANING(value, text)                                                                \
    if (result == value) return text;
    ORVELO_OPEN_MEANINGS(ORVELO_MEANING)
    return ORVELO_UNDOCUMENTED_MEANING;
}

const char *Operation_Meaning(const std::string &function, int result) {
    if (Ignores_Response(function)) {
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
    return std::string("sampling ") + (word & 1 ? "on" : "off") + ", range " +
           std::to_string((word >> 4) & 3) + ", pattern of " + std::to_string((word >> 8) & 15);
}

std::string Summary_Line(std::int64_t samples, double seconds, const std::string &where) {
    char text[160];
    double rate = seconds > 0 ? static_cast<double>(samples) / seconds / 1e6 : 0;
    // Tenths of a second, or thousandths for a run shorter than one.
    std::snprintf(text, sizeof text, "%lld samples in %.*f s (%.2f MS/s) to ",
                  static_cast<long long>(samples), seconds < 1 ? 3 : 1, seconds, rate);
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
