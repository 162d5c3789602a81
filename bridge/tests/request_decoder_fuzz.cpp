// libFuzzer target of the host's request decoder: any bytes, on either kind
// of channel and with any size of data area, are refused or give a call
// whose output fits the data area and whose fields fit their function.
#include "request_decoder.h"

#include <cstdlib>
#include <cstring>

using namespace bridge;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    ChannelKind kind = data[0] & 1 ? ChannelKind::kControl : ChannelKind::kBoard;
    size_t dataBytes = (data[1] & 1) ? kChannelBytes - kDataOffset : (size_t)data[1] * 1024;
    data += 2;
    size -= 2;
    // The request's own size most of the time, any other now and then.
    unsigned char request[sizeof(Request) + 8] = {};
    size_t length = size < sizeof request ? size : sizeof request;
    std::memcpy(request, data, length);
    if (length >= sizeof(Request) - 4) length = sizeof(Request);
    Call call;
    if (!Decode_Request(request, length, kind, dataBytes, &call)) return 0;
    if (call.outputBytes > dataBytes) abort();
    if (call.function == kGet_Datas && call.pointer && call.args[0] >= 1 &&
        call.args[0] <= (int32_t)kMaxSamples &&
        call.outputBytes != (uint32_t)call.args[0] * kSampleBytes)
        abort();
    if (call.entriesGiven &&
        (call.function != kSet_Pattern || call.args[0] < 1 || call.args[0] > (int32_t)kMaxEntries))
        abort();
    if ((kind == ChannelKind::kControl) != (call.function == kAddChannel || call.function == kQuit))
        abort();
    return 0;
}
