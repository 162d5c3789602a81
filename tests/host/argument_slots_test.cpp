// Narrow parameters are taken from the low bits of their 32-bit argument
// slots, whatever the caller left in the high bits.
#include "fixture.h"

namespace {

// Calls an export through a pointer type with full 32-bit slots.
template <typename Slots, typename F> Slots Through_Slots(F *function) {
    return reinterpret_cast<Slots>(reinterpret_cast<void (*)()>(function));
}

class ArgumentSlots : public OrveloTest {
  protected:
    void SetUp() override {
#if defined(__clang__)
        GTEST_SKIP() << "clang code assumes callers extend narrow arguments";
#endif
        OrveloTest::SetUp();
    }
};

TEST_F(ArgumentSlots, HighBitsAreIgnored) {
    driver.Add_Board(3);
    auto open = Through_Slots<short(__stdcall *)(unsigned)>(&Orvelo_Device_Open);
    auto setRange = Through_Slots<short(__stdcall *)(unsigned, unsigned)>(&Orvelo_Set_Range);
    auto pioWrite = Through_Slots<short(__stdcall *)(unsigned, unsigned)>(&Orvelo_Pio_Write);
    auto stop = Through_Slots<short(__stdcall *)(unsigned)>(&Orvelo_Stop_Adc);

    EXPECT_EQ(open(0xFFFF), ORVELO_OPEN_BAD_BOARD_ID); // -1
    EXPECT_EQ(open(0x10003), ORVELO_OPEN_OK);          // board 3
    driver.Clear_Log();
    EXPECT_EQ(stop(0xABCD0003), ORVELO_OK);
    EXPECT_EQ(setRange(0x70003, 0x103), ORVELO_OK); // range 3
    EXPECT_EQ(setRange(3, 0x100), ORVELO_OK);       // range 0
    EXPECT_EQ(setRange(3, 0x104), ORVELO_FAILED);   // range 4
    EXPECT_EQ(pioWrite(0xFFFF0003, 0x1FF), ORVELO_OK);
    std::vector<std::string> writes;
    for (const std::string &line : driver.Exchanges())
        if (line.rfind("write", 0) == 0) writes.push_back(line);
    EXPECT_THAT(writes, ::testing::ElementsAre("write timeout=10000 [40 00] -> 2",
                                               "write timeout=10000 [80 03 00] -> 3",
                                               "write timeout=10000 [80 00 00] -> 3",
                                               "write timeout=10000 [20 ff 00] -> 3"));
}

} // namespace
