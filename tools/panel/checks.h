// What `orvelo panel` lets in: the token, the Host and Origin headers, the
// names of recordings and the JSON bodies of changes. Portable, so the host
// build tests it; nothing here touches a board.
#ifndef ORVELO_PANEL_CHECKS_H
#define ORVELO_PANEL_CHECKS_H

#include <cstdint>
#include <string>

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

} // namespace orvelo_panel

#endif
