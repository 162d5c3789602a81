// orvelo info BOARD: which ORVELO.dll answers, then the board's status word
// and port.
#include "common.h"

#include "console.h"
#include "library_info.h"
#include "results.h"

#include <orvelo.h>

#include <cstdio>

namespace orvelo_tool {

// Once Open has succeeded, each path runs down to the one close at the end; failures and stops in
// between only set the status.
int Info_Command(const Args &args) {
    CLI::App app{"The status word and port of a board, and which ORVELO.dll answered",
                 "orvelo info"};
    Add_Footer(app);
    std::string boardText;
    app.add_option("BOARD", boardText, "board ID, " + Span(kBoard))->required()->type_name("");
    if (auto status = Parse(app, "info", args)) return *status;
    short board;
    try {
        // Number has checked the range by now, so narrowing to short follows the test against
        // kBoard.
        board = static_cast<short>(Number(boardText, kBoard));
    } catch (const Usage_Error &e) {
        return Usage("info", e.message);
    }

    // Asked and printed before the board is opened, so these lines appear even when the open
    // fails.
    Library_Info library = Answering_Library();
    Print("library:     " + (library.path.empty() ? "(unknown)" : library.path));
    Print("version:     " + (library.version.empty() ? "(none)" : library.version));
    Print("description: " + (library.description.empty() ? "(none)" : library.description));
    Print(std::string("boards:      ") + (library.simulated
                                              ? "simulated (for development; never ship this DLL)"
                                              : "real (through the WinDriver kernel driver)"));
    // Returns without Interrupted, whose line says the board is closed: none has been opened yet.
    if (Stop_Requested()) return kExitInterrupted;
    if (int status = Open(board)) return status;
    int status = kExitOk, word = 0;
    unsigned char port = 0;
    short result = Orvelo_Get_Status(board, &word);
    if (result != ORVELO_OK) {
        status = Failed(board, "Orvelo_Get_Status", result);
    } else if (Stop_Requested()) {
        // A stop between the two calls skips the port read; the line about it is said after the
        // close.
        status = kExitInterrupted;
    } else if ((result = Orvelo_Pio_Read(board, &port)) != ORVELO_OK) {
        status = Failed(board, "Orvelo_Pio_Read", result);
    } else {
        char lines[96];
        // Four digits is a minimum, so 0x2A shows as 0x002A. A long meaning is cut to fit the
        // buffer.
        std::snprintf(lines, sizeof lines, "status word: 0x%04X (%s)", static_cast<unsigned>(word),
                      Status_Word_Meaning(word).c_str());
        Print("board:       " + std::to_string(board));
        Print(lines);
        std::snprintf(lines, sizeof lines, "port:        0x%02X", port);
        Print(lines);
    }
    Orvelo_Device_Close(board);
    // A stop outranks a failed call: the failure's line has been said, but the status is the
    // interrupted one.
    return Stop_Requested() ? Interrupted(board) : status;
}

} // namespace orvelo_tool
