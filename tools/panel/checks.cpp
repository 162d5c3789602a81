/*
 * Judges what a client sends before it is acted on, and words the refusals. Checks on names,
 * headers and listening return a text that is empty when nothing is wrong, while the readers of
 * JSON fields throw Refused through Refuse, so their callers must be ready to catch it. A reader
 * checks the shape first and the value after, and hands back only values within the bounds its
 * caller gave. Connection_Limits is the one part that keeps changing state between calls: Admit
 * only decides, and its answer holds only if Add, Waiting and Remove are called as connections
 * come, go idle and end.
 */
#include "checks.h"

#include <algorithm>
#include <cctype>
#include <vector>

using nlohmann::json;

namespace orvelo_panel {

namespace {

std::string Lower(std::string text) {
    // Taken as unsigned char because tolower is undefined for negative values, which UTF-8 bytes
    // become where char is signed.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Strips spaces and tabs only, the blanks HTTP allows around a field's value. Text of nothing but
// blanks gives an empty string.
std::string Trimmed(const std::string &text) {
    auto begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) return "";
    return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

} // namespace

// Gathers the differences of all bytes instead of stopping at the first, so the time taken does
// not tell how much of the token matched. An empty token matches nothing, not even an empty
// string.
bool Same_Token(const std::string &given, const std::string &token) {
    if (token.empty() || given.size() != token.size()) return false;
    unsigned char differ = 0;
    for (std::size_t i = 0; i < token.size(); ++i)
        differ |= static_cast<unsigned char>(given[i] ^ token[i]);
    return differ == 0;
}

// Gives the first match as it stands, with no percent-decoding. For "a" in "/x?ab=1&a=2", the pair
// "ab=1" is passed over because 'b' stands where '=' must, and "2" is returned. A missing name and
// an empty value both give an empty string.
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

// A colon means IPv6, which a URL puts in brackets so that the port can be told apart: "::1"
// becomes "[::1]".
std::string Url_Host(const std::string &address) {
    return address.find(':') == std::string::npos ? address : "[" + address + "]";
}

bool Is_Loopback(const std::string &address) {
    return address.compare(0, 4, "127.") == 0 || address == "::1";
}

bool Host_Allowed(const std::string &host, const std::string &address, unsigned port) {
    std::string given = Lower(host), suffix = ":" + std::to_string(port);
    return given == Lower(Url_Host(address)) + suffix ||
           (Is_Loopback(address) && given == "localhost" + suffix);
}

// Only plain http passes, so "null" and https origins are refused. The substr is reached only
// after the seven characters matched.
bool Origin_Allowed(const std::string &origin, const std::string &address, unsigned port) {
    return origin.compare(0, 7, "http://") == 0 && Host_Allowed(origin.substr(7), address, port);
}

// The list must hold both the protocol's name and the token, in any order and among any others.
// With an empty token no list passes, as Same_Token then refuses each entry.
bool Live_Protocols_Allowed(const std::string &protocols, const std::string &token) {
    bool named = false, signed_ = false;
    std::size_t at = 0;
    while (at <= protocols.size()) {
        std::size_t end = protocols.find(',', at);
        if (end == std::string::npos) end = protocols.size();
        std::string entry = Trimmed(protocols.substr(at, end - at));
        named = named || entry == kLiveProtocol;
        signed_ = signed_ || Same_Token(entry, token);
        at = end + 1;
    }
    return named && signed_;
}

std::string Record_Name_Problem(const std::string &name) {
    if (name.empty()) return "the file name is empty";
    if (name.size() > 200) return "the file name is longer than 200 characters";
    // Unsigned, so that the bytes of UTF-8 letters, 128 and above, do not count as control
    // characters below 32.
    for (unsigned char c : name) {
        if (c == '/' || c == '\\') return "'" + name + "' is a path: give a file name only";
        if (c == ':') return "'" + name + "' names a drive or stream: give a file name only";
        if (c < 32 || std::string("<>\"|?*").find(static_cast<char>(c)) != std::string::npos)
            return "'" + name + "' holds a character Windows does not allow in a file name";
    }
    // Ahead of the trailing-dot rule, which would also catch both names but give a less useful
    // reason.
    if (name == "." || name == "..") return "'" + name + "' is a folder";
    if (name.back() == '.' || name.back() == ' ')
        return "'" + name + "' ends in a dot or space, which Windows drops";
    // Windows opens a device for these names whatever the extension.
    std::string stem = Lower(name.substr(0, name.find('.')));
    // Windows drops these spaces too: "NUL .txt" gives the stem "nul ", which has to match "nul".
    while (!stem.empty() && stem.back() == ' ')
        stem.pop_back();
    static const std::vector<std::string> devices = {"con",    "prn",     "aux",   "nul",
                                                     "conin$", "conout$", "clock$"};
    bool device = std::find(devices.begin(), devices.end(), stem) != devices.end();
    // Exactly one digit after the prefix: "com1.csv" is refused, "com10.csv" is an ordinary name.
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

// 400 is for a body of the wrong shape or type, 422 for a well-formed value that cannot be
// accepted.
constexpr int kBadRequest = 400, kUnprocessable = 422;

} // namespace

// Does not return, so the code after a failed check may rely on the check having passed.
void Refuse(int status, std::string message) {
    throw Refused{status, std::move(message)};
}

// An unknown field is refused, not ignored: a misspelt optional one would otherwise quietly leave
// its default in force.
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
    // JSON numbers above INT64_MAX are held unsigned, and the conversion above would wrap them:
    // 18446744073709551615 would become -1 and could pass a range that includes it. Held at
    // INT64_MAX, it fails any lower upper bound.
    if (value.is_number_unsigned() && value.get<std::uint64_t>() > INT64_MAX) v = INT64_MAX;
    if (v < lowest || v > highest)
        Refuse(kUnprocessable, "'" + name + "' " + std::to_string(v) + " is outside " +
                                   std::to_string(lowest) + "-" + std::to_string(highest));
    return v;
}

// Only an absent field gives nullopt. A field set to null is present, and Integer refuses it.
std::optional<std::int64_t> Optional_Integer(const json &body, const char *name,
                                             std::int64_t lowest, std::int64_t highest) {
    if (!body.contains(name)) return std::nullopt;
    return Integer(body[name], name, lowest, highest);
}

std::int64_t Required_Integer(const json &body, const char *name, std::int64_t lowest,
                              std::int64_t highest) {
    // Tested first because operator[] on a const json must not be given a missing key.
    if (!body.contains(name)) Refuse(kBadRequest, std::string("'") + name + "' is missing");
    return Integer(body[name], name, lowest, highest);
}

// By default dump throws on invalid UTF-8; here the bad bytes become replacement characters, so an
// odd name from outside can still be answered.
std::string Json_Text(const json &value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string Refusal_Page(int status, const std::string &message) {
    // Through JSON's replacement first: the page is UTF-8 whatever came in.
    std::string clean = json::parse(Json_Text(json(message))).get<std::string>(), text;
    // Byte by byte is enough: the four characters are ASCII, which never occurs inside a longer
    // UTF-8 sequence. One pass over the input also keeps the '&' of an added "&lt;" from being
    // escaped again.
    for (char c : clean) {
        switch (c) {
        case '<':
            text += "&lt;";
            break;
        case '>':
            text += "&gt;";
            break;
        case '&':
            text += "&amp;";
            break;
        case '"':
            text += "&quot;";
            break;
        default:
            text += c;
        }
    }
    return "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>orvelo "
           "panel: " +
           std::to_string(status) + "</title></head>\n<body><h1>orvelo panel</h1>\n<p>" + text +
           "</p>\n</body></html>\n";
}

// A request must leave one reading of where its body ends, or the bytes left over would be taken
// for the next request. Returns the first problem found. Only HTTP/1.1 needs a Host header, but no
// version may have two.
std::string Framing_Problem(const Header_Fields &fields, bool http11) {
    int hosts = 0;
    bool encoded = false;
    std::vector<std::string> lengths, codings;
    for (const auto &field : fields) {
        std::string name = Lower(field.first);
        if (name == "host") ++hosts;
        if (name == "content-length") lengths.push_back(Trimmed(field.second));
        if (name == "transfer-encoding") {
            encoded = true;
            std::size_t at = 0;
            const std::string &value = field.second;
            // Codings of repeated headers gather in one list, in order, with empty entries
            // skipped. An empty header still sets `encoded`, and is refused below for not ending
            // in chunked.
            while (at <= value.size()) {
                std::size_t end = value.find(',', at);
                if (end == std::string::npos) end = value.size();
                std::string coding = Lower(Trimmed(value.substr(at, end - at)));
                if (!coding.empty()) codings.push_back(coding);
                at = end + 1;
            }
        }
    }
    if (hosts > 1) return "the request has more than one Host header";
    if (hosts == 0 && http11) return "the request has no Host header";
    if (encoded && !lengths.empty())
        return "the request has both Content-Length and Transfer-Encoding";
    if (encoded && (codings.empty() || codings.back() != "chunked"))
        return "the request's Transfer-Encoding does not end in chunked";
    // Nothing here decodes gzip or the like, and a second chunked is no framing.
    if (codings.size() > 1) return "only chunked is taken as a Transfer-Encoding";
    // Repeats with the same text are accepted; "5" and "05" count as different.
    for (const std::string &length : lengths)
        if (length != lengths.front()) return "the request has Content-Lengths that differ";
    return "";
}

// The second value is the id of the longest-waiting connection, which is to make room, or 0 when
// none has to. The address's own limit comes first and looks only among its own connections, so an
// address at its limit displaces none of another's. Where nothing waits, the answer is a refusal
// with 0.
Connection_Limits::Decision Connection_Limits::Admit(const std::string &address) const {
    std::size_t mine = 0;
    for (const Entry &e : entries_)
        mine += e.address == address;
    if (mine >= perAddress_) {
        std::uint64_t oldest = Oldest_Waiting(&address);
        return {oldest != 0, oldest};
    }
    if (entries_.size() >= total_) {
        std::uint64_t oldest = Oldest_Waiting(nullptr);
        return {oldest != 0, oldest};
    }
    return {true, 0};
}

// An id of 0 means no connection and a waitingSince of 0 means busy, so next_ and tick_ have to
// start above 0. tick_ counts events, not time, so no two waits tie.
std::uint64_t Connection_Limits::Add(const std::string &address, bool waiting) {
    entries_.push_back({next_, address, waiting ? tick_++ : 0});
    return next_++;
}

// Marking a waiting connection as waiting again gives it a new tick, which puts it last in line to
// be displaced. An unknown id changes nothing.
void Connection_Limits::Waiting(std::uint64_t id, bool waiting) {
    for (Entry &e : entries_)
        if (e.id == id) e.waitingSince = waiting ? tick_++ : 0;
}

void Connection_Limits::Remove(std::uint64_t id) {
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                  [id](const Entry &e) { return e.id == id; }),
                   entries_.end());
}

// A null address looks among all connections. Of waitingSince 5, 0 and 3, the 0 is skipped as busy
// and the entry with 3 is chosen.
std::uint64_t Connection_Limits::Oldest_Waiting(const std::string *address) const {
    const Entry *oldest = nullptr;
    for (const Entry &e : entries_)
        if (e.waitingSince && (!address || e.address == *address) &&
            (!oldest || e.waitingSince < oldest->waitingSince))
            oldest = &e;
    return oldest ? oldest->id : 0;
}

std::string Listen_Problem(int code, const std::string &address, unsigned first, unsigned last) {
    std::string endpoint = Url_Host(address) + ":" + std::to_string(first);
    if (last > first) endpoint += " to " + std::to_string(last);
    switch (code) {
    case 10048: // WSAEADDRINUSE
        return "cannot listen on " + endpoint +
               (last > first ? ": each of these ports is in use by another program"
                             : ": the port is in use by another program");
    case 10013: // WSAEACCES
        return "cannot listen on " + endpoint +
               ": Windows reserves the port or another program holds it for itself";
    case 10049: // WSAEADDRNOTAVAIL
        return "--listen " + address + ": not an address of this computer";
    case 10047: // WSAEAFNOSUPPORT
        return "--listen " + address + ": this computer has no " +
               (address.find(':') == std::string::npos ? "IPv4" : "IPv6");
    case 10050: // WSAENETDOWN
    case 10051: // WSAENETUNREACH
        return "cannot listen on " + endpoint + ": the network is down";
    case 10055: // WSAENOBUFS
        return "cannot listen on " + endpoint +
               ": Windows has no socket buffers left; close some programs and try again";
    case 10024: // WSAEMFILE
        return "cannot listen on " + endpoint + ": Windows has no sockets left for this program";
    }
    return "";
}

// The bounds must fit in an int, since each entry is narrowed after its check. A wrong list length
// is a 400, an entry out of range a 422.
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

Rig_Fields Rig_Fields_From(const json &body) {
    if (!body.is_object()) Refuse(kBadRequest, "the body is not a JSON object");
    if (!body.contains("boards")) Refuse(kBadRequest, "'boards' is missing");
    const json &boards = body["boards"];
    if (!boards.is_array() || boards.empty() || boards.size() > 16)
        Refuse(kBadRequest, "'boards' is not a list of 1-16 board IDs");
    Rig_Fields fields;
    for (const json &b : boards) {
        auto id = static_cast<short>(Integer(b, "boards entry", 0, 15));
        // Each board may appear once, since a board can take only one part in a recording.
        if (std::find(fields.boards.begin(), fields.boards.end(), id) != fields.boards.end())
            Refuse(kUnprocessable, "'boards' names board " + std::to_string(id) + " twice");
        fields.boards.push_back(id);
    }
    if (body.contains("all_or_nothing")) {
        if (!body["all_or_nothing"].is_boolean())
            Refuse(kBadRequest, "'all_or_nothing' is true or false");
        fields.allOrNothing = body["all_or_nothing"].get<bool>();
    }
    if (!body.contains("file"))
        Refuse(kBadRequest, "'file' is missing: several boards record to files");
    // What remains is the recording's own settings, without the two fields that concern the group.
    // Other fields are not judged here, unknown ones included.
    fields.recording = body;
    fields.recording.erase("boards");
    fields.recording.erase("all_or_nothing");
    return fields;
}

// `format` must be lower case, as only the name's extension is lowered. For "csv", "run1" becomes
// "run1.csv" and "run1.CSV" stays as given, while "run.1" sets `problem` and returns an empty
// name, because "1" counts as its extension.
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
