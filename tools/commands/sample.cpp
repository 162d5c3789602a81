// orvelo sample BOARD CHANNEL: single conversions of one channel.
#include "common.h"

#include "console.h"
#include "results.h"

#include <orvelo.h>

#include <limits>

namespace orvelo_tool {

namespace {

constexpr Valid_Values kChannel{"CHANNEL", ORVELO_SINGLE_SAMPLE_CHANNEL_MIN,
                                ORVELO_SINGLE_SAMPLE_CHANNEL_MAX, "Orvelo_Single_Sample"};
// The upper limit is the type's own maximum, so in effect only values below 1 are refused.
constexpr Valid_Values kCount{"--count", 1, std::numeric_limits<std::int64_t>::max(), nullptr};
// 86400000 ms is 24 hours, which fits both the int it is stored in and the DWORD of the wait.
constexpr Valid_Values kInterval{"--interval", 0, 86400000, nullptr};

} // namespace

// The range is set once after the open, then each conversion is printed as it arrives, so values
// read before a failure or a stop are already out.
int Sample_Command(const Args &args) {
    CLI::App app{"Single conversions of one channel", "orvelo sample"};
    Add_Footer(app);
    // The defaults are texts too, so they go through the same Number checks as typed values.
    std::string boardText, channelText, rangeText, countText = "1", intervalText = "0";
    app.add_option("BOARD", boardText, "board ID, " + Span(kBoard))->required()->type_name("");
    app.add_option("CHANNEL", channelText, "channel, " + Span(kChannel))->required()->type_name("");
    CLI::Option *rangeOption =
        app.add_option("--range", rangeText,
                       "input range code " + Span(kRange) + ", set first (Orvelo_Set_Range)")
            ->type_name("R");
    app.add_option("--count", countText, "conversions, one value a line (default 1)")
        ->type_name("N");
    app.add_option("--interval", intervalText, "milliseconds between conversions (default 0)")
        ->type_name("MS");
    if (auto status = Parse(app, "sample", args)) return *status;
    short board;
    int channel, intervalMs;
    std::int64_t count;
    // Stays empty without --range, and then Orvelo_Set_Range is not called.
    std::optional<unsigned char> range;
    try {
        board = static_cast<short>(Number(boardText, kBoard));
        channel = static_cast<int>(Number(channelText, kChannel));
        if (*rangeOption) range = static_cast<unsigned char>(Number(rangeText, kRange));
        count = Number(countText, kCount);
        intervalMs = static_cast<int>(Number(intervalText, kInterval));
    } catch (const Usage_Error &e) {
        return Usage("sample", e.message);
    }

    if (int status = Open(board)) return status;
    int status = kExitOk;
    short result;
    // A failure here keeps the loop below from starting, since its condition tests status, and
    // control falls through to the close.
    if (range && (result = Orvelo_Set_Range(board, *range)) != ORVELO_OK)
        status = Failed(board, "Orvelo_Set_Range", result);
    // The pause comes before every conversion but the first: --count 3 --interval 100 waits twice,
    // not three times. The counter is 64 bits wide to match count.
    for (std::int64_t i = 0; status == kExitOk && i < count; ++i) {
        // The pause ends early at a stop.
        if (i > 0 && intervalMs > 0)
            WaitForSingleObject(Stop_Event(), static_cast<DWORD>(intervalMs));
        // Tested after the wait, so a stop during the pause takes no further conversion. It also
        // catches one that came before the first.
        if (Stop_Requested()) break;
        int value = 0;
        if ((result = Orvelo_Single_Sample(board, channel, &value)) != ORVELO_OK) {
            status = Failed(board, "Orvelo_Single_Sample", result);
            break;
        }
        Print(std::to_string(value));
    }
    // Reached after success, failure and stop alike, and before Interrupted says that the board is
    // closed.
    Orvelo_Device_Close(board);
    return Stop_Requested() ? Interrupted(board) : status;
}

} // namespace orvelo_tool
