/*
 * Checks a request's raw bytes and, if they hold together, turns them into the Call the host acts
 * on. Decode_Request copies the bytes into a Request, asks Shape_Of what the function takes on
 * this kind of channel, then holds each field to that shape. The first mismatch refuses the whole
 * request.
 */
#include "request_decoder.h"

#include <cstring>

namespace bridge {

namespace {

struct Shape {
    uint32_t arguments; // how many of args[] the function takes
    bool pointer;       // whether it takes a pointer
    bool byteArgument;  // its one argument is an unsigned char
};

// The channel's kind comes from the caller, not the request, so a control channel can only add
// channels or quit, whatever number it is sent.
bool Shape_Of(uint32_t function, ChannelKind kind, Shape *shape) {
    if (kind == ChannelKind::kControl) {
        if (function != kAddChannel && function != kQuit) return false;
        *shape = {0, false, false};
        return true;
    }
    switch (function) {
#define ORVELO_SHAPE(ordinal, arguments, pointer, byte)                                            \
    case ordinal:                                                                                  \
        *shape = {arguments, pointer != 0, byte != 0};                                             \
        return true;
        ORVELO_API_SHAPES(ORVELO_SHAPE)
#undef ORVELO_SHAPE
    case kCloseChannel:
        *shape = {0, false, false};
        return true;
    }
    return false;
}

} // namespace

bool Decode_Request(const void *bytes, size_t size, ChannelKind kind, size_t dataBytes,
                    Call *call) {
    Request r;
    if (size != sizeof r) return false;
    std::memcpy(&r, bytes, sizeof r);

    Shape shape;
    if (!Shape_Of(r.function, kind, &shape)) return false;
    if (r.flags & ~(kPointerGiven | kEntriesGiven)) return false;
    bool pointer = (r.flags & kPointerGiven) != 0;
    bool entriesGiven = (r.flags & kEntriesGiven) != 0;
    // The reverse passes: a function that takes a pointer may come without one, and the host then
    // hands the library null.
    if (pointer && !shape.pointer) return false;

    // Every field the function does not use is zero.
    bool boardFunction = r.function <= kLastExport;
    if (!boardFunction && r.boardId != 0) return false;
    // Checked before the narrowing to int16_t below, which would turn 65536 into board 0.
    if (r.boardId < INT16_MIN || r.boardId > INT16_MAX) return false;
    for (uint32_t i = shape.arguments; i < 4; ++i)
        if (r.args[i] != 0) return false;
    if (shape.byteArgument && (r.args[0] < 0 || r.args[0] > 255)) return false;

    uint32_t entryCount = 0;
    if (entriesGiven) {
        if (r.function != kSet_Pattern || !pointer) return false;
        if (r.args[0] < 1 || r.args[0] > (int32_t)kMaxEntries) return false;
        entryCount = (uint32_t)r.args[0];
    }
    // With args[0] of 3, entries from index 3 on must be zero; with no entries given, all of them.
    for (uint32_t i = entryCount; i < kMaxEntries; ++i)
        if (r.entries[i] != 0) return false;

    bool handles = r.function == kAddChannel;
    // Adding a channel needs all three handles nonzero; any other function must carry none.
    for (uint32_t h : r.handles)
        if ((h != 0) != handles) return false;

    // A count the library fetches for must fit the data area; one outside its
    // range is passed on for the library to refuse without writing.
    uint32_t outputBytes = 0;
    // For a count outside the range outputBytes stays 0, which makes the host pass a null buffer.
    if (r.function == kGet_Datas && pointer && r.args[0] >= 1 &&
        r.args[0] <= (int32_t)kMaxSamples) {
        outputBytes = (uint32_t)r.args[0] * (uint32_t)kSampleBytes;
        if (outputBytes > dataBytes) return false;
    }

    // Written only once every check has passed, so a refusal leaves *call as it was.
    call->function = (Function)r.function;
    call->boardId = (int16_t)r.boardId;
    std::memcpy(call->args, r.args, sizeof call->args);
    call->pointer = pointer;
    call->entriesGiven = entriesGiven;
    std::memcpy(call->entries, r.entries, sizeof call->entries);
    call->outputBytes = outputBytes;
    std::memcpy(call->handles, r.handles, sizeof call->handles);
    return true;
}

} // namespace bridge
