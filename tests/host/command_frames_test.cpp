// Request layouts and response decoding, free of any device.
#include "board/command_frames.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

using Frame = std::vector<BYTE>;

struct RequestCase {
    const char *name;
    // Writes the request into the buffer and returns its length in bytes.
    std::function<DWORD(BYTE *)> build;
    Frame expected;
};

// Every builder writes into a buffer prefilled with 0xEE so that an unset
// filler byte would show.
Frame Built(const RequestCase &c, DWORD *length) {
    BYTE buffer[CMD_SMALL_BUFFER_SIZE + 2];
    std::fill(std::begin(buffer), std::end(buffer), 0xEE);
    *length = c.build(buffer);
    return Frame(buffer, buffer + *length);
}

TEST(CommandFrames, EveryRequestLayout) {
    // An entry is sent as its low byte: 0x105 goes out as 05 and -1 as FF. The byte before the
    // word holds the last argument in its high nibble and the count in its low one, so 8 and 3
    // give 0x83.
    const int pattern3[] = {0x105, 2, -1};
    const int pattern8[] = {1, 2, 3, 4, 5, 6, 7, 8};
    const int pattern1[] = {7};
    // Sixteen-bit fields go high byte first. In the start frame the first value is sent as it is
    // and the next two less one: 1/2/256/0 gives 00 01, 00 01, 00 FF, then the mode 00 and a
    // filler 00.
    const std::vector<RequestCase> cases = {
        {"pio read", Build_Pio_Read, {0x10, 0x00}},
        {"pio write 0", [](BYTE *f) { return Build_Pio_Write(f, 0); }, {0x20, 0x00, 0x00}},
        {"pio write 255", [](BYTE *f) { return Build_Pio_Write(f, 255); }, {0x20, 0xFF, 0x00}},
        {"start 65536/1/65536/2",
         [](BYTE *f) { return Build_Start_Adc(f, 65536, 1, 65536, 2); },
         {0x30, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x02, 0x00}},
        {"start 1/2/256/0",
         [](BYTE *f) { return Build_Start_Adc(f, 1, 2, 256, 0); },
         {0x30, 0x00, 0x01, 0x00, 0x01, 0x00, 0xFF, 0x00, 0x00}},
        {"start 256/65535/1/1",
         [](BYTE *f) { return Build_Start_Adc(f, 256, 65535, 1, 1); },
         {0x30, 0x01, 0x00, 0xFF, 0xFE, 0x00, 0x00, 0x01, 0x00}},
        {"stop", Build_Stop_Adc, {0x40, 0x00}},
        {"status", Build_Get_Status, {0x50, 0x00}},
        {"fetch 300",
         [](BYTE *f) { return Build_Get_Datas(f, 300); },
         {0x60, 0x01, 0x2C, 0x00, 0x00}},
        {"fetch 65536",
         [](BYTE *f) { return Build_Get_Datas(f, 65536); },
         {0x60, 0x00, 0x00, 0x00, 0x00}},
        {"fetch 1", [](BYTE *f) { return Build_Get_Datas(f, 1); }, {0x60, 0x00, 0x01, 0x00, 0x00}},
        {"pattern 3 entries",
         [&](BYTE *f) { return Build_Set_Pattern(f, 3, pattern3, 65536, 8); },
         {0x70, 0x83, 0x00, 0x00, 0x05, 0x02, 0xFF, 0x00, 0x00}},
        {"pattern 8 entries",
         [&](BYTE *f) { return Build_Set_Pattern(f, 8, pattern8, 1, 8); },
         {0x70, 0x88, 0x00, 0x01, 1, 2, 3, 4, 5, 6, 7, 8, 0x00, 0x00}},
        {"pattern 1 entry",
         [&](BYTE *f) { return Build_Set_Pattern(f, 1, pattern1, 258, 0); },
         {0x70, 0x01, 0x01, 0x02, 0x07, 0x00, 0x00}},
        {"range 3", [](BYTE *f) { return Build_Set_Range(f, 3); }, {0x80, 0x03, 0x00}},
        {"single 7", [](BYTE *f) { return Build_Single_Sample(f, 7); }, {0x90, 0x07, 0x00}},
        {"board id", Build_Get_Board_Id, {0xA0, 0x00}},
    };
    for (const RequestCase &c : cases) {
        SCOPED_TRACE(c.name);
        DWORD length = 0;
        EXPECT_EQ(Built(c, &length), c.expected);
        EXPECT_EQ(length, c.expected.size());
    }
}

// Both encodings put 1 to 65536 into two bytes. As it is, 65536 wraps to 00 00, which no other
// value in the range gives; less one, it becomes FF FF and 1 becomes 00 00.
TEST(CommandFrames, FieldEncodings) {
    struct {
        int value;
        Frame asIs, minusOne;
    } const cases[] = {
        {1, {0x00, 0x01}, {0x00, 0x00}},     {2, {0x00, 0x02}, {0x00, 0x01}},
        {256, {0x01, 0x00}, {0x00, 0xFF}},   {65535, {0xFF, 0xFF}, {0xFF, 0xFE}},
        {65536, {0x00, 0x00}, {0xFF, 0xFF}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        BYTE f[2];
        put_as_is_field(f, 0, c.value);
        EXPECT_EQ(Frame(f, f + 2), c.asIs);
        put_minus_one_field(f, 0, c.value);
        EXPECT_EQ(Frame(f, f + 2), c.minusOne);
    }
}

TEST(CommandFrames, ResponseDecoding) {
    // The status word is the middle two bytes; the zeros around it must not enter the result.
    const BYTE word[] = {0x00, 0xFF, 0xFF, 0x00};
    EXPECT_EQ(Decode_Get_Status(word), 65535);
    // The first byte is the status and the sample follows it: 01 02 is 0x0102, or 258.
    const BYTE sample[] = {0x01, 0x01, 0x02};
    EXPECT_EQ(Decode_Single_Sample(sample), 258);
    // These two responses carry their value in the second byte, so the first may be 00 or FF
    // without changing the result.
    for (BYTE first : {0x00, 0xFF}) {
        const BYTE two[] = {first, 0xA5};
        EXPECT_EQ(Decode_Pio_Read(two), 0xA5);
        EXPECT_EQ(Decode_Get_Board_Id(two), 0xA5);
    }
    // Any nonzero first byte counts as accepted, not just 1.
    for (BYTE status : {0x01, 0x80, 0xFF}) {
        const BYTE accepted[] = {status, 0x00};
        EXPECT_TRUE(Status_Accepted(accepted)) << int(status);
    }
    // The nonzero second byte must not turn a refusal into an acceptance.
    const BYTE refused[] = {0x00, 0x01};
    EXPECT_FALSE(Status_Accepted(refused));
}

TEST(CommandFrames, SamplesDecodeInOrderAndNoFurther) {
    // Five big-endian words. FF FF must decode to 65535 and not to -1, so samples are widened
    // without a sign; the sixth element keeps its -1 because five were asked for.
    const BYTE response[] = {0x00, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0xFF, 0xFF, 0x12, 0x34};
    int data[6] = {-1, -1, -1, -1, -1, -1};
    Decode_Get_Datas(response, 5, data);
    EXPECT_THAT(data, ::testing::ElementsAre(0, 0xFF, 0xFF00, 0xFFFF, 0x1234, -1));
    // Two bytes per sample; the largest fetch needs a length wider than 16 bits.
    EXPECT_EQ(Get_Datas_Response_Length(65536), 131072u);
    EXPECT_EQ(Get_Datas_Response_Length(300), 600u);
}

} // namespace
