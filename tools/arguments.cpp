/*
 * Turns command-line text into numbers, number lists and durations, and words the messages for
 * values that do not fit. Whole numbers go through one prefix split and then std::from_chars, both
 * when they are read and when a refusal is explained, so the two agree on the digits. A failed
 * parse is an empty optional, while a problem text is empty when all is well. Nothing is kept
 * between calls.
 */
#include "arguments.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace orvelo_tool {

namespace {

// The digits after a 0x or 0b prefix, and their base.
struct Digits {
    const char *first, *last;
    int base;
};

Digits Split(const std::string &text) {
    Digits d{text.data(), text.data() + text.size(), 10};
    // Needs a character after the prefix: a bare "0x" stays decimal, and parsing then stops at the
    // x.
    if (text.size() > 2 && text[0] == '0') {
        char prefix = static_cast<char>(text[1] | 0x20);
        if (prefix == 'x') d.base = 16;
        if (prefix == 'b') d.base = 2;
        if (d.base != 10) d.first += 2;
    }
    return d;
}

} // namespace

std::optional<std::int64_t> Parse_Number(const std::string &text) {
    Digits d = Split(text);
    // from_chars takes a minus sign in any base, so 0x-5 would otherwise read as -5.
    if (d.base != 10 && (*d.first == '-' || *d.first == '+')) return std::nullopt;
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(d.first, d.last, value, d.base);
    if (d.first == d.last || error != std::errc() || end != d.last) return std::nullopt;
    return value;
}

std::string Number_Problem(const std::string &text) {
    if (Parse_Number(text)) return "";
    Digits d = Split(text);
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(d.first, d.last, value, d.base);
    // On overflow from_chars still moves past all the digits, so reaching the end means a
    // well-formed number that does not fit, such as 9223372036854775808.
    if (d.first != d.last && end == d.last && error == std::errc::result_out_of_range)
        return *d.first == '-' ? "is too small" : "is too large";
    // For "1.5" from_chars stops at the point; strtod must then take the whole text, which "1.5.2"
    // fails.
    if (d.base == 10 && end != d.first && end != d.last && *end == '.') {
        char *rest = nullptr;
        std::strtod(text.c_str(), &rest);
        if (rest && *rest == '\0') return "is not a whole number";
    }
    return "is not a number";
}

std::optional<std::vector<std::int64_t>> Parse_Number_List(const std::string &text) {
    std::vector<std::int64_t> values;
    std::size_t start = 0;
    for (;;) {
        std::size_t comma = text.find(',', start);
        // Without a comma the count exceeds what is left, so substr runs to the end. A trailing
        // comma leaves an empty entry, which refuses the list.
        auto value = Parse_Number(text.substr(start, comma - start));
        if (!value) return std::nullopt;
        values.push_back(*value);
        if (comma == std::string::npos) return values;
        start = comma + 1;
    }
}

std::optional<std::int64_t> Parse_Duration(const std::string &text) {
    if (text.size() < 2) return std::nullopt;
    double unit = 0;
    switch (text.back()) {
    case 's':
        unit = 1e3;
        break;
    case 'm':
        unit = 60e3;
        break;
    case 'h':
        unit = 3600e3;
        break;
    default:
        return std::nullopt;
    }
    std::string number = text.substr(0, text.size() - 1);
    // Digits and one point only: strtod alone would take signs, exponents
    // and "inf".
    if (number.find_first_not_of("0123456789.") != std::string::npos ||
        number.find('.') != number.rfind('.') || number == ".")
        return std::nullopt;
    double ms = std::strtod(number.c_str(), nullptr) * unit;
    // A year at most: beyond that a typing error is likelier than a plan.
    if (!(ms >= 1) || ms > 366 * 86400e3) return std::nullopt;
    // Rounds to the nearest millisecond: 1.2346s is 1234.6 and gives 1235.
    return static_cast<std::int64_t>(std::llround(ms));
}

std::string Check(const Valid_Values &valid, std::int64_t value) {
    if (value >= valid.lowest && value <= valid.highest) return "";
    std::string message = std::string(valid.name) + " " + std::to_string(value);
    if (valid.highest == std::numeric_limits<std::int64_t>::max())
        message += " is below " + std::to_string(valid.lowest);
    else
        message += " is outside " + Span(valid);
    if (valid.takenBy) message += std::string(" (") + valid.takenBy + ")";
    return message;
}

std::string Span(const Valid_Values &valid) {
    return std::to_string(valid.lowest) + "-" + std::to_string(valid.highest);
}

} // namespace orvelo_tool
