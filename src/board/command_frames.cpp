/*
 * Turns commands into request bytes and response bytes into values, and runs the transfer between
 * the two. Each builder writes the command code at byte 0, then any arguments, then zero bytes,
 * and returns the length to send; none tests its arguments, so callers check ranges and provide a
 * large enough frame. Exchange overwrites the request with the response, so decoding comes after
 * it and a repeat needs the frame built again.
 */
#include "command_frames.h"

#include <emmintrin.h>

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

// The three values take two bytes each, at offsets 1, 3 and 5. The first goes through a different
// field helper from the other two, so they are not interchangeable.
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
    return CMD_GET_DATAS_REQUEST_LENGTH;
}

DWORD Build_Set_Pattern(BYTE *frame, int count, const int *entries, int wordValue,
                        int nibbleValue) {
    put_byte(frame, 0, CMD_SET_PATTERN);
    // High nibble nibbleValue, low nibble count: 3 and 5 give 3 * 16 + 5 = 53, or 0x35. A count
    // above 15 would carry into the high nibble.
    put_byte(frame, 1, (unsigned)(nibbleValue * 16 + count));
    put_as_is_field(frame, 2, wordValue);
    for (int i = 0; i < count; ++i)
        put_byte(frame, 4 + i, (unsigned)entries[i]);
    put_byte(frame, count + 4, 0x00);
    put_byte(frame, count + 5, 0x00);
    // Four leading bytes, the entries and two zeros: 5 entries fill offsets 4 to 8, the zeros 9
    // and 10, and the length is 11.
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

// Eight samples: the sixteen bytes widened to words, then each pair multiplied
// and added as high * 256 + low. Unaligned loads and stores only, so neither
// the caller's array nor the stack needs more than 4-byte alignment.
static inline void decode_eight(const BYTE *response, int *data) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i weights = _mm_set1_epi32(0x00010100); // 256 for the high byte, 1 for the low
    __m128i bytes = _mm_loadu_si128((const __m128i *)response);
    // Widening with zero keeps each byte between 0 and 255, so the signed multiply cannot turn a
    // sample negative. Bytes 0x12 0x34 give 18 * 256 + 52 = 4660, and the largest result is 65535.
    __m128i first = _mm_madd_epi16(_mm_unpacklo_epi8(bytes, zero), weights);
    __m128i second = _mm_madd_epi16(_mm_unpackhi_epi8(bytes, zero), weights);
    _mm_storeu_si128((__m128i *)data, first);
    _mm_storeu_si128((__m128i *)(data + 4), second);
}

// Works in shrinking steps so that no load or store passes the last sample: a count of 45 takes
// one turn of 32, one of 8 and five single samples. A count of zero or less writes nothing.
void Decode_Get_Datas(const BYTE *response, int count, int *data) {
    int i = 0;
    // Thirty-two a turn keeps the loop's own instructions small beside the work.
    for (; i + 32 <= count; i += 32) {
        decode_eight(response + 2 * i, data + i);
        decode_eight(response + 2 * i + 16, data + i + 8);
        decode_eight(response + 2 * i + 32, data + i + 16);
        decode_eight(response + 2 * i + 48, data + i + 24);
    }
    for (; i + 8 <= count; i += 8)
        decode_eight(response + 2 * i, data + i);
    for (; i < count; ++i)
        data[i] = get_response_word(response, 2 * (unsigned)i);
}

bool Exchange(UsbDevice *device, BYTE *buffer, DWORD requestLength, DWORD responseLength,
              ResponseUse use) {
    if (Usb_Write(device, buffer, requestLength) == USB_TRANSFER_FAILED) return false;
    int received = Usb_Read(device, buffer, responseLength);
    // Tested apart from the length, because a failed read fails the exchange even when the
    // response is ignored.
    if (received == USB_TRANSFER_FAILED) return false;
    // An ignored response may be short or empty; a used one must have arrived in full, or old
    // request bytes could be decoded as values.
    return use == RESPONSE_IGNORED || (DWORD)received >= responseLength;
}
