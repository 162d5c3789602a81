// The simulated-board DLL's settings, as the user writes them in the
// environment: which boards are attached (ORVELO_SIM_BOARDS), which faults
// they show (ORVELO_SIM_FAULTS) and the transfer rate a fetch is paced to
// (ORVELO_SIM_PACE). Portable C++; the DLL reads the variables.
//
// Each parser returns "" for a well-formed value, else what is wrong as
// "at P: expected ...", P the 1-based character of the value where it went
// wrong, and leaves its output empty.
#ifndef ORVELO_SIM_SETTINGS_H
#define ORVELO_SIM_SETTINGS_H

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

enum class BoardFault { Refuse, Unplug, Short, Timeout };

// One `B:KIND[@N[+]]` entry.
struct FaultRule {
    uint8_t boardId = 0;
    BoardFault kind = BoardFault::Refuse;
    uint8_t command = 0;  // refuse=...: the one command code it hits; 0 for every one
    uint32_t delayMs = 0; // timeout=MS
    uint32_t first = 1;   // the first exchange it hits, counted from 1 after an open
    bool onward = true;   // and every later one

    // Whether it hits exchange `exchange` (from 1), whose command code is
    // `command`. A refusal hits only the commands that carry a status byte.
    bool Hits(uint32_t exchange, uint8_t commandCode) const;
    // The kind as written: "refuse", "refuse=start", "timeout=50", ...
    std::string Name() const;
};

struct FaultSettings {
    bool noDriver = false;  // every open gives 2
    bool oldDriver = false; // the driver reports a version below 520
    bool tooMany = false;   // the scan reports more than 16 devices
    std::vector<FaultRule> rules;
};

// The command codes a refusal can be limited to, and the oldest driver
// version the library accepts less one.
constexpr uint8_t kStartCommand = 0x30, kPatternCommand = 0x70, kSingleCommand = 0x90;
constexpr uint32_t kOldDriverVersion = 519;
constexpr uint32_t kLongestTimeoutMs = 300000; // the library's own read time-out

// `value` null: the variable is not set, which attaches boards 0 and 1.
std::string Parse_Boards(const char *value, std::vector<uint8_t> &boardIds);
std::string Parse_Faults(const std::string &value, FaultSettings &faults);
// 0.01 to 10000 MB/s; off (0) when empty or zero.
std::string Parse_Pace(const std::string &value, double &megabytesPerSecond);

} // namespace sim

#endif
