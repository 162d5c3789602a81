// The simulated-board ORVELO.dll: the library's calls of CreateFileA,
// DeviceIoControl and CloseHandle are bound at link time to the simulator, so
// nothing in the user's process is patched. The boards report the board IDs
// listed in the environment variable ORVELO_SIM_BOARDS when the DLL is loaded
// (decimal, comma-separated, "0,1" when unset; entries that are not a number
// from 0 to 255 are skipped) and deliver the simulator's waveform.
#include "simulator.h"
#include "windows_hooks.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr char kDefaultBoards[] = "0,1";

void Attach_Boards(sim::Simulator &driver) {
    char list[1024];
    DWORD length = GetEnvironmentVariableA("ORVELO_SIM_BOARDS", list, sizeof list);
    if (length == 0 || length >= sizeof list) strcpy(list, kDefaultBoards);
    for (char *entry = strtok(list, ","); entry; entry = strtok(nullptr, ",")) {
        char *end;
        unsigned long id = strtoul(entry, &end, 10);
        while (*end == ' ')
            ++end;
        if (end == entry || *end || id > 255) continue;
        sim::Board &board = driver.Add_Board((uint8_t)id);
        board.signal = true;
        board.seed = (uint16_t)(64 * (id % 16)); // boards tell apart by a small offset
    }
}

// Runs before the library's entry, as every constructor of the DLL does.
struct Simulated_Boards {
    Simulated_Boards() {
        sim::Simulator &driver = sim::Sim();
        driver.logging = false; // the log would grow for as long as the user's program runs
        Attach_Boards(driver);
    }
} simulatedBoards;

} // namespace

// The import pointers the library's calls go through. Defined here, they keep
// kernel32's three entries out of this DLL's import table.
extern "C" {
extern decltype(&sim::Hook_CreateFileA)
    const orveloBoundCreateFileA __asm__("__imp__CreateFileA@28");
extern decltype(&sim::Hook_DeviceIoControl)
    const orveloBoundDeviceIoControl __asm__("__imp__DeviceIoControl@32");
extern decltype(&sim::Hook_CloseHandle)
    const orveloBoundCloseHandle __asm__("__imp__CloseHandle@4");

decltype(&sim::Hook_CreateFileA) const orveloBoundCreateFileA = &sim::Hook_CreateFileA;
decltype(&sim::Hook_DeviceIoControl) const orveloBoundDeviceIoControl = &sim::Hook_DeviceIoControl;
decltype(&sim::Hook_CloseHandle) const orveloBoundCloseHandle = &sim::Hook_CloseHandle;
}
