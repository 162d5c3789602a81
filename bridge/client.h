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

// Unnamed section and events; nothing another process could open by name.
bool Channel_Create(Channel *channel, size_t bytes);
void Channel_Destroy(Channel *channel);

enum class Exchanged {
    kAnswered, // the reply is in the channel
    kLost,     // the host took the request and died before answering
    kNotTaken, // the host was gone before it took the request
};

// Sends the request already written into the channel (the sequence is set
// here) and waits for the answer or for the host to end.
Exchanged Channel_Exchange(Channel *channel, HANDLE hostProcess);

struct Host {
    HANDLE process = nullptr;
    HANDLE job = nullptr;
    DWORD id = 0;
    Channel control;
};

enum class Started { kReady, kNoHost, kNoLibrary };

// Starts folder\orvelo_host32.exe in a job that kills it on close, hands it
// exactly its handles and waits for its hello.
Started Host_Start(Host *host, const wchar_t *folder);
// Ends the host at once and releases everything Host_Start made.
void Host_Release(Host *host);

// Gives the host its copies of the channel's handles and asks it to serve
// the channel on a thread of its own. False: the host refused or is gone.
bool Host_Add_Channel(Host *host, Channel *channel);

} // namespace bridge

#endif
