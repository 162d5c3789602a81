// What every board operation shares: results, range tests and the step from
// an exchange to a result.
#ifndef ORVELO_BOARD_OPERATION_H
#define ORVELO_BOARD_OPERATION_H

#include "command_frames.h"

#include "../api/device_table.h"

#include <orvelo.h>

// Valid values the operations test before they build a frame, from the
// exports' table. The values that travel in a two-byte field (Start_Adc's
// three, Set_Pattern's word) are the field's: 1 to 65536, as the table says.
#define FIELD_VALUE_MAX 65536
#define START_MODE_MAX ORVELO_START_ADC_MODE_MAX
#define PATTERN_NIBBLE_MAX ORVELO_SET_PATTERN_NIBBLE_VALUE_MAX
#define RANGE_CODE_MAX ORVELO_SET_RANGE_RANGE_MAX
#define CHANNEL_MAX ORVELO_SINGLE_SAMPLE_CHANNEL_MAX
// The table's ranges that the operations take as they are: a two-byte
// field's whole span, and the least values their tests start from.
constexpr bool Is_Field_Span(long lowest, long highest) {
    return lowest == 1 && highest == FIELD_VALUE_MAX;
}
static_assert(Is_Field_Span(ORVELO_START_ADC_VALUE_A_MIN, ORVELO_START_ADC_VALUE_A_MAX), "valueA");
static_assert(Is_Field_Span(ORVELO_START_ADC_VALUE_B_MIN, ORVELO_START_ADC_VALUE_B_MAX), "valueB");
static_assert(Is_Field_Span(ORVELO_START_ADC_VALUE_C_MIN, ORVELO_START_ADC_VALUE_C_MAX), "valueC");
static_assert(Is_Field_Span(ORVELO_SET_PATTERN_WORD_VALUE_MIN, ORVELO_SET_PATTERN_WORD_VALUE_MAX),
              "wordValue");
constexpr bool Starts_At(long lowest, long expected) {
    return lowest == expected;
}
static_assert(Starts_At(ORVELO_START_ADC_MODE_MIN, 0), "mode");
static_assert(Starts_At(ORVELO_SET_PATTERN_NIBBLE_VALUE_MIN, 0), "nibbleValue");
static_assert(Starts_At(ORVELO_SET_RANGE_RANGE_MIN, 0), "range");
static_assert(Starts_At(ORVELO_SINGLE_SAMPLE_CHANNEL_MIN, 0), "channel");
static_assert(Starts_At(ORVELO_GET_DATAS_COUNT_MIN, 1), "count");
static_assert(Starts_At(ORVELO_SET_PATTERN_COUNT_MIN, 1), "pattern count");

inline bool in_range(int value, int lowest, int highest) {
    return value >= lowest && value <= highest;
}

// A value that travels in a two-byte field: 1 to 65536.
inline bool in_field_range(int value) {
    return in_range(value, 1, FIELD_VALUE_MAX);
}

// What an operation takes from its command's response.
enum ResponseKind {
    RESPONSE_NOT_EXAMINED, // any read that did not fail will do
    RESPONSE_VALUES,       // values, so it must arrive whole
    RESPONSE_STATUS_BYTE,  // a status byte first, then any values
};

// The exchange of a request already built in `buffer`, as a result code:
// ORVELO_FAILED when a transfer failed or a response that is used came back
// short, ORVELO_REFUSED when the status byte is 0x00, else ORVELO_OK with the
// response in `buffer`.
inline short Perform_Command(UsbDevice *device, BYTE *buffer, DWORD requestLength,
                             DWORD responseLength, ResponseKind kind) {
    ResponseUse use = kind == RESPONSE_NOT_EXAMINED ? RESPONSE_IGNORED : RESPONSE_USED;
    if (!Exchange(device, buffer, requestLength, responseLength, use)) return ORVELO_FAILED;
    if (kind == RESPONSE_STATUS_BYTE && !Status_Accepted(buffer)) return ORVELO_REFUSED;
    return ORVELO_OK;
}

#endif
