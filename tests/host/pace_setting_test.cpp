// ORVELO_SIM_PACE as the simulated-board DLL reads it: the rates it takes,
// zero written any way, and the values it turns down, with the character the
// message names.
#include "sim_settings.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const char kExpected[] = "expected a rate in MB/s from 0.01 to 10000 (a decimal number such as "
                         "40 or 2.5), or 0 for none";

TEST(PaceSetting, TakesRatesFromAHundredthToTenThousandAndZeroAsNone) {
    // Three hundred zeros make the text long without changing its value, so the parser may not
    // limit the digits it takes.
    const std::string zeros(300, '0');
    struct {
        std::string value;
        double rate;
    } cases[] = {
        {"", 0},
        {" \t ", 0},
        {"0", 0},
        {"00", 0},
        {"0.00", 0},
        {".0", 0},
        {"0.", 0},
        {zeros + "." + zeros, 0},
        {"0.01", 0.01},
        {"0.0100", 0.01},
        {"10000", 10000},
        {"10000.000", 10000},
        {"40", 40},
        {" 2.5\t", 2.5},
        {"1.", 1},
        {".5", 0.5},
        {"007", 7},
        {zeros + "12", 12},
        {"0.01" + zeros + "1", 0.01},
        {"9999.999999999", 9999.999999999},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("'" + c.value + "'");
        // Starting at -1 shows that the parser itself stores the 0 of the blank and zero cases.
        double rate = -1;
        EXPECT_EQ(sim::Parse_Pace(c.value, rate), "");
        EXPECT_DOUBLE_EQ(rate, c.rate);
    }
}

// The limits hold for the digits as written. 0.00999999999999999999 would round to 0.01 as a
// double, and 10000 followed by 299 decimal zeros and a 1 would round to 10000, yet both are
// refused.
TEST(PaceSetting, TurnsDownOtherValuesNamingWhereTheyGoWrong) {
    const std::string zeros(299, '0');
    struct {
        std::string value;
        // Counted from 1, leading blanks included: 3 for "  20000", where the number starts, and 3
        // for "40MB", at the M. A lone "." gives 2, just past its end.
        int at;
    } cases[] = {
        // Out of range: the whole number is wrong.
        {"0.0099", 1},
        {"0.001", 1},
        {"0.00999999999999999999", 1},
        {"0." + zeros + "1", 1},
        {"10000.0001", 1},
        {"10000." + zeros + "1", 1},
        {"10001", 1},
        {"1" + zeros, 1},
        {"9" + zeros + "." + zeros, 1},
        {"  20000", 3},
        // Not a decimal number.
        {".", 2},
        {"fast", 1},
        {"-5", 1},
        {"+5", 1},
        {"40MB", 3},
        {"1e3", 2},
        {"2,5", 2},
        {"1..2", 3},
        {"4 0", 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("'" + c.value + "'");
        double rate = -1;
        EXPECT_EQ(sim::Parse_Pace(c.value, rate), "at " + std::to_string(c.at) + ": " + kExpected);
        // A refused value also stores 0, replacing the -1.
        EXPECT_EQ(rate, 0);
    }
}

} // namespace
