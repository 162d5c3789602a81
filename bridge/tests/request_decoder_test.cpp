// The host's request decoder: what each function accepts, in a table.
#include "request_decoder.h"

#include <gtest/gtest.h>

namespace {

using namespace bridge;

// The data area of a full-size channel: what is left of it after kDataOffset.
constexpr size_t kData = kChannelBytes - kDataOffset;

// Takes the function as a plain number, so values outside the enumeration can be tried. Board,
// handles, entries and the remaining arguments stay zero.
Request Of(uint32_t function, uint32_t flags = 0, int32_t a = 0, int32_t b = 0) {
    Request r = {};
    r.function = function;
    r.flags = flags;
    r.args[0] = a;
    r.args[1] = b;
    return r;
}

// Returns only the verdict; a caller that also wants the decoded call passes out, otherwise a
// local one takes it.
bool Accepted(const Request &r, ChannelKind kind = ChannelKind::kBoard, size_t data = kData,
              Call *out = nullptr) {
    Call call;
    return Decode_Request(&r, sizeof r, kind, data, out ? out : &call);
}

// Pio_Write takes an unsigned char, so 256 cannot come from a real call and is refused. A count of
// 65537 is an int a caller can really pass, so it is accepted here and left to the library.
TEST(RequestDecoder, AcceptsEachFunctionWithItsOwnArgumentsOnly) {
    struct {
        const char *what;
        Request request;
        bool accepted;
    } cases[] = {
        {"Open", Of(kDevice_Open), true},
        {"Open with a pointer", Of(kDevice_Open, kPointerGiven), false},
        {"Get_Datas 65536", Of(kGet_Datas, kPointerGiven, 65536), true},
        {"Get_Datas 65537, for the library to refuse", Of(kGet_Datas, kPointerGiven, 65537), true},
        {"Get_Datas null", Of(kGet_Datas, 0, 1000), true},
        {"Get_Datas with a second argument", Of(kGet_Datas, kPointerGiven, 1, 1), false},
        {"Pio_Write 255", Of(kPio_Write, 0, 255), true},
        {"Pio_Write 256", Of(kPio_Write, 0, 256), false},
        {"Set_Range -1", Of(kSet_Range, 0, -1), false},
        {"Set_Pattern entries for 8", Of(kSet_Pattern, kPointerGiven | kEntriesGiven, 8), true},
        {"Set_Pattern entries for 9", Of(kSet_Pattern, kPointerGiven | kEntriesGiven, 9), false},
        {"Set_Pattern entries, no pointer", Of(kSet_Pattern, kEntriesGiven, 2), false},
        {"Set_Pattern 9 without entries", Of(kSet_Pattern, kPointerGiven, 9), true},
        {"Start_Adc four arguments", Of(kStart_Adc, 0, 1, 2), true},
        {"unknown flag", Of(kGet_Status, 4), false},
        {"function 0", Of(0), false},
        {"function 12", Of(12), false},
        {"control function", Of(kAddChannel), false},
        {"end of channel", Of(kCloseChannel), true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Accepted(c.request), c.accepted) << c.what;
}

TEST(RequestDecoder, ChecksFieldsAroundTheArguments) {
    Request r = Of(kStop_Adc);
    // The field is wider than the short the library takes: 32767 still fits, 32768 does not.
    r.boardId = INT16_MAX;
    EXPECT_TRUE(Accepted(r));
    r.boardId = INT16_MAX + 1;
    EXPECT_FALSE(Accepted(r));
    r = Of(kSet_Pattern, kPointerGiven | kEntriesGiven, 2);
    // The second of two entries is within the count, and its value is not judged here, so -5
    // passes. The third one below must be zero.
    r.entries[1] = -5;
    EXPECT_TRUE(Accepted(r));
    r.entries[2] = 1;
    EXPECT_FALSE(Accepted(r)) << "an entry beyond count";
    r = Of(kGet_Status, kPointerGiven);
    r.handles[0] = 4;
    EXPECT_FALSE(Accepted(r));
    // One byte less than a whole request is refused, even though the fields themselves are good.
    Request shorter = Of(kGet_Status);
    Call call;
    EXPECT_FALSE(Decode_Request(&shorter, sizeof shorter - 1, ChannelKind::kBoard, kData, &call));
}

TEST(RequestDecoder, AFetchMustFitTheDataArea) {
    Call call;
    EXPECT_TRUE(Accepted(Of(kGet_Datas, kPointerGiven, 1000), ChannelKind::kBoard, kData, &call));
    // 1000 samples at two bytes each.
    EXPECT_EQ(call.outputBytes, 2000u);
    // Two bytes a sample cross.
    EXPECT_TRUE(Accepted(Of(kGet_Datas, kPointerGiven, 1000), ChannelKind::kBoard, 2000));
    // 1001 samples need 2002 bytes, two more than the area has; the 1000 above fill it exactly.
    EXPECT_FALSE(Accepted(Of(kGet_Datas, kPointerGiven, 1001), ChannelKind::kBoard, 2000));
    EXPECT_TRUE(Accepted(Of(kGet_Datas, kPointerGiven, 65536), ChannelKind::kBoard, kData));
    // A count of 0 needs no room, so even an empty data area will do.
    EXPECT_TRUE(Accepted(Of(kGet_Datas, kPointerGiven, 0), ChannelKind::kBoard, 0, &call));
    EXPECT_EQ(call.outputBytes, 0u);
}

TEST(RequestDecoder, ControlChannelTakesOnlyItsOwnRequests) {
    Request add = Of(kAddChannel);
    EXPECT_FALSE(Accepted(add, ChannelKind::kControl)) << "without handles";
    // The decoder sees numbers only. These need to be non-zero and need not be open handles;
    // whether they are is for the host to find out.
    add.handles[0] = 4, add.handles[1] = 8, add.handles[2] = 12;
    Call call;
    EXPECT_TRUE(Accepted(add, ChannelKind::kControl, 0, &call));
    EXPECT_EQ(call.handles[2], 12u);
    EXPECT_TRUE(Accepted(Of(kQuit), ChannelKind::kControl));
    EXPECT_FALSE(Accepted(Of(kDevice_Open), ChannelKind::kControl));
    Request quit = Of(kQuit);
    // Quit concerns no board, so a board number makes it malformed.
    quit.boardId = 1;
    EXPECT_FALSE(Accepted(quit, ChannelKind::kControl));
}

} // namespace
