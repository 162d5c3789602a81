#include "command_frames.h"

DWORD Build_Pio_Read(BYTE *frame) {
    put_byte(frame, 0, CMD_PIO_READ);
    put_byte(frame, 1, 0x00);
    return 2;
}

DWORD Build_Pio_Write(BYTE *frame, BYTE value) {
    put_byte(frame, 0, CMD_PIO_WRITE);
    put_byte(frame, 1, value);
    put_byte(frame, 2, 0x00);
    return 3;
}

DWORD Build_Start_Adc(BYTE *frame, int valueA, int valueB, int valueC, int mode) {
    put_byte(frame, 0, CMD_START_ADC);
    put_as_is_field(frame, 1, valueA);
    put_minus_one_field(frame, 3, valueB);
    put_minus_one_field(frame, 5, valueC);
    put_byte(frame, 7, (unsigned)mode);
    put_byte(frame, 8, 0x00);
    return 9;
}

DWORD Build_Stop_Adc(BYTE *frame) {
    put_byte(frame, 0, CMD_STOP_ADC);
    put_byte(frame, 1, 0x00);
    return 2;
}

DWORD Build_Get_Status(BYTE *frame) {
    put_byte(frame, 0, CMD_GET_STATUS);
    put_byte(frame, 1, 0x00);
    return 2;
}

DWORD Build_Get_Datas(BYTE *frame, int count) {
    put_byte(frame, 0, CMD_GET_DATAS);
    put_as_is_field(frame, 1, count);
    put_byte(frame, 3, 0x00);
    put_byte(frame, 4, 0x00);
    return 5;
}

DWORD Build_Set_Pattern(BYTE *frame, int count, const int *entries, int wordValue,
                        int nibbleValue) {
    put_byte(frame, 0, CMD_SET_PATTERN);
    put_byte(frame, 1, (unsigned)(nibbleValue * 16 + count));
    put_as_is_field(frame, 2, wordValue);
    for (int i = 0; i < count; ++i)
        put_byte(frame, 4 + i, (unsigned)entries[i]);
    put_byte(frame, count + 4, 0x00);
    put_byte(frame, count + 5, 0x00);
    return (DWORD)count + 6;
}

DWORD Build_Set_Range(BYTE *frame, BYTE range) {
    put_byte(frame, 0, CMD_SET_RANGE);
    put_byte(frame, 1, range);
    put_byte(frame, 2, 0x00);
    return 3;
}

DWORD Build_Single_Sample(BYTE *frame, int channel) {
    put_byte(frame, 0, CMD_SINGLE_SAMPLE);
    put_byte(frame, 1, (unsigned)channel);
    put_byte(frame, 2, 0x00);
    return 3;
}

DWORD Build_Get_Board_Id(BYTE *frame) {
    put_byte(frame, 0, CMD_GET_BOARD_ID);
    put_byte(frame, 1, 0x00);
    return 2;
}

void Decode_Get_Datas(const BYTE *response, int count, int *data) {
    for (int i = 0; i < count; ++i)
        data[i] = get_response_word(response, 2 * (unsigned)i);
}

bool Exchange(UsbDevice *device, BYTE *buffer, DWORD requestLength, DWORD responseLength,
              ResponseUse use) {
    if (Usb_Write(device, buffer, requestLength) == USB_TRANSFER_FAILED) return false;
    int received = Usb_Read(device, buffer, responseLength);
    if (received == USB_TRANSFER_FAILED) return false;
    return use == RESPONSE_IGNORED || (DWORD)received >= responseLength;
}
