// What a recording is asked to do, and the one check of it that every front
// end (the command line, the panel) runs before anything reaches a board.
// Portable, so the host build tests it.
#ifndef ORVELO_RECORDING_SETTINGS_H
#define ORVELO_RECORDING_SETTINGS_H

#include "sample_format.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvelo_tool {

// What to record. Each optional setting, when absent, is not sent: the board
// keeps what it had. Numbers are held as they were asked, wide, so that the
// check can say what was wrong with them; Settings_Problem is empty before a
// recording uses them.
struct Acquisition_Settings {
    std::int64_t board = 0;
    std::optional<std::vector<int>> pattern; // with `word` and `nibble`
    std::int64_t word = 1, nibble = 0;
    std::optional<std::int64_t> range;
    std::optional<std::array<std::int64_t, 4>> start; // A, B, C, MODE for Orvelo_Start_Adc
    std::int64_t samples = 0;                         // 0: until stopped, or for `durationMs`
    std::int64_t durationMs = 0;                      // 0: no limit of time
    std::int64_t block = 65536;                       // samples a fetch
    std::string output = "-"; // a file name (UTF-8), "-" for standard output, "" for none
    bool replace = false;     // an existing file may be replaced
    Format format = Format::csv;
    std::int64_t columns = 1; // CSV and npy; with no output, what a viewer shows a row
};

// How a front end writes each setting in its messages; the command line's
// words unless told otherwise.
struct Setting_Words {
    const char *board = "BOARD";
    const char *patternLength = "--pattern's number of entries";
    const char *word = "--word", *nibble = "--nibble", *range = "--range";
    const char *start[4] = {"--start A", "--start B", "--start C", "--start MODE"};
    const char *samples = "--samples", *duration = "--duration", *block = "--block";
    const char *columns = "--columns", *format = "--format", *replace = "--force";
};

// Empty when `settings` can be recorded as they are; otherwise the first
// problem, in `words`: a value outside what the library takes (from the
// exports' table), rows that npy cannot hold whole, an npy header that
// cannot count its rows on standard output.
std::string Settings_Problem(const Acquisition_Settings &settings,
                             const Setting_Words &words = Setting_Words());

// The block to fetch when none is asked for: the most a fetch takes, cut to
// whole rows for npy, whose every fetch ends a row.
std::int64_t Default_Block(Format format, std::int64_t columns);

// Whether a recording ends by itself (a number of samples or a time), or
// only when stopped.
inline bool Ends_By_Itself(const Acquisition_Settings &settings) {
    return settings.samples > 0 || settings.durationMs > 0;
}

} // namespace orvelo_tool

#endif
