/*
 * Holds the shared board slots and bounds-checks an ID before indexing.
 */
#include "device_table.h"

DWORD driverPresent = 0;
BoardSlot deviceTable[BOARD_SLOT_COUNT];

UsbDevice *Slot_Lookup(short boardId) {
    if (!Board_Id_Valid(boardId)) return nullptr;
    return deviceTable[boardId].device;
}
