/* ORVELO.dll: drives up to sixteen USB data-acquisition boards, each named by
 * the board ID (0 to 15) it reports.
 *
 * Every function uses the Windows API calling convention (__stdcall) and takes
 * the board ID first. Parameters narrower than 32 bits are taken from the low
 * bits of their argument slot. Outputs are written only when the result is 0.
 * Calls on one board must not overlap; Orvelo_Get_Datas needs about 128 KiB of
 * free stack in the calling thread. */
#ifndef ORVELO_H
#define ORVELO_H

/* The library's version. The build takes it from here for the DLLs' version
 * resources, the zip's name and the tools. */
#define ORVELO_VERSION_MAJOR 1
#define ORVELO_VERSION_MINOR 3
#define ORVELO_VERSION_PATCH 0
#define ORVELO_VERSION_STRING "1.3.0"

#ifndef ORVELO_CALL
#define ORVELO_CALL __stdcall
#endif

/* Results of Orvelo_Device_Open. */
#define ORVELO_OPEN_OK 0
#define ORVELO_OPEN_BAD_BOARD_ID 1
#define ORVELO_OPEN_NO_DRIVER 2
#define ORVELO_OPEN_ALREADY_OPEN 3
#define ORVELO_OPEN_TOO_MANY_DEVICES 4
#define ORVELO_OPEN_DEVICE_FAILED 5
#define ORVELO_OPEN_NOT_FOUND 6

/* Results of the board operations. */
#define ORVELO_OK 0
#define ORVELO_NOT_OPEN 1
#define ORVELO_FAILED 2
#define ORVELO_REFUSED 3

#ifdef __cplusplus
extern "C" {
#endif

void ORVELO_CALL Orvelo_Device_Close(short boardId);
short ORVELO_CALL Orvelo_Device_Open(short boardId);
short ORVELO_CALL Orvelo_Get_Datas(short boardId, int count, int *data);
short ORVELO_CALL Orvelo_Get_Status(short boardId, int *status);
short ORVELO_CALL Orvelo_Pio_Read(short boardId, unsigned char *value);
short ORVELO_CALL Orvelo_Pio_Write(short boardId, unsigned char value);
short ORVELO_CALL Orvelo_Set_Pattern(short boardId, int count, const int *entries, int wordValue,
                                     int nibbleValue);
short ORVELO_CALL Orvelo_Set_Range(short boardId, unsigned char range);
short ORVELO_CALL Orvelo_Single_Sample(short boardId, int channel, int *value);
short ORVELO_CALL Orvelo_Start_Adc(short boardId, int valueA, int valueB, int valueC, int mode);
short ORVELO_CALL Orvelo_Stop_Adc(short boardId);

#ifdef __cplusplus
}
#endif

#endif
