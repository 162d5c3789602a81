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

// The value of query parameter `name` in a request target ("/x?a=1&b=2");
// empty when absent. No percent-decoding: tokens are hex.
std::string Query_Value(const std::string &target, const std::string &name);

// The address as a URL and a Host header write it: "[::1]" for IPv6.
std::string Url_Host(const std::string &address);

// True for 127.0.0.0/8 and ::1, as Asio writes them.
bool Is_Loopback(const std::string &address);

// True when a Host header names the address the server listens on,
// "ADDR:PORT" ("[ADDR]:PORT" for IPv6; case-insensitive), or "localhost:PORT"
// when that address is a loopback one: a page of another site that a DNS
// answer pointed at us sends its own name, which is neither.
bool Host_Allowed(const std::string &host, const std::string &address, unsigned port);

// True when an Origin header is the page's own, "http://" and a Host that
// Host_Allowed takes.
bool Origin_Allowed(const std::string &origin, const std::string &address, unsigned port);

// True when a WebSocket's Sec-WebSocket-Protocol list offers "orvelo" and
// the token: a browser lets a page set this header, and no other.
bool Live_Protocols_Allowed(const std::string &protocols, const std::string &token);
constexpr char kLiveProtocol[] = "orvelo";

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

// A recording of several boards' own fields: `boards`, 1-16 distinct board
// IDs 0-15, and `all_or_nothing`, true or false (false when absent); the
// rest of the body, with `file` required, is one board's recording's,
// checked as such apart.
struct Rig_Fields {
    std::vector<short> boards;
    bool allOrNothing = false;
    nlohmann::json recording;
};
Rig_Fields Rig_Fields_From(const nlohmann::json &body);

// `value` as JSON text for an answer. Text from a request may hold any
// byte: what is not UTF-8 becomes U+FFFD rather than an exception.
std::string Json_Text(const nlohmann::json &value);

// A short HTML page that says why in words, for refusals that a person meets
// in the browser; `message` is escaped.
std::string Refusal_Page(int status, const std::string &message);

// Why a request's header fields (name, value) frame it ambiguously, so that
// it is refused with 400 and its connection closed: two Host fields (or none
// in HTTP/1.1), Content-Length beside Transfer-Encoding, a Transfer-Encoding
// that does not end in chunked, Content-Lengths that differ. Empty when
// none of these.
using Header_Fields = std::vector<std::pair<std::string, std::string>>;
std::string Framing_Problem(const Header_Fields &fields, bool http11);

// The limits of one request: the header, the connection's buffer (which
// bounds chunk lines and trailers too, as the parser holds each whole) and
// the seconds for a request to arrive whole.
constexpr std::size_t kHeaderLimit = 8192;
constexpr std::size_t kBufferLimit = 16384;
constexpr int kRequestSeconds = 10;

// Which connections may stay when a new one arrives. A connection waiting
// for its request gives way to a newcomer, the one waiting longest first,
// so that clients that trickle bytes cannot hold every slot; one being
// answered or a live view never does. Each client address has a share of
// its own before the total.
class Connection_Limits {
  public:
    Connection_Limits(std::size_t total, std::size_t perAddress)
        : total_(total), perAddress_(perAddress) {}

    struct Decision {
        bool admit;
        std::uint64_t evict; // nonzero: close this one first
    };
    Decision Admit(const std::string &address) const;
    std::uint64_t Add(const std::string &address, bool waiting);
    void Waiting(std::uint64_t id, bool waiting);
    void Remove(std::uint64_t id);
    std::size_t Count() const { return entries_.size(); }

  private:
    struct Entry {
        std::uint64_t id;
        std::string address;
        std::uint64_t waitingSince; // 0: not waiting
    };
    std::uint64_t Oldest_Waiting(const std::string *address) const;

    std::size_t total_, perAddress_;
    std::vector<Entry> entries_;
    std::uint64_t next_ = 1, tick_ = 1;
};

// A failure to listen on `address`, ports first-last, in words a person can
// act on, from its Winsock error code; empty for a code no user can cause
// (then the system's own text is said).
std::string Listen_Problem(int code, const std::string &address, unsigned first, unsigned last);

} // namespace orvelo_panel

#endif
