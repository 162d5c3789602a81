/*
 * Finds the board that answers with the requested ID and keeps it in the slot of that number.
 * Opening scans through a short-lived driver handle, then opens each reported device in turn, asks
 * its ID and closes it until one matches. The match is opened a second time and stays open until
 * Orvelo_Device_Close empties the slot.
 */
#include "board_discovery.h"

#include "device_table.h"

#include "../board/command_frames.h"
#include "../usb/driver_requests.h"
#include "../usb/usb_channel.h"

#include <orvelo.h>

// Registers a device for use and resets it and both pipes; the resets'
// results do not matter.
static UsbDevice *open_and_reset(DWORD uniqueId) {
    UsbDevice *device = Usb_Open(uniqueId, 0, 0, 0);
    if (!device) return nullptr;
    Usb_Reset_Device(device);
    Usb_Reset_Pipe(device, USB_COMMAND_PIPE);
    Usb_Reset_Pipe(device, USB_RESPONSE_PIPE);
    return device;
}

static bool held_by_open_slot(DWORD uniqueId) {
    for (const BoardSlot &slot : deviceTable)
        if (slot.device && slot.uniqueId == uniqueId) return true;
    return false;
}

WORD Query_Board_Id(DWORD uniqueId) {
    // Probing resets the device and both pipes, which would disturb a board already in use.
    if (held_by_open_slot(uniqueId)) return PROBE_FAILED;
    UsbDevice *device = open_and_reset(uniqueId);
    if (!device) return PROBE_FAILED;
    BYTE probe[CMD_GET_BOARD_ID_RESPONSE_LENGTH];
    bool answered = Exchange(device, probe, Build_Get_Board_Id(probe),
                             CMD_GET_BOARD_ID_RESPONSE_LENGTH, RESPONSE_USED);
    Usb_Close(device);
    return answered ? Decode_Get_Board_Id(probe) : PROBE_FAILED;
}

extern "C" short ORVELO_CALL Orvelo_Device_Open(short boardId) {
    if (!Board_Id_Valid(boardId)) return ORVELO_OPEN_BAD_BOARD_ID;
    if (!driverPresent) return ORVELO_OPEN_NO_DRIVER;
    BoardSlot &slot = deviceTable[boardId];
    if (slot.device) return ORVELO_OPEN_ALREADY_OPEN;

    HANDLE driver = Wd_Open_Driver();
    if (driver == INVALID_HANDLE_VALUE) return ORVELO_OPEN_NO_DRIVER;
    BYTE scan[WD_SCAN_SIZE] = {};
    put_le32(scan, WD_SCAN_AT_VENDOR_ID, BOARD_VENDOR_ID);
    put_le32(scan, WD_SCAN_AT_PRODUCT_ID, BOARD_PRODUCT_ID);
    Wd_Call(WD_SCAN, driver, scan, sizeof scan, false);
    CloseHandle(driver);

    // The record starts zeroed, so a scan that writes nothing back gives a count of 0 and ends in
    // ORVELO_OPEN_NOT_FOUND.
    DWORD found = get_le32(scan, WD_SCAN_AT_COUNT);
    if (found > SCAN_MAX_DEVICES) return ORVELO_OPEN_TOO_MANY_DEVICES;
    for (WORD i = 0; i < found; ++i) {
        DWORD uniqueId = get_le32(scan, WD_SCAN_AT_UNIQUE_IDS + 4U * i);
        // A failed probe gives 16, which no valid board ID from 0 to 15 equals, so the search
        // moves on to the next device.
        if (Query_Board_Id(uniqueId) != (WORD)boardId) continue;
        slot.device = open_and_reset(uniqueId);
        if (!slot.device) return ORVELO_OPEN_DEVICE_FAILED;
        slot.uniqueId = uniqueId;
        return ORVELO_OPEN_OK;
    }
    return ORVELO_OPEN_NOT_FOUND;
}

extern "C" void ORVELO_CALL Orvelo_Device_Close(short boardId) {
    UsbDevice *device = Slot_Lookup(boardId);
    if (!device) return;
    Usb_Close(device);
    // A null device marks the slot free for another open; the uniqueId left behind is then
    // ignored.
    deviceTable[boardId].device = nullptr;
}
