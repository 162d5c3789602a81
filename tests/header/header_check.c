/* orvelo.h as a strict C89 program sees it: every declaration usable, the
 * result codes constant expressions, the header safe to include twice. */
#include "orvelo.h"
#include "orvelo.h"

typedef short(ORVELO_CALL *Open_Function)(short boardId);

int orvelo_header_check(void);

int orvelo_header_check(void) {
    int data[1], status, value;
    static const int entries[1] = {0};
    unsigned char port;
    /* With no cast here, a different return type, parameter type or calling convention draws a
       diagnostic. */
    Open_Function openBoard = Orvelo_Device_Open;
    short result = openBoard(0);

    /* Case labels must be distinct integer constant expressions, so this switch stops compiling if
       a code is not one or if two open codes share a value. */
    switch (result) {
    case ORVELO_OPEN_OK:
    case ORVELO_OPEN_BAD_BOARD_ID:
    case ORVELO_OPEN_NO_DRIVER:
    case ORVELO_OPEN_ALREADY_OPEN:
    case ORVELO_OPEN_TOO_MANY_DEVICES:
    case ORVELO_OPEN_DEVICE_FAILED:
    case ORVELO_OPEN_NOT_FOUND:
        break;
    }
    /* The sum gives each return value a use; after several failed calls it need not equal any
       single result code. */
    result = (short)(Orvelo_Get_Datas(0, 1, data) + Orvelo_Get_Status(0, &status) +
                     Orvelo_Pio_Read(0, &port) + Orvelo_Pio_Write(0, 0xFF) +
                     Orvelo_Set_Pattern(0, 1, entries, 1, 0) + Orvelo_Set_Range(0, 3) +
                     Orvelo_Single_Sample(0, 0, &value) + Orvelo_Start_Adc(0, 1, 1, 1, 0) +
                     Orvelo_Stop_Adc(0));
    Orvelo_Device_Close(0);
    switch (result) {
    case ORVELO_OK:
    case ORVELO_NOT_OPEN:
    case ORVELO_FAILED:
    case ORVELO_REFUSED:
        break;
    }
    return result;
}
