// A stand-in for ORVELO32.dll, for tests of the host itself:
// - Orvelo_Get_Status crashes, for a host that crashes in a call;
// - Orvelo_Start_Adc(board, candidate, reference, ...) looks at handles from
//   inside the host, for what it inherits: it answers with kIsHandle when the
//   value `candidate` is a handle here and kSameObject when it names the
//   object `reference` names.
// Every other export succeeds.
#include <orvelo.h>

#include <windows.h>

#include <cstdint>

namespace {

constexpr short kIsHandle = 1, kSameObject = 2, kNoComparison = -100;

HANDLE As_Handle(int value) {
    return (HANDLE)(uintptr_t)(unsigned)value;
}

} // namespace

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
short ORVELO_CALL Orvelo_Start_Adc(short, int candidate, int reference, int, int) {
    // Not in kernel32's import library; kernelbase has it.
    auto compare = (BOOL(WINAPI *)(HANDLE, HANDLE))(void *)GetProcAddress(
        GetModuleHandleA("kernelbase.dll"), "CompareObjectHandles");
    if (!compare) return kNoComparison;
    DWORD flags = 0;
    short seen = 0;
    if (GetHandleInformation(As_Handle(candidate), &flags)) seen |= kIsHandle;
    if (compare(As_Handle(candidate), As_Handle(reference))) seen |= kSameObject;
    return seen;
}
short ORVELO_CALL Orvelo_Stop_Adc(short) {
    return 0;
}
}
