/*
 * Carries out the sampling commands on an open board. Each export looks up the slot first, so a
 * closed board gives ORVELO_NOT_OPEN even when other arguments are bad too, then tests its
 * arguments before any transfer. One stack buffer carries the request out and the response back
 * through Perform_Command, whose response kind decides whether a short answer or a zero status
 * byte counts as an error. Results reach the caller's memory only after ORVELO_OK.
 */
#include "board_operation.h"

extern "C" short ORVELO_CALL Orvelo_Start_Adc(short boardId, int valueA, int valueB, int valueC,
                                              int mode) {
    UsbDevice *device = Slot_Lookup(boardId);
    if (!device) return ORVELO_NOT_OPEN;
    // The frame builder does no range tests, so a bad value has to be stopped here.
    if (!in_field_range(valueA) || !in_field_range(valueB) || !in_field_range(valueC) ||
        !in_range(mode, 0, START_MODE_MAX))
        return ORVELO_FAILED;
    BYTE frame[CMD_SMALL_BUFFER_SIZE];
    return Perform_Command(device, frame, Build_Start_Adc(frame, valueA, valueB, valueC, mode),
                           CMD_START_ADC_RESPONSE_LENGTH, RESPONSE_STATUS_BYTE);
}

extern "C" short ORVELO_CALL Orvelo_Stop_Adc(short boardId) {
    UsbDevice *device = Slot_Lookup(boardId);
    if (!device) return ORVELO_NOT_OPEN;
    BYTE frame[CMD_SMALL_BUFFER_SIZE];
    // The answer is read but its content and length are ignored; only a failed transfer makes this
    // return ORVELO_FAILED.
    return Perform_Command(device, frame, Build_Stop_Adc(frame), CMD_STOP_ADC_RESPONSE_LENGTH,
                           RESPONSE_NOT_EXAMINED);
}

extern "C" short ORVELO_CALL Orvelo_Get_Status(short boardId, int *status) {
    UsbDevice *device = Slot_Lookup(boardId);
    if (!device) return ORVELO_NOT_OPEN;
    if (!status) return ORVELO_FAILED;
    BYTE frame[CMD_SMALL_BUFFER_SIZE];
    short result = Perform_Command(device, frame, Build_Get_Status(frame),
                                   CMD_GET_STATUS_RESPONSE_LENGTH, RESPONSE_VALUES);
    // The same buffer held the request, so after a failure it may still contain request bytes and
    // must not be decoded.
    if (result == ORVELO_OK) *status = Decode_Get_Status(frame);
    return result;
}

extern "C" short ORVELO_CALL Orvelo_Get_Datas(short boardId, int count, int *data) {
    UsbDevice *device = Slot_Lookup(boardId);
    if (!device) return ORVELO_NOT_OPEN;
    if (!in_range(count, 1, CMD_GET_DATAS_MAX_COUNT)) return ORVELO_FAILED;
    if (!data) return ORVELO_FAILED;
    // Serves first for the request, then for the whole response.
    BYTE buffer[CMD_GET_DATAS_BUFFER_SIZE];
    // The request is built while the arguments are evaluated, so it is in the buffer before the
    // exchange starts. RESPONSE_VALUES demands the full length: the caller gets all count samples
    // or an untouched array.
    short result = Perform_Command(device, buffer, Build_Get_Datas(buffer, count),
                                   Get_Datas_Response_Length(count), RESPONSE_VALUES);
    if (result == ORVELO_OK) Decode_Get_Datas(buffer, count, data);
    return result;
}

extern "C" short ORVELO_CALL Orvelo_Set_Pattern(short boardId, int count, const int *entries,
                                                int wordValue, int nibbleValue) {
    UsbDevice *device = Slot_Lookup(boardId);
    if (!device) return ORVELO_NOT_OPEN;
    // The count and nibbleValue share one byte of the frame, so an oversized count would spill
    // into the nibble.
    if (!in_range(count, 1, CMD_SET_PATTERN_MAX_COUNT) ||
        !in_range(nibbleValue, 0, PATTERN_NIBBLE_MAX) || !in_field_range(wordValue))
        return ORVELO_FAILED;
    // The builder reads count elements from this array, so it must hold at least that many.
    if (!entries) return ORVELO_FAILED;
    BYTE frame[CMD_SMALL_BUFFER_SIZE];
    return Perform_Command(device, frame,
                           Build_Set_Pattern(frame, count, entries, wordValue, nibbleValue),
                           CMD_SET_PATTERN_RESPONSE_LENGTH, RESPONSE_STATUS_BYTE);
}

extern "C" short ORVELO_CALL Orvelo_Set_Range(short boardId, unsigned char range) {
    UsbDevice *device = Slot_Lookup(boardId);
    if (!device) return ORVELO_NOT_OPEN;
    // The type is unsigned, so only the upper bound needs a test.
    if (range > RANGE_CODE_MAX) return ORVELO_FAILED;
    BYTE frame[CMD_SMALL_BUFFER_SIZE];
    return Perform_Command(device, frame, Build_Set_Range(frame, range),
                           CMD_SET_RANGE_RESPONSE_LENGTH, RESPONSE_NOT_EXAMINED);
}

extern "C" short ORVELO_CALL Orvelo_Single_Sample(short boardId, int channel, int *value) {
    UsbDevice *device = Slot_Lookup(boardId);
    if (!device) return ORVELO_NOT_OPEN;
    if (!in_range(channel, 0, CHANNEL_MAX)) return ORVELO_FAILED;
    if (!value) return ORVELO_FAILED;
    BYTE frame[CMD_SMALL_BUFFER_SIZE];
    short result = Perform_Command(device, frame, Build_Single_Sample(frame, channel),
                                   CMD_SINGLE_SAMPLE_RESPONSE_LENGTH, RESPONSE_STATUS_BYTE);
    // The status byte comes before the sample in this response; when it is zero the result is
    // ORVELO_REFUSED and *value keeps its old content.
    if (result == ORVELO_OK) *value = Decode_Single_Sample(frame);
    return result;
}
