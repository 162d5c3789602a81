/* A client as the other common Windows compiler's toolchain builds it:
 * stdcall calls through the import members of ORVELO.lib, no C runtime. The
 * exit code names the first step that went wrong; 0 when none did. */
#include "orvelo.h"

unsigned long __stdcall client_entry(void *peb);

unsigned long __stdcall client_entry(void *peb) {
    static const int pattern[2] = {0, 1};
    int data[16], status = 0, value = 0, i;
    unsigned char port = 0;

    (void)peb;
    if (Orvelo_Device_Open(1) != ORVELO_OPEN_OK) return 1;
    if (Orvelo_Device_Open(1) != ORVELO_OPEN_ALREADY_OPEN) return 2;
    if (Orvelo_Set_Pattern(1, 2, pattern, 1, 0) != ORVELO_OK) return 3;
    if (Orvelo_Set_Range(1, 2) != ORVELO_OK) return 4;
    if (Orvelo_Start_Adc(1, 100, 1, 1, 0) != ORVELO_OK) return 5;
    if (Orvelo_Get_Status(1, &status) != ORVELO_OK || (status & 1) == 0) return 6;
    for (i = 0; i < 16; ++i)
        data[i] = -1;
    if (Orvelo_Get_Datas(1, 16, data) != ORVELO_OK) return 7;
    for (i = 0; i < 16; ++i)
        if (data[i] < 0 || data[i] > 65535) return 8;
    if (data[0] == data[1]) return 9; /* two channels, two levels */
    if (Orvelo_Single_Sample(1, 9, &value) != ORVELO_FAILED) return 10;
    if (Orvelo_Single_Sample(1, 5, &value) != ORVELO_OK) return 11;
    if (Orvelo_Pio_Write(1, 0x5A) != ORVELO_OK) return 12;
    if (Orvelo_Pio_Read(1, &port) != ORVELO_OK || port != 0x5A) return 13;
    if (Orvelo_Stop_Adc(1) != ORVELO_OK) return 14;
    Orvelo_Device_Close(1);
    if (Orvelo_Stop_Adc(1) != ORVELO_NOT_OPEN) return 15;
    return 0;
}
