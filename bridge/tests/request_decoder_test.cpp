// The host's request decoder: what each function accepts, in a table.
#include "request_decoder.h"

#include <gtest/gtest.h>

namespace {

using namespace bridge;

constexpr size_t kData = kChannelBytes - kDataOffset;

Request Of(uint32_t function, uint32_t flags = 0, int32_t a = 0, int32_t b = 0) {
    Request r = {};
    r.function = function;
    r.flags = flags;
    r.args[0] = a;
    r.args[1] = b;
    return r;
}

bool Accepted(const Request &r, ChannelKind kind = ChannelKind::kBoard, size_t data = kData,
              Call *out = nullptr) {
    Call call;
    return Decode_Request(&r, sizeof r, kind, data, out ? out : &call);
}

TEST(RequestDecoder, AcceptsEachFunctionWithItsOwnArgumentsOnly) {
    struct {
        const char *what;
        Request request;
        bool accepted;
    } cases[] = {
        {"Open", Of(kDeviceOpen), true},
        {"Open with a pointer", Of(kDeviceOpen, kPointerGiven), false},
        {"Get_Datas 65536", Of(kGetDatas, kPointerGiven, 65536), true},
        {"Get_Datas 65537, for the library to refuse", Of(kGetDatas, kPointerGiven, 65537), true},
        {"Get_Datas null", Of(kGetDatas, 0, 1000), true},
        {"Get_Datas with a second argument", Of(kGetDatas, kPointerGiven, 1, 1), false},
        {"Pio_Write 255", Of(kPioWrite, 0, 255), true},
        {"Pio_Write 256", Of(kPioWrite, 0, 256), false},
        {"Set_Range -1", Of(kSetRange, 0, -1), false},
        {"Set_Pattern entries for 8", Of(kSetPattern, kPointerGiven | kEntriesGiven, 8), true},
        {"Set_Pattern entries for 9", Of(kSetPattern, kPointerGiven | kEntriesGiven, 9), false},
        {"Set_Pattern entries, no pointer", Of(kSetPattern, kEntriesGiven, 2), false},
        {"Set_Pattern 9 without entries", Of(kSetPattern, kPointerGiven, 9), true},
        {"Start_Adc four arguments", Of(kStartAdc, 0, 1, 2), true},
        {"unknown flag", Of(kGetStatus, 4), false},
        {"function 0", Of(0), false},
        {"function 12", Of(12), false},
        {"control function", Of(kAddChannel), false},
        {"end of channel", Of(kCloseChannel), true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Accepted(c.request), c.accepted) << c.what;
}

TEST(RequestDecoder, ChecksFieldsAroundTheArguments) {
    Request r = Of(kStopAdc);
    r.boardId = INT16_MAX;
    EXPECT_TRUE(Accepted(r));
    r.boardId = INT16_MAX + 1;
    EXPECT_FALSE(Accepted(r));
    r = Of(kSetPattern, kPointerGiven | kEntriesGiven, 2);
    r.entries[1] = -5;
    EXPECT_TRUE(Accepted(r));
    r.entries[2] = 1;
    EXPECT_FALSE(Accepted(r)) << "an entry beyond count";
    r = Of(kGetStatus, kPointerGiven);
    r.handles[0] = 4;
    EXPECT_FALSE(Accepted(r));
    Request shorter = Of(kGetStatus);
    Call call;
    EXPECT_FALSE(Decode_Request(&shorter, sizeof shorter - 1, ChannelKind::kBoard, kData, &call));
}

TEST(RequestDecoder, AFetchMustFitTheDataArea) {
    Call call;
    EXPECT_TRUE(Accepted(Of(kGetDatas, kPointerGiven, 1000), ChannelKind::kBoard, kData, &call));
    EXPECT_EQ(call.outputBytes, 2000u);
    // Two bytes a sample cross.
    EXPECT_TRUE(Accepted(Of(kGetDatas, kPointerGiven, 1000), ChannelKind::kBoard, 2000));
    EXPECT_FALSE(Accepted(Of(kGetDatas, kPointerGiven, 1001), ChannelKind::kBoard, 2000));
    EXPECT_TRUE(Accepted(Of(kGetDatas, kPointerGiven, 65536), ChannelKind::kBoard, kData));
    EXPECT_TRUE(Accepted(Of(kGetDatas, kPointerGiven, 0), ChannelKind::kBoard, 0, &call));
    EXPECT_EQ(call.outputBytes, 0u);
}

TEST(RequestDecoder, ControlChannelTakesOnlyItsOwnRequests) {
    Request add = Of(kAddChannel);
    EXPECT_FALSE(Accepted(add, ChannelKind::kControl)) << "without handles";
    add.handles[0] = 4, add.handles[1] = 8, add.handles[2] = 12;
    Call call;
    EXPECT_TRUE(Accepted(add, ChannelKind::kControl, 0, &call));
    EXPECT_EQ(call.handles[2], 12u);
    EXPECT_TRUE(Accepted(Of(kQuit), ChannelKind::kControl));
    EXPECT_FALSE(Accepted(Of(kDeviceOpen), ChannelKind::kControl));
    Request quit = Of(kQuit);
    quit.boardId = 1;
    EXPECT_FALSE(Accepted(quit, ChannelKind::kControl));
}

} // namespace
