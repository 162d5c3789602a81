// Reads a request as the host copied it out of a channel and decides whether
// it may be acted on. A pure function of the bytes: the host acts only on the
// Call it returns, never on the shared memory the other side can still change.
#ifndef ORVELO_BRIDGE_REQUEST_DECODER_H
#define ORVELO_BRIDGE_REQUEST_DECODER_H

#include "channel.h"

namespace bridge {

enum class ChannelKind { kBoard, kControl };

struct Call {
    Function function;
    int16_t boardId;
    int32_t args[4];
    bool pointer;      // pass a pointer, not null
    bool entriesGiven; // Set_Pattern: entries[0, args[0]) came with the request
    int32_t entries[kMaxEntries];
    uint32_t outputBytes; // bytes of the channel's data area the call may write
    uint32_t handles[3];
};

// False: refused, *call untouched in meaning. dataBytes is the size of the
// channel's data area as the host mapped it.
bool Decode_Request(const void *bytes, size_t size, ChannelKind kind, size_t dataBytes, Call *call);

} // namespace bridge

#endif
