#include "arguments.h"

#include <charconv>
#include <limits>

namespace orvelo_tool {

std::optional<std::int64_t> Parse_Number(const std::string &text) {
    const char *first = text.data(), *last = text.data() + text.size();
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        first += 2;
        base = 16;
        if (*first == '-' || *first == '+') return std::nullopt;
    }
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(first, last, value, base);
    if (first == last || error != std::errc() || end != last) return std::nullopt;
    return value;
}

std::optional<std::vector<std::int64_t>> Parse_Number_List(const std::string &text) {
    std::vector<std::int64_t> values;
    std::size_t start = 0;
    for (;;) {
        std::size_t comma = text.find(',', start);
        auto value = Parse_Number(text.substr(start, comma - start));
        if (!value) return std::nullopt;
        values.push_back(*value);
        if (comma == std::string::npos) return values;
        start = comma + 1;
    }
}

std::string Check(const Valid_Values &valid, std::int64_t value) {
    if (value >= valid.lowest && value <= valid.highest) return "";
    std::string message = std::string(valid.name) + " " + std::to_string(value);
    if (valid.highest == std::numeric_limits<std::int64_t>::max())
        message += " is below " + std::to_string(valid.lowest);
    else
        message +=
            " is outside " + std::to_string(valid.lowest) + "-" + std::to_string(valid.highest);
    if (valid.takenBy) message += std::string(" (") + valid.takenBy + ")";
    return message;
}

} // namespace orvelo_tool
