// Process-wide state: whether the driver was there at load, and the sixteen
// slots of open boards indexed by board ID.
#ifndef ORVELO_DEVICE_TABLE_H
#define ORVELO_DEVICE_TABLE_H

#include <windows.h>

#include <orvelo_api_table.h>

struct UsbDevice;

// A slot for each board ID of the exports' table.
#define BOARD_SLOT_COUNT (ORVELO_BOARD_ID_MAX + 1)
static_assert(ORVELO_BOARD_ID_MIN == 0, "board IDs index the slots");

struct BoardSlot {
    UsbDevice *device; // none (nullptr) when the slot is empty
    DWORD uniqueId;    // meaningful only while device is set
};

extern DWORD driverPresent;
extern BoardSlot deviceTable[BOARD_SLOT_COUNT];

inline bool Board_Id_Valid(short boardId) {
    return boardId >= 0 && boardId < BOARD_SLOT_COUNT;
}

// The device of an open board, or nullptr when `boardId` is outside 0 to 15
// or its slot is empty.
UsbDevice *Slot_Lookup(short boardId);

#endif
