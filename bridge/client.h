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
// How long the host may take to pick a request up: a host that serves does
// so at once, so one that has not by then is hung.
constexpr DWORD kTakeLimitMs = 5000;
// How long a call the host took may last: the library's own longest, a
// write's and a read's time-outs (10 s and 300 s), and a margin.
constexpr DWORD kCallLimitMs = 330000;
// Device_Open scans and then asks each of up to sixteen devices for its ID.
constexpr DWORD kOpenLimitMs = 17 * kCallLimitMs;
// A control request is answered without calling the library.
constexpr DWORD kControlLimitMs = kTakeLimitMs;
// The host's start, to its hello.
constexpr DWORD kHelloLimitMs = 10000;
// From the host's quit (or its program's end) to the host's end, at most:
// it waits up to 2 s for calls in progress, then closes the boards.
constexpr DWORD kHostDrainMs = 2000;
constexpr DWORD kHostDeadlineMs = 2500;

enum class Exchanged {
    kAnswered, // the reply is in the channel
    kLost,     // the host took the request and died before answering
    kNotTaken, // the host was gone before it took the request
    kHung,     // the host is there but did not take the request, or its call outlived callLimitMs
};

// Sends the request already written into the channel (the sequence is set
// here) and waits for the answer, for the host to end or for a limit;
// signals the host's event only when the host is blocked on it.
Exchanged Channel_Exchange(Channel *channel, HANDLE hostProcess, DWORD callLimitMs);

struct Host {
    HANDLE process = nullptr;
    HANDLE job = nullptr;
    DWORD id = 0;
    Channel control;
};

// kNoHost: *error holds the system's reason (orvelo_host32.exe missing, say).
enum class Started { kReady, kNoHost, kNoLibrary };

// Starts folder\orvelo_host32.exe detached from any console, in its own
// folder and in a job that kills it on close, and waits for its hello. The
// host takes its handles from this process itself: none is ever inheritable.
Started Host_Start(Host *host, const wchar_t *folder, DWORD *error);
// Ends a host that is hung or no longer wanted, waiting (within a limit)
// until it is gone; its handle stays open.
void Host_End(Host *host);
// Ends the host (waiting, within a limit, until it is gone) and releases
// everything Host_Start made.
void Host_Release(Host *host);

// Gives the host its copies of the channel's handles and asks it to serve
// the channel on a thread of its own. False: the host refused or is gone;
// *hung: it did not answer, and was ended.
bool Host_Add_Channel(Host *host, Channel *channel, bool *hung);

// The whole path of a module (this program's with nullptr), of any length;
// HeapFree it. Null when it cannot be had.
wchar_t *Module_Path(HMODULE module);

} // namespace bridge

#endif
