/*
 * Checks a recording's settings and picks the block size when none was asked for. Settings_Problem
 * first holds single values against the library's limits, then looks at combinations of format,
 * columns and output, and returns the first problem it meets as text in the front end's own words.
 */
#include "settings.h"

#include "arguments.h"

#include <orvelo_api_table.h>

#include <limits>

namespace orvelo_tool {

namespace {

constexpr std::int64_t kMaxBlock = ORVELO_GET_DATAS_COUNT_MAX;

} // namespace

// The division rounds down to whole rows: if the most were 100, 3 columns would give 99. Columns
// out of range get the plain maximum, which avoids dividing by 0 and leaves the complaint to
// Settings_Problem.
std::int64_t Default_Block(Format format, std::int64_t columns) {
    if (format == Format::npy && columns >= 1 && columns <= kMaxBlock)
        return kMaxBlock / columns * columns;
    return kMaxBlock;
}

std::string Settings_Problem(const Acquisition_Settings &s, const Setting_Words &w) {
    std::string problem;
    // Once a problem is set, later calls leave it alone, so the order of the calls decides which
    // one is reported.
    auto in = [&](const char *name, std::int64_t lowest, std::int64_t highest, const char *takenBy,
                  std::int64_t value) {
        if (problem.empty()) problem = Check({name, lowest, highest, takenBy}, value);
        return problem.empty();
    };
    const std::int64_t any = std::numeric_limits<std::int64_t>::max();
    in(w.board, ORVELO_BOARD_ID_MIN, ORVELO_BOARD_ID_MAX, "Orvelo_Device_Open", s.board);
    if (s.pattern) {
        in(w.patternLength, ORVELO_SET_PATTERN_COUNT_MIN, ORVELO_SET_PATTERN_COUNT_MAX,
           "Orvelo_Set_Pattern", static_cast<std::int64_t>(s.pattern->size()));
        in(w.word, ORVELO_SET_PATTERN_WORD_VALUE_MIN, ORVELO_SET_PATTERN_WORD_VALUE_MAX,
           "Orvelo_Set_Pattern", s.word);
        in(w.nibble, ORVELO_SET_PATTERN_NIBBLE_VALUE_MIN, ORVELO_SET_PATTERN_NIBBLE_VALUE_MAX,
           "Orvelo_Set_Pattern", s.nibble);
    }
    if (s.range)
        in(w.range, ORVELO_SET_RANGE_RANGE_MIN, ORVELO_SET_RANGE_RANGE_MAX, "Orvelo_Set_Range",
           *s.range);
    if (s.start) {
        const std::int64_t lowest[] = {ORVELO_START_ADC_VALUE_A_MIN, ORVELO_START_ADC_VALUE_B_MIN,
                                       ORVELO_START_ADC_VALUE_C_MIN, ORVELO_START_ADC_MODE_MIN};
        const std::int64_t highest[] = {ORVELO_START_ADC_VALUE_A_MAX, ORVELO_START_ADC_VALUE_B_MAX,
                                        ORVELO_START_ADC_VALUE_C_MAX, ORVELO_START_ADC_MODE_MAX};
        for (int i = 0; i < 4; ++i)
            in(w.start[i], lowest[i], highest[i], "Orvelo_Start_Adc", (*s.start)[i]);
    }
    in(w.samples, 0, any, nullptr, s.samples);
    if (problem.empty() && s.durationMs < 0)
        problem = std::string(w.duration) + " must be more than 0";
    in(w.block, 1, kMaxBlock, "Orvelo_Get_Datas", s.block);
    in(w.columns, 1, kMaxBlock, nullptr, s.columns);
    // Has to come before the npy checks: they divide by `columns`, known only from here on to be
    // at least 1.
    if (!problem.empty()) return problem;

    if (!Has_Columns(s.format) && s.columns != 1 && !s.output.empty())
        return std::string(w.columns) + " does nothing for " + w.format + " " +
               Format_Name(s.format) + ", which is one sample after another";
    if (s.format == Format::npy) {
        // An array has whole rows: every fetch, and so every stop, ends one.
        std::string rows = " is not a whole number of rows of " + std::to_string(s.columns) + " (" +
                           w.columns + "), as " + w.format + " npy needs";
        // 1000 samples in rows of 3 leave 1 over and are refused; 0, meaning no set number, leaves
        // nothing and passes.
        if (s.samples % s.columns) return w.samples + (" " + std::to_string(s.samples)) + rows;
        if (s.block % s.columns) return w.block + (" " + std::to_string(s.block)) + rows;
        // The row count must be known before the first sample, so a missing number of samples is
        // refused, and so is a time limit, which could end the run short of it.
        if (s.output == "-" && (!s.samples || s.durationMs))
            return std::string(w.format) + " npy to standard output needs " + w.samples +
                   " N alone: its header, written first, counts the rows";
    }
    if (s.output == "-" && s.replace)
        return std::string(w.replace) + " does nothing for standard output";
    return "";
}

} // namespace orvelo_tool
