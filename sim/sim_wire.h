// What the simulated-board DLL puts between the library and the simulated
// driver: the user's board faults, the protocol trace and the pacing of
// fetches. It watches the driver requests go by, counts each registered
// board's exchanges (a write and the read of its response) and changes what
// an exchange delivers; the simulator itself is left as the tests know it.
// Its delays are spent outside every lock, so that boards on different
// threads overlap in time.
#ifndef ORVELO_SIM_WIRE_H
#define ORVELO_SIM_WIRE_H

#include "sim_settings.h"

#include <windows.h>

#include <string>
#include <vector>

namespace sim {

class Simulator;

// Set once, when the DLL is loaded, before any request: the faults and the
// pace (MB/s, 0 for none).
void Wire_Configure(std::vector<FaultRule> rules, double megabytesPerSecond);

// The DLL's settings as read from the environment when it is loaded
// (boardsText nullptr when ORVELO_SIM_BOARDS is not set), applied to the
// driver; a setting that cannot be read is named through Complain, and then
// no board is attached.
void Wire_Set_Up(Simulator &driver, const char *boardsText, const std::string &faultsText,
                 const std::string &traceText, const std::string &paceText,
                 void (*Complain)(const char *name, const std::string &error));

// The library's DeviceIoControl: goes on to the simulator.
BOOL WINAPI Wire_DeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD inSize, LPVOID out,
                                 DWORD outSize, LPDWORD returned, LPOVERLAPPED overlapped);

} // namespace sim

#endif
