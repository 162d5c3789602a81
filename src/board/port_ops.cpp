#include "board_operation.h"

extern "C" short ORVELO_CALL Orvelo_Pio_Write(short boardId, unsigned char value) {
    UsbDevice *device = Slot_Lookup(boardId);
    if (!device) return ORVELO_NOT_OPEN;
    BYTE frame[CMD_SMALL_BUFFER_SIZE];
    DWORD length = Build_Pio_Write(frame, value);
    if (!Exchange(device, frame, length, CMD_PIO_WRITE_RESPONSE_LENGTH, RESPONSE_IGNORED))
        return ORVELO_FAILED;
    return ORVELO_OK;
}

extern "C" short ORVELO_CALL Orvelo_Pio_Read(short boardId, unsigned char *value) {
    UsbDevice *device = Slot_Lookup(boardId);
    if (!device) return ORVELO_NOT_OPEN;
    if (!value) return ORVELO_FAILED;
    BYTE frame[CMD_SMALL_BUFFER_SIZE];
    DWORD length = Build_Pio_Read(frame);
    if (!Exchange(device, frame, length, CMD_PIO_READ_RESPONSE_LENGTH, RESPONSE_USED))
        return ORVELO_FAILED;
    *value = Decode_Pio_Read(frame);
    return ORVELO_OK;
}
