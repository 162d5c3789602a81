// The board's command protocol: command codes, one request builder and one
// response decoder per command, and the exchange every command travels by.
// Builders take values already range-tested by their caller and return the
// request length; filler bytes are sent as 0x00.
#ifndef ORVELO_COMMAND_FRAMES_H
#define ORVELO_COMMAND_FRAMES_H

#include "../usb/usb_channel.h"

#include <orvelo_api_table.h>

#define CMD_PIO_READ 0x10
#define CMD_PIO_WRITE 0x20
#define CMD_START_ADC 0x30
#define CMD_STOP_ADC 0x40
#define CMD_GET_STATUS 0x50
#define CMD_GET_DATAS 0x60
#define CMD_SET_PATTERN 0x70
#define CMD_SET_RANGE 0x80
#define CMD_SINGLE_SAMPLE 0x90
#define CMD_GET_BOARD_ID 0xA0

#define CMD_PIO_READ_RESPONSE_LENGTH 2UL
#define CMD_PIO_WRITE_RESPONSE_LENGTH 2UL
#define CMD_START_ADC_RESPONSE_LENGTH 2UL
#define CMD_STOP_ADC_RESPONSE_LENGTH 2UL
#define CMD_GET_STATUS_RESPONSE_LENGTH 4UL
#define CMD_SET_PATTERN_RESPONSE_LENGTH 2UL
#define CMD_SET_RANGE_RESPONSE_LENGTH 2UL
#define CMD_SINGLE_SAMPLE_RESPONSE_LENGTH 3UL
#define CMD_GET_BOARD_ID_RESPONSE_LENGTH 2UL

// The most samples and pattern entries a call takes, from the exports' table.
#define CMD_GET_DATAS_MAX_COUNT ORVELO_GET_DATAS_COUNT_MAX
#define CMD_SET_PATTERN_MAX_COUNT ORVELO_SET_PATTERN_COUNT_MAX
static_assert(ORVELO_GET_DATAS_COUNT_MAX <= 65536 && ORVELO_SET_PATTERN_COUNT_MAX <= 15,
              "the counts travel in a two-byte field and in a nibble");
// Room for every request and response but the sample fetch.
#define CMD_SMALL_BUFFER_SIZE 14
// The sample fetch: its 5-byte request, then up to 131,072 response bytes.
#define CMD_GET_DATAS_REQUEST_LENGTH 5
#define CMD_GET_DATAS_BUFFER_SIZE 131100
static_assert(CMD_GET_DATAS_BUFFER_SIZE >=
                  CMD_GET_DATAS_REQUEST_LENGTH + 2 * CMD_GET_DATAS_MAX_COUNT,
              "the sample buffer holds the request and the largest response");

// Field encodings.
inline void put_byte(BYTE *frame, unsigned at, unsigned value) {
    frame[at] = (BYTE)value;
}

// A value from 1 to 65536 sent modulo 65536, high byte first.
inline void put_as_is_field(BYTE *frame, unsigned at, int value) {
    frame[at] = (BYTE)(value >> 8);
    frame[at + 1] = (BYTE)value;
}

// A value from 1 to 65536 sent less one, high byte first.
inline void put_minus_one_field(BYTE *frame, unsigned at, int value) {
    put_as_is_field(frame, at, value - 1);
}

// Two bytes, high byte first, as a number from 0 to 65535.
inline int get_response_word(const BYTE *frame, unsigned at) {
    return (int)(((unsigned)frame[at] << 8) | frame[at + 1]);
}

// Requests.
DWORD Build_Pio_Read(BYTE *frame);
DWORD Build_Pio_Write(BYTE *frame, BYTE value);
DWORD Build_Start_Adc(BYTE *frame, int valueA, int valueB, int valueC, int mode);
DWORD Build_Stop_Adc(BYTE *frame);
DWORD Build_Get_Status(BYTE *frame);
DWORD Build_Get_Datas(BYTE *frame, int count);
DWORD Build_Set_Pattern(BYTE *frame, int count, const int *entries, int wordValue, int nibbleValue);
DWORD Build_Set_Range(BYTE *frame, BYTE range);
DWORD Build_Single_Sample(BYTE *frame, int channel);
DWORD Build_Get_Board_Id(BYTE *frame);

// Response lengths that depend on the request.
inline DWORD Get_Datas_Response_Length(int count) {
    return (DWORD)count * 2;
}

// Responses.
// False when the status byte says the board refused the command.
inline bool Status_Accepted(const BYTE *response) {
    return response[0] != 0x00;
}
inline BYTE Decode_Pio_Read(const BYTE *response) {
    return response[1];
}
inline int Decode_Get_Status(const BYTE *response) {
    return get_response_word(response, 1);
}
inline int Decode_Single_Sample(const BYTE *response) {
    return get_response_word(response, 1);
}
inline BYTE Decode_Get_Board_Id(const BYTE *response) {
    return response[1];
}
// Sample i of the response into data[i], for i from 0 to count - 1.
void Decode_Get_Datas(const BYTE *response, int count, int *data);

// Whether the caller takes values out of the response. A response that is
// used must arrive whole.
enum ResponseUse { RESPONSE_IGNORED, RESPONSE_USED };

// Writes the request at the start of `buffer`, then reads the response into
// the same buffer from byte 0. Returns true when the response may be used:
// false when the write or the read failed, or when a used response came back
// shorter than `responseLength`. No read follows a failed write.
bool Exchange(UsbDevice *device, BYTE *buffer, DWORD requestLength, DWORD responseLength,
              ResponseUse use);

#endif
