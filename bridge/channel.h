// The channel between the 64-bit ORVELO.dll (the bridge) and its 32-bit host:
// one section of shared memory and two auto-reset events per calling thread,
// plus one control channel per host. Every field is 32 bits wide at a fixed
// offset, so that both builds see the same bytes. No windows.h here: the
// request decoder that reads these bytes is built and fuzzed on Linux too.
#ifndef ORVELO_BRIDGE_CHANNEL_H
#define ORVELO_BRIDGE_CHANNEL_H

#include <orvelo_api_table.h>

#include <cstddef>
#include <cstdint>

namespace bridge {

// The board functions carry their export's ordinal (kDevice_Close = 1 ...),
// from the exports' table.
enum Function : uint32_t {
#define ORVELO_FUNCTION(ordinal, name, shortName) k##shortName = ordinal,
    ORVELO_API_FUNCTIONS(ORVELO_FUNCTION)
#undef ORVELO_FUNCTION
        kCloseChannel = 32, // board channel: its thread is gone; the host's thread ends
    kAddChannel = 64,       // control channel: serve a new board channel
    kQuit = 65,             // control channel: close every open board and exit
};
constexpr uint32_t kLastExport = kStop_Adc;

constexpr uint32_t kMaxSamples = ORVELO_GET_DATAS_COUNT_MAX;   // Get_Datas' largest count
constexpr uint32_t kMaxEntries = ORVELO_SET_PATTERN_COUNT_MAX; // Set_Pattern's largest count

// Request flags.
constexpr uint32_t kPointerGiven = 1u << 0; // the call's pointer argument is not null
constexpr uint32_t kEntriesGiven = 1u << 1; // Set_Pattern: entries[0, count) are the caller's

// Written by the bridge before it signals the request event.
struct Request {
    uint32_t sequence; // new for every request
    uint32_t function;
    uint32_t flags;
    int32_t boardId;
    int32_t args[4]; // the integer arguments after boardId, in the export's order
    int32_t entries[kMaxEntries];
    uint32_t handles[3]; // kAddChannel: section, request event, reply event, as the host knows them
};

enum Status : uint32_t {
    kDone = 1,    // the call was made; result (and value) hold what it gave
    kRefused = 2, // the request was malformed; nothing was done
};

// Written by the host. `taken` first, as soon as it picks a request up, so
// that a bridge whose host died can tell whether the call was begun.
struct Reply {
    uint32_t taken;
    uint32_t sequence; // the request answered
    uint32_t status;
    int32_t result;
    int32_t value; // the output of Get_Status, Single_Sample, Pio_Read on 0
};

// The control channel's first replies, the host's hello: kHelloLoading as
// soon as it has its handles, then one of the others once ORVELO32.dll's
// load has returned (which can take a scanner's while), in `result`.
enum Hello : int32_t {
    kHelloReady = 0,
    kHelloNoLibrary = 1, // ORVELO32.dll is missing beside the host or lacks an export
    kHelloLoading = 2,
    kHelloNone = -1, // nothing said yet
};

constexpr size_t kRequestOffset = 0;
constexpr size_t kReplyOffset = 128;
// The control channel only: a number of the bridge's, also on the host's
// command line, by which the host knows the section the bridge gave it from
// any other; a host whose nonce does not match serves nothing.
constexpr size_t kNonceOffset = 192;
// After the nonce, the control channel's handles as the host knows them,
// written by the bridge once it has pushed them into the suspended host:
// the host asks the program for nothing. The host finds the section among
// its handles by the nonce and by its own value written here.
struct Boot {
    uint32_t section, program, job, request, reply, error; // 0: none given (job, error)
};
constexpr size_t kBootOffset = kNonceOffset + 8;
constexpr size_t kDataOffset = 256; // Get_Datas' samples
// The samples cross as 16 bits: the host narrows what the library wrote (0
// to 65535 each, in 32 bits) into the channel, the bridge widens them into
// the caller's buffer. Half the bytes to share, and a smaller view.
constexpr size_t kSampleBytes = sizeof(uint16_t);
constexpr size_t kChannelBytes = kDataOffset + kMaxSamples * kSampleBytes;

// The hello's text: what the library wrote to standard error while it
// loaded (the simulated boards' complaints), for the bridge to write to the
// program's own; its length is the hello's value.
constexpr size_t kHelloTextOffset = kDataOffset;
constexpr size_t kHelloTextBytes = 3840;
constexpr size_t kControlBytes = kHelloTextOffset + kHelloTextBytes;

// Each way a word says whether the receiver is blocked on its event, so
// that the sender signals the event only then: a receiver that spins for a
// moment after its last message takes the next one without either side
// entering the kernel.
constexpr size_t kRequestPostOffset = 120;
constexpr size_t kReplyPostOffset = 160;
enum Post : uint32_t {
    kIdle = 0,    // nothing posted, and the receiver is not blocked
    kPosted = 1,  // a message is there
    kWaiting = 2, // the receiver is blocked on the event
};

static_assert(sizeof(Request) == 76 && kRequestOffset + sizeof(Request) <= kRequestPostOffset, "");
static_assert(kRequestPostOffset + sizeof(uint32_t) <= kReplyOffset, "");
static_assert(sizeof(Reply) == 20 && kReplyOffset + sizeof(Reply) <= kReplyPostOffset, "");
static_assert(kReplyPostOffset + sizeof(uint32_t) <= kNonceOffset, "");

// The sender, after writing its message: true when the receiver is blocked
// and its event must be set.
inline bool Post(void *word) {
    return __atomic_exchange_n(static_cast<uint32_t *>(word), (uint32_t)kPosted,
                               __ATOMIC_SEQ_CST) == kWaiting;
}
// The receiver, before it blocks: false when a message came meanwhile, to
// be taken without waiting.
inline bool Will_Block(void *word) {
    uint32_t idle = kIdle;
    return __atomic_compare_exchange_n(static_cast<uint32_t *>(word), &idle, (uint32_t)kWaiting,
                                       false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
}
inline bool Is_Posted(const void *word) {
    return __atomic_load_n(static_cast<const uint32_t *>(word), __ATOMIC_ACQUIRE) == kPosted;
}
// The receiver, taking the message: idle again for the next.
inline void Take(void *word) {
    __atomic_store_n(static_cast<uint32_t *>(word), (uint32_t)kIdle, __ATOMIC_SEQ_CST);
}
static_assert(kBootOffset + sizeof(Boot) <= kDataOffset, "");

// What the bridge gives the host, and with which access (the least each
// use needs): the same for the control channel and every channel it adds.
constexpr uint32_t kSectionAccess = 0x0002 | 0x0004; // FILE_MAP_WRITE | FILE_MAP_READ
constexpr uint32_t kRequestAccess = 0x00100000;      // SYNCHRONIZE: waited on
constexpr uint32_t kReplyAccess = 0x0002;            // EVENT_MODIFY_STATE: set
constexpr uint32_t kProgramAccess = 0x00100000;      // SYNCHRONIZE: its end waited for
constexpr uint32_t kJobAccess = 0; // only held, so that the job outlives the closes

} // namespace bridge

#endif
