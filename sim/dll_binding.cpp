// The simulated-board ORVELO.dll: the library's calls of CreateFileA,
// DeviceIoControl and CloseHandle are bound at link time to the simulator, so
// nothing in the user's process is patched. When the DLL is loaded it reads
// its settings from the environment (sim_settings.h): the boards' IDs
// (ORVELO_SIM_BOARDS), their faults (ORVELO_SIM_FAULTS), a protocol trace
// (ORVELO_SIM_TRACE) and the pace of fetches (ORVELO_SIM_PACE). A setting
// that cannot be read is named in one line on standard error, and then no
// board is attached, so that every open fails and the user notices at once.
#include "sim_pacing.h"
#include "sim_settings.h"
#include "sim_trace.h"
#include "sim_wire.h"
#include "simulator.h"
#include "windows_hooks.h"

#include <string>
#include <vector>

namespace {

// The variable's value; false when it is not set.
bool Variable(const char *name, std::string &value) {
    value.clear();
    SetLastError(ERROR_SUCCESS);
    DWORD length = GetEnvironmentVariableA(name, nullptr, 0);
    if (length == 0) return GetLastError() != ERROR_ENVVAR_NOT_FOUND;
    std::vector<char> text(length);
    length = GetEnvironmentVariableA(name, text.data(), (DWORD)text.size());
    value.assign(text.data(), length < text.size() ? length : 0);
    return true;
}

void Complain(const char *name, const std::string &error) {
    std::string line = std::string(name) + ": " + error + "\n";
    HANDLE out = GetStdHandle(STD_ERROR_HANDLE);
    DWORD written = 0;
    if (out && out != INVALID_HANDLE_VALUE)
        WriteFile(out, line.data(), (DWORD)line.size(), &written, nullptr);
}

void Set_Up(sim::Simulator &driver) {
    std::string boardsText, faultsText, traceText, paceText;
    bool boardsSet = Variable("ORVELO_SIM_BOARDS", boardsText);
    Variable("ORVELO_SIM_FAULTS", faultsText);
    Variable("ORVELO_SIM_TRACE", traceText);
    Variable("ORVELO_SIM_PACE", paceText);
    sim::Wire_Set_Up(driver, boardsSet ? boardsText.c_str() : nullptr, faultsText, traceText,
                     paceText, Complain);
}

// Runs before the library's entry, as every constructor of the DLL does.
struct Simulated_Boards {
    Simulated_Boards() {
        sim::Start_Clock();
        sim::Simulator &driver = sim::Sim();
        driver.logging = false; // the log would grow for as long as the user's program runs
        Set_Up(driver);
    }
} simulatedBoards;

} // namespace

// The import pointers the library's calls go through. Defined here, they keep
// kernel32's three entries out of this DLL's import table.
extern "C" {
extern decltype(&sim::Hook_CreateFileA)
    const orveloBoundCreateFileA __asm__("__imp__CreateFileA@28");
extern decltype(&sim::Wire_DeviceIoControl)
    const orveloBoundDeviceIoControl __asm__("__imp__DeviceIoControl@32");
extern decltype(&sim::Hook_CloseHandle)
    const orveloBoundCloseHandle __asm__("__imp__CloseHandle@4");

decltype(&sim::Hook_CreateFileA) const orveloBoundCreateFileA = &sim::Hook_CreateFileA;
decltype(&sim::Wire_DeviceIoControl) const orveloBoundDeviceIoControl = &sim::Wire_DeviceIoControl;
decltype(&sim::Hook_CloseHandle) const orveloBoundCloseHandle = &sim::Hook_CloseHandle;
}
