// The simulated boards as a native shared object (libORVELO.so), for
// programs on the build machine that load the library as users load the DLL,
// such as the Python package's tests: the library's own objects with the
// simulator in place of the three driver calls, and the same settings as
// the DLL (ORVELO_SIM_BOARDS, ORVELO_SIM_FAULTS, ORVELO_SIM_TRACE,
// ORVELO_SIM_PACE) read when it is loaded.
#include "sim_pacing.h"
#include "sim_wire.h"
#include "simulator.h"
#include "windows_hooks.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace sim {

HANDLE WINAPI Hook_CreateFileA(LPCSTR name, DWORD access, DWORD share,
                               LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                               HANDLE templateFile) {
    return Sim().Create_File(name, access, share, security, disposition, flags, templateFile);
}

BOOL WINAPI Hook_DeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD inSize, LPVOID out,
                                 DWORD outSize, LPDWORD returned, LPOVERLAPPED overlapped) {
    return Sim().Device_Io_Control(device, code, in, inSize, out, outSize, returned, overlapped);
}

BOOL WINAPI Hook_CloseHandle(HANDLE object) {
    return Sim().Close_Handle(object);
}

} // namespace sim

extern "C" HANDLE WINAPI CreateFileA(LPCSTR name, DWORD access, DWORD share,
                                     LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                                     HANDLE templateFile) {
    return sim::Hook_CreateFileA(name, access, share, security, disposition, flags, templateFile);
}

extern "C" BOOL WINAPI DeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD inSize,
                                       LPVOID out, DWORD outSize, LPDWORD returned,
                                       LPOVERLAPPED overlapped) {
    return sim::Wire_DeviceIoControl(device, code, in, inSize, out, outSize, returned, overlapped);
}

extern "C" BOOL WINAPI CloseHandle(HANDLE object) {
    return sim::Hook_CloseHandle(object);
}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID);

namespace {

std::string Value(const char *name) {
    const char *value = std::getenv(name);
    return value ? value : "";
}

void Complain(const char *name, const std::string &error) {
    std::fprintf(stderr, "%s: %s\n", name, error.c_str());
}

struct Simulated_Boards {
    Simulated_Boards() {
        sim::Start_Clock();
        sim::Simulator &driver = sim::Sim();
        driver.logging = false; // the log would grow for as long as the program runs
        sim::Wire_Set_Up(driver, std::getenv("ORVELO_SIM_BOARDS"), Value("ORVELO_SIM_FAULTS"),
                         Value("ORVELO_SIM_TRACE"), Value("ORVELO_SIM_PACE"), Complain);
        DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr); // as the Windows loader does next
    }
} simulatedBoards;

} // namespace
