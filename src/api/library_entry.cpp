#include "device_table.h"

#include "../usb/usb_channel.h"

// Probes the driver once at process attach and empties every slot; any other
// reason does nothing. Never refuses the load.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason != DLL_PROCESS_ATTACH) return TRUE;
    HANDLE driver = Wd_Open_Driver();
    if (driver == INVALID_HANDLE_VALUE) {
        driverPresent = 0;
    } else {
        driverPresent = 1;
        CloseHandle(driver);
    }
    for (BoardSlot &slot : deviceTable)
        slot.device = nullptr;
    return TRUE;
}
