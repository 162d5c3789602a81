// The simulator as kernel32 for the probe, with the heap count paused while
// the driver runs: the simulator allocates for its own bookkeeping.
#include "heap_count.h"
#include "simulator.h"

namespace {

struct InDriver {
    InDriver() { ++heapCount.paused; }
    ~InDriver() { --heapCount.paused; }
};

} // namespace

extern "C" HANDLE WINAPI CreateFileA(LPCSTR name, DWORD access, DWORD share,
                                     LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                                     HANDLE templateFile) {
    InDriver inDriver;
    return sim::Sim().Create_File(name, access, share, security, disposition, flags, templateFile);
}

extern "C" BOOL WINAPI DeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD inSize,
                                       LPVOID out, DWORD outSize, LPDWORD returned,
                                       LPOVERLAPPED overlapped) {
    InDriver inDriver;
    return sim::Sim().Device_Io_Control(device, code, in, inSize, out, outSize, returned,
                                        overlapped);
}

extern "C" BOOL WINAPI CloseHandle(HANDLE object) {
    InDriver inDriver;
    return sim::Sim().Close_Handle(object);
}
