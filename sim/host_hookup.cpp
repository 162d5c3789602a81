// Host build: the simulator is the kernel32 the library links against.
#include "simulator.h"

// These three functions carry the names and signatures of kernel32's own calls and pass their
// arguments unchanged to the one simulator that Sim() returns. Requests thus reach it directly,
// with no fault rules, pacing or trace applied on the way, and its results go back unaltered.
extern "C" HANDLE WINAPI CreateFileA(LPCSTR name, DWORD access, DWORD share,
                                     LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                                     HANDLE templateFile) {
    return sim::Sim().Create_File(name, access, share, security, disposition, flags, templateFile);
}

extern "C" BOOL WINAPI DeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD inSize,
                                       LPVOID out, DWORD outSize, LPDWORD returned,
                                       LPOVERLAPPED overlapped) {
    return sim::Sim().Device_Io_Control(device, code, in, inSize, out, outSize, returned,
                                        overlapped);
}

extern "C" BOOL WINAPI CloseHandle(HANDLE object) {
    return sim::Sim().Close_Handle(object);
}
