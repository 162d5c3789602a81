// Numbers and lists on the command line of `orvelo`, and the valid values of
// the library's parameters. Portable.
#ifndef ORVELO_TOOL_ARGUMENTS_H
#define ORVELO_TOOL_ARGUMENTS_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvelo_tool {

// A whole number written in decimal or, after 0x or 0b, in hexadecimal or
// binary; an optional minus sign for decimal. Nothing for anything else (no
// octal, no spaces, nothing beyond 64 bits).
std::optional<std::int64_t> Parse_Number(const std::string &text);

// Why Parse_Number takes nothing from `text`, as the end of a sentence
// ("is not a whole number", "is too large", "is not a number"); empty when
// it takes a number.
std::string Number_Problem(const std::string &text);

// Numbers separated by commas; nothing when any entry is not a number.
std::optional<std::vector<std::int64_t>> Parse_Number_List(const std::string &text);

// A length of time in milliseconds: a positive decimal number and its unit,
// s, m or h ("10m", "2.5s"). Nothing for anything else, or for less than a
// millisecond.
std::optional<std::int64_t> Parse_Duration(const std::string &text);

// A parameter's valid values, lowest to highest, and what takes them.
struct Valid_Values {
    const char *name; // as the user wrote it: "BOARD", "--range", ...
    std::int64_t lowest, highest;
    const char *takenBy; // the library function, or nullptr for the tool's own
};

// An empty string when `value` lies within `valid`; otherwise the message
// saying so, e.g. "--range 7 is outside 0-3 (Orvelo_Set_Range)".
std::string Check(const Valid_Values &valid, std::int64_t value);

// "0-3": the valid values as the help and the messages write them.
std::string Span(const Valid_Values &valid);

} // namespace orvelo_tool

#endif
