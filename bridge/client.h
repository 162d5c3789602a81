// The bridge's side of the channels: making them, starting a host and
// exchanging a request with it. Used by the 64-bit ORVELO.dll and by the test
// that plays it.
#ifndef ORVELO_BRIDGE_CLIENT_H
#define ORVELO_BRIDGE_CLIENT_H

#include "channel.h"

#include <windows.h>

namespace bridge {

struct Channel {
    HANDLE section = nullptr, request = nullptr, reply = nullptr;
    unsigned char *view = nullptr;
    uint32_t sequence = 0;
    bool spin = false;      // this process may run on more than one CPU, when it was made
    uint32_t given[3] = {}; // section, request, reply as the host knows them, once added

    Request *Req() const { return reinterpret_cast<Request *>(view + kRequestOffset); }
    volatile Reply *Rep() const { return reinterpret_cast<volatile Reply *>(view + kReplyOffset); }
    unsigned char *Data() const { return view + kDataOffset; }
};

// Unnamed, uninheritable section and events; nothing another process could
// open by name or get from us by inheritance.
bool Channel_Create(Channel *channel, size_t bytes);
void Channel_Destroy(Channel *channel);

// How long the bridge looks for a reply before it blocks: long enough for
// a call that makes no transfer of note (Get_Status, Pio_Read), which then
// costs no event at all.
constexpr LONGLONG kReplySpinUs = 100;
// How long a call may last, from its request to its answer: the library's
// own longest, a write's and a read's time-outs (10 s and 300 s), and a
// margin. A host that lives is waited for however slow it is to take the
// request (a stall, a program of higher priority, pages to read back): only
// one past this limit, or whose process has ended, is lost. A test build
// shortens it, for the tests of a call that never returns.
#ifndef ORVELO_BRIDGE_CALL_LIMIT_MS
#define ORVELO_BRIDGE_CALL_LIMIT_MS 330000
#endif
constexpr DWORD kCallLimitMs = ORVELO_BRIDGE_CALL_LIMIT_MS;
// Device_Open scans and then asks each of up to sixteen devices for its ID.
constexpr DWORD kOpenLimitMs = 17 * kCallLimitMs;
// A control request is answered without calling the library, but by a host
// that may be as slow as any.
constexpr DWORD kControlLimitMs = kCallLimitMs;
// The host's start, to its first word (kHelloLoading), and from there the
// load of ORVELO32.dll, which a scanner may hold up, to its ready.
constexpr DWORD kHelloLimitMs = 10000;
constexpr DWORD kLoadLimitMs = kCallLimitMs;
// From the host's quit (or its program's end) to the host's end, at most:
// it waits up to 2 s for calls in progress, then closes the boards.
constexpr DWORD kHostDrainMs = 2000;
constexpr DWORD kHostDeadlineMs = 2500;
// TerminateProcess returns before the process is gone; one with a driver
// request pending goes once that is cancelled. Waited for, so that the next
// host finds the boards free.
constexpr DWORD kHostGoneLimitMs = 10000;

enum class Exchanged {
    kAnswered, // the reply is in the channel
    kLost,     // the host took the request and died before answering
    kNotTaken, // the host was gone before it took the request
    kHung,     // the host is there but did not answer within callLimitMs
};

// Sends the request already written into the channel (the sequence is set
// here) and waits for the answer, for the host to end or for a limit;
// signals the host's event only when the host is blocked on it.
Exchanged Channel_Exchange(Channel *channel, HANDLE hostProcess, DWORD callLimitMs);

struct Host {
    HANDLE process = nullptr;
    HANDLE job = nullptr; // none when the program's own job would not take the host
    DWORD id = 0;
    DWORD priority = 0; // the priority class the host was last given
    Channel control;
    Boot given = {}; // the handles pushed into the host, by their values there
    // GetTickCount64's time by which the host is to be gone, set by its
    // first Host_End; 0 until then.
    volatile LONG64 goneBy = 0;
};

// kNoHost: *error holds the system's reason (orvelo_host32.exe missing, say).
enum class Started { kReady, kNoHost, kNoLibrary };

// For tests of the host's own checks only: a nonce on the command line other
// than the section's.
struct Start_Options {
    uint64_t nonceChange = 0;
};

// Starts folder\orvelo_host32.exe suspended, detached from any console, in
// its own folder, at this process's priority class and in a job that kills
// it on close; pushes into it the handles it needs, with the least access,
// and waits for its hello: its word at once, then its library's load. None
// is ever inheritable, and the host gets no right on this process but
// SYNCHRONIZE.
Started Host_Start(Host *host, const wchar_t *folder, DWORD *error,
                   const Start_Options &options = Start_Options());
// Ends a host that is hung or no longer wanted, waiting until it is gone or
// kHostGoneLimitMs have passed since it was first ended (a later end waits
// no longer than the first); its handle stays open.
void Host_End(Host *host);
// Whether Host_End has begun on the host: no call is to be sent to it.
inline bool Host_Ending(const Host *host) {
    return __atomic_load_n(&host->goneBy, __ATOMIC_ACQUIRE) != 0;
}
// Ends the host (waiting, within a limit, until it is gone) and releases
// everything Host_Start made.
void Host_Release(Host *host);

// Gives the host its copies of the channel's handles and asks it to serve
// the channel on a thread of its own; the host's priority class follows
// this process's first. False: the host refused or is gone;
// *hung: it did not answer, and was ended.
bool Host_Add_Channel(Host *host, Channel *channel, bool *hung);

// The whole path of a module (this program's with nullptr), of any length;
// HeapFree it. Null when it cannot be had.
wchar_t *Module_Path(HMODULE module);

} // namespace bridge

#endif
