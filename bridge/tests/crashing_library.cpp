// A stand-in for ORVELO32.dll whose Orvelo_Get_Status crashes, for the test
// of a host that crashes in a call. Every other export succeeds.
#include <orvelo.h>

extern "C" {
void ORVELO_CALL Orvelo_Device_Close(short) {}
short ORVELO_CALL Orvelo_Device_Open(short) {
    return 0;
}
short ORVELO_CALL Orvelo_Get_Datas(short, int, int *) {
    return 0;
}
short ORVELO_CALL Orvelo_Get_Status(short, int *status) {
    *(volatile int *)nullptr = *status;
    return 0;
}
short ORVELO_CALL Orvelo_Pio_Read(short, unsigned char *) {
    return 0;
}
short ORVELO_CALL Orvelo_Pio_Write(short, unsigned char) {
    return 0;
}
short ORVELO_CALL Orvelo_Set_Pattern(short, int, const int *, int, int) {
    return 0;
}
short ORVELO_CALL Orvelo_Set_Range(short, unsigned char) {
    return 0;
}
short ORVELO_CALL Orvelo_Single_Sample(short, int, int *) {
    return 0;
}
short ORVELO_CALL Orvelo_Start_Adc(short, int, int, int, int) {
    return 0;
}
short ORVELO_CALL Orvelo_Stop_Adc(short) {
    return 0;
}
}
