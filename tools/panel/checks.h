// What `orvelo panel` lets in: the token, the Host and Origin headers, the
// names of recordings and the JSON bodies of changes. Portable, so the host
// build tests it; nothing here touches a board.
#ifndef ORVELO_PANEL_CHECKS_H
#define ORVELO_PANEL_CHECKS_H

#include <nlohmann/json.hpp>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace orvelo_panel {

// True when `given` equals `token`, in a time that does not depend on where
// they first differ.
bool Same_Token(const std::string &given, const std::string &token);

// The value of cookie `name` in a Cookie header; empty when absent.
std::string Cookie_Value(const std::string &header, const std::string &name);

// The value of query parameter `name` in a request target ("/x?a=1&b=2");
// empty when absent. No percent-decoding: tokens are hex.
std::string Query_Value(const std::string &target, const std::string &name);

// True when a Host header names the address the server listens on,
// "ADDR:PORT" exactly (case-insensitive for the name). Anything else may be a
// page of another site that a DNS answer pointed at us.
bool Host_Allowed(const std::string &host, const std::string &address, unsigned port);

// True when an Origin header is the page's own, "http://ADDR:PORT".
bool Origin_Allowed(const std::string &origin, const std::string &address, unsigned port);

// An empty string when `name` may be created under the records folder: a
// plain file name. Otherwise why not: a path (separators, `..`), a drive or
// stream (`:`), a device name (CON, NUL, COM1, ...) with or without an
// extension, characters Windows forbids, a trailing dot or space.
std::string Record_Name_Problem(const std::string &name);

// The name a recording in `format` (csv, raw16, int32, npy) gets: `name` with
// the format's extension added when it has none, `name` itself when it has
// that one (in any case). Empty, with `problem` set, when it names another:
// "x.npy" is never written as CSV.
std::string Record_Name_For(const std::string &name, const std::string &format,
                            std::string &problem);

// A request refused before anything reaches a board: its HTTP status and
// why, in words for the page.
struct Refused {
    int status;
    std::string message;
};
[[noreturn]] void Refuse(int status, std::string message);

// The checks of a change's JSON body; each throws Refused: 400 for a wrong
// shape or type, 422 for a value out of range.
void Only_Fields(const nlohmann::json &body, std::initializer_list<const char *> allowed);
std::int64_t Integer(const nlohmann::json &value, const std::string &name, std::int64_t lowest,
                     std::int64_t highest);
std::optional<std::int64_t> Optional_Integer(const nlohmann::json &body, const char *name,
                                             std::int64_t lowest, std::int64_t highest);
std::int64_t Required_Integer(const nlohmann::json &body, const char *name, std::int64_t lowest,
                              std::int64_t highest);
// A list of `fewest`-`most` whole numbers, each within lowest-highest.
std::vector<int> Integers(const nlohmann::json &value, const std::string &name, std::size_t fewest,
                          std::size_t most, std::int64_t lowest, std::int64_t highest);

} // namespace orvelo_panel

#endif
