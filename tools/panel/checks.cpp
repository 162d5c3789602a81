#include "checks.h"

#include <algorithm>
#include <cctype>
#include <vector>

using nlohmann::json;

namespace orvelo_panel {

namespace {

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string Trimmed(const std::string &text) {
    auto begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) return "";
    return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

} // namespace

bool Same_Token(const std::string &given, const std::string &token) {
    if (token.empty() || given.size() != token.size()) return false;
    unsigned char differ = 0;
    for (std::size_t i = 0; i < token.size(); ++i)
        differ |= static_cast<unsigned char>(given[i] ^ token[i]);
    return differ == 0;
}

std::string Cookie_Value(const std::string &header, const std::string &name) {
    std::size_t at = 0;
    while (at <= header.size()) {
        std::size_t end = header.find(';', at);
        if (end == std::string::npos) end = header.size();
        std::string pair = Trimmed(header.substr(at, end - at));
        std::size_t equals = pair.find('=');
        if (equals != std::string::npos && pair.compare(0, equals, name) == 0 &&
            equals == name.size())
            return pair.substr(equals + 1);
        at = end + 1;
    }
    return "";
}

std::string Query_Value(const std::string &target, const std::string &name) {
    std::size_t query = target.find('?');
    if (query == std::string::npos) return "";
    std::size_t at = query + 1;
    while (at <= target.size()) {
        std::size_t end = target.find('&', at);
        if (end == std::string::npos) end = target.size();
        std::string pair = target.substr(at, end - at);
        if (pair.size() > name.size() && pair.compare(0, name.size(), name) == 0 &&
            pair[name.size()] == '=')
            return pair.substr(name.size() + 1);
        at = end + 1;
    }
    return "";
}

bool Host_Allowed(const std::string &host, const std::string &address, unsigned port) {
    return Lower(host) == Lower(address) + ":" + std::to_string(port);
}

bool Origin_Allowed(const std::string &origin, const std::string &address, unsigned port) {
    return Lower(origin) == "http://" + Lower(address) + ":" + std::to_string(port);
}

std::string Record_Name_Problem(const std::string &name) {
    if (name.empty()) return "the file name is empty";
    if (name.size() > 200) return "the file name is longer than 200 characters";
    for (unsigned char c : name) {
        if (c == '/' || c == '\\') return "'" + name + "' is a path: give a file name only";
        if (c == ':') return "'" + name + "' names a drive or stream: give a file name only";
        if (c < 32 || std::string("<>\"|?*").find(static_cast<char>(c)) != std::string::npos)
            return "'" + name + "' holds a character Windows does not allow in a file name";
    }
    if (name == "." || name == "..") return "'" + name + "' is a folder";
    if (name.back() == '.' || name.back() == ' ')
        return "'" + name + "' ends in a dot or space, which Windows drops";
    // Windows opens a device for these names whatever the extension.
    std::string stem = Lower(name.substr(0, name.find('.')));
    while (!stem.empty() && stem.back() == ' ')
        stem.pop_back();
    static const std::vector<std::string> devices = {"con",    "prn",     "aux",   "nul",
                                                     "conin$", "conout$", "clock$"};
    bool device = std::find(devices.begin(), devices.end(), stem) != devices.end();
    if (stem.size() == 4 && (stem.compare(0, 3, "com") == 0 || stem.compare(0, 3, "lpt") == 0) &&
        std::isdigit(static_cast<unsigned char>(stem[3])))
        device = true;
    // COM¹-COM³ and LPT¹-LPT³ in UTF-8.
    if (stem.size() == 5 && (stem.compare(0, 3, "com") == 0 || stem.compare(0, 3, "lpt") == 0) &&
        (stem.compare(3, 2, "\xc2\xb9") == 0 || stem.compare(3, 2, "\xc2\xb2") == 0 ||
         stem.compare(3, 2, "\xc2\xb3") == 0))
        device = true;
    if (device) return "'" + name + "' is a device name on Windows";
    return "";
}

namespace {

constexpr int kBadRequest = 400, kUnprocessable = 422;

} // namespace

void Refuse(int status, std::string message) {
    throw Refused{status, std::move(message)};
}

void Only_Fields(const json &body, std::initializer_list<const char *> allowed) {
    if (!body.is_object()) Refuse(kBadRequest, "the body is not a JSON object");
    for (auto it = body.begin(); it != body.end(); ++it) {
        bool known = false;
        for (const char *name : allowed)
            known = known || it.key() == name;
        if (!known) Refuse(kBadRequest, "unknown field '" + it.key() + "'");
    }
}

std::int64_t Integer(const json &value, const std::string &name, std::int64_t lowest,
                     std::int64_t highest) {
    if (!value.is_number_integer()) Refuse(kBadRequest, "'" + name + "' is not a whole number");
    std::int64_t v = value.get<std::int64_t>();
    if (value.is_number_unsigned() && value.get<std::uint64_t>() > INT64_MAX) v = INT64_MAX;
    if (v < lowest || v > highest)
        Refuse(kUnprocessable, "'" + name + "' " + std::to_string(v) + " is outside " +
                                   std::to_string(lowest) + "-" + std::to_string(highest));
    return v;
}

std::optional<std::int64_t> Optional_Integer(const json &body, const char *name,
                                             std::int64_t lowest, std::int64_t highest) {
    if (!body.contains(name)) return std::nullopt;
    return Integer(body[name], name, lowest, highest);
}

std::int64_t Required_Integer(const json &body, const char *name, std::int64_t lowest,
                              std::int64_t highest) {
    if (!body.contains(name)) Refuse(kBadRequest, std::string("'") + name + "' is missing");
    return Integer(body[name], name, lowest, highest);
}

std::vector<int> Integers(const json &value, const std::string &name, std::size_t fewest,
                          std::size_t most, std::int64_t lowest, std::int64_t highest) {
    if (!value.is_array() || value.size() < fewest || value.size() > most)
        Refuse(kBadRequest, "'" + name + "' is not a list of " + std::to_string(fewest) + "-" +
                                std::to_string(most) + " numbers");
    std::vector<int> out;
    for (const json &v : value)
        out.push_back(static_cast<int>(Integer(v, name + " entry", lowest, highest)));
    return out;
}

std::string Record_Name_For(const std::string &name, const std::string &format,
                            std::string &problem) {
    problem.clear();
    std::string::size_type dot = name.find_last_of('.');
    // A leading dot makes a hidden name, not an extension.
    if (dot == std::string::npos || dot == 0) return name + "." + format;
    std::string extension = name.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (extension == format) return name;
    problem = name + ": a " + format + " recording's name ends in ." + format +
              " (or has no extension, and gets it)";
    return "";
}

} // namespace orvelo_panel
