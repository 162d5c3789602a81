// orvelo port BOARD [VALUE]: read the digital port, or write it and read back.
#include "common.h"

#include "console.h"
#include "results.h"

#include <orvelo.h>

#include <cstdio>

namespace orvelo_tool {

namespace {

constexpr Valid_Values kPortValue{"VALUE", ORVELO_PIO_WRITE_VALUE_MIN, ORVELO_PIO_WRITE_VALUE_MAX,
                                  "Orvelo_Pio_Write"};

} // namespace

// Both numbers are checked before the open, so a bad VALUE never leads to a write.
int Port_Command(const Args &args) {
    CLI::App app{"Read the digital port, or write it and read back", "orvelo port"};
    Add_Footer(app);
    std::string boardText, valueText;
    app.add_option("BOARD", boardText, "board ID, " + Span(kBoard))->required()->type_name("");
    CLI::Option *valueOption =
        app.add_option("VALUE", valueText,
                       "byte to write first: " + Span(kPortValue) + ", 0x00-0xFF or 0b...")
            ->type_name("");
    if (auto status = Parse(app, "port", args)) return *status;
    short board;
    // Empty means read only. A separate state is needed because 0x00 is itself a byte to write.
    std::optional<unsigned char> value;
    try {
        board = static_cast<short>(Number(boardText, kBoard));
        // The option converts to true only when VALUE was given on the command line.
        if (*valueOption) value = static_cast<unsigned char>(Number(valueText, kPortValue));
    } catch (const Usage_Error &e) {
        return Usage("port", e.message);
    }

    if (int status = Open(board)) return status;
    int status = kExitOk;
    unsigned char port = 0;
    short result;
    // Without a value the && stops before the write and control goes on to the read. A failed
    // write skips the read.
    if (value && (result = Orvelo_Pio_Write(board, *value)) != ORVELO_OK) {
        status = Failed(board, "Orvelo_Pio_Write", result);
    } else if (Stop_Requested()) {
        status = kExitInterrupted;
    } else if ((result = Orvelo_Pio_Read(board, &port)) != ORVELO_OK) {
        status = Failed(board, "Orvelo_Pio_Read", result);
    } else {
        // Eight digits and a terminator, which the zero fill provides.
        char bits[9] = {};
        // The mask runs from the top bit down, so 0xA5 becomes "10100101" and the line reads "port
        // 0xA5 = 165 = 0b10100101".
        for (int b = 0; b < 8; ++b)
            bits[b] = port & (0x80 >> b) ? '1' : '0';
        char line[48];
        std::snprintf(line, sizeof line, "port 0x%02X = %u = 0b%s", port, port, bits);
        Print(line);
    }
    Orvelo_Device_Close(board);
    // Tested again after the close, so a stop during the last call also ends as interrupted.
    return Stop_Requested() ? Interrupted(board) : status;
}

} // namespace orvelo_tool
