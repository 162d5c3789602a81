/*
 * Writes and reads the board's one-byte port: each export finds the slot's device, builds its
 * request in a stack buffer and hands both to Perform_Command.
 */
#include "board_operation.h"

extern "C" short ORVELO_CALL Orvelo_Pio_Write(short boardId, unsigned char value) {
    UsbDevice *device = Slot_Lookup(boardId);
    if (!device) return ORVELO_NOT_OPEN;
    BYTE frame[CMD_SMALL_BUFFER_SIZE];
    return Perform_Command(device, frame, Build_Pio_Write(frame, value),
                           CMD_PIO_WRITE_RESPONSE_LENGTH, RESPONSE_NOT_EXAMINED);
}

extern "C" short ORVELO_CALL Orvelo_Pio_Read(short boardId, unsigned char *value) {
    UsbDevice *device = Slot_Lookup(boardId);
    if (!device) return ORVELO_NOT_OPEN;
    if (!value) return ORVELO_FAILED;
    BYTE frame[CMD_SMALL_BUFFER_SIZE];
    short result = Perform_Command(device, frame, Build_Pio_Read(frame),
                                   CMD_PIO_READ_RESPONSE_LENGTH, RESPONSE_VALUES);
    // The response has replaced the request in frame; on other results the caller's byte stays
    // untouched.
    if (result == ORVELO_OK) *value = Decode_Pio_Read(frame);
    return result;
}
