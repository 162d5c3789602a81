// The protocol trace of the simulated-board DLL (ORVELO_SIM_TRACE): one line
// per exchange and per open and close of a board's registration, each
// "SECONDS board B WHAT", written whole by one write even when several
// threads trace at once.
#ifndef ORVELO_SIM_TRACE_H
#define ORVELO_SIM_TRACE_H

#include <windows.h>

#include <cstdint>
#include <mutex>
#include <string>

namespace sim {

class Trace {
  public:
    ~Trace();

    // `target` a file path, created afresh, or "-" for standard error.
    // Returns "" or why the file cannot be created.
    std::string Open(const std::string &target);
    bool On() const { return on; }

    // Writes "SECONDS board B TEXT\n", the time stamp taken as the line is written.
    void Line(unsigned boardId, const std::string &text);

  private:
    std::mutex mutex;
    bool on = false;
    bool toStandardError = false;
    HANDLE file = INVALID_HANDLE_VALUE;
};

Trace &The_Trace();

// The command's name by its code: "Cmd_Get_Status", or "Cmd_0xNN" for a code
// the boards do not know.
std::string Command_Name(uint8_t code);

// Bytes in hex ("50 00"); more than 16 as their count and first eight
// ("131072 bytes: 0f 3c ... ...").
std::string Hex_Bytes(const uint8_t *bytes, size_t count);

} // namespace sim

#endif
