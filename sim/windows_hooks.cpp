/*
 * Stands in for three kernel32 calls and sorts them between the simulator and Windows. Ordinary
 * file names and foreign handles go on to the system by routes other than the patched entries;
 * device paths, driver requests and the simulator's own handles go to the one object Sim()
 * returns.
 */
#include "windows_hooks.h"

#include "simulator.h"

#include <cstring>
#include <vector>

namespace sim {
namespace {

using NtCloseFn = LONG(WINAPI *)(HANDLE);

// The real close, for handles that are not the simulator's; kernel32's own
// entry may be patched.
BOOL Real_Close(HANDLE object) {
    static NtCloseFn ntClose = reinterpret_cast<NtCloseFn>(
        reinterpret_cast<void *>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtClose")));
    // NtClose returns an NTSTATUS, negative on error, so zero and above count as success.
    return ntClose && ntClose(object) >= 0;
}

bool Is_Driver_Name(LPCSTR name) {
    return name && (_stricmp(name, "\\\\.\\WINDRVR") == 0);
}

} // namespace

HANDLE WINAPI Hook_CreateFileA(LPCSTR name, DWORD access, DWORD share,
                               LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                               HANDLE templateFile) {
    if (name && !Is_Driver_Name(name) && strncmp(name, "\\\\.\\", 4) != 0) {
        // Ordinary files still open, through the wide call, which is not patched.
        int n = MultiByteToWideChar(CP_ACP, 0, name, -1, nullptr, 0);
        std::vector<wchar_t> wide(n > 0 ? n : 1);
        MultiByteToWideChar(CP_ACP, 0, name, -1, wide.data(), n);
        return CreateFileW(wide.data(), access, share, security, disposition, flags, templateFile);
    }
    return Sim().Create_File(name, access, share, security, disposition, flags, templateFile);
}

BOOL WINAPI Hook_DeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD inSize, LPVOID out,
                                 DWORD outSize, LPDWORD returned, LPOVERLAPPED overlapped) {
    return Sim().Device_Io_Control(device, code, in, inSize, out, outSize, returned, overlapped);
}

BOOL WINAPI Hook_CloseHandle(HANDLE object) {
    // Ownership goes by value, open or not, so even a repeated close of a simulator handle stays
    // away from NtClose.
    if (Sim().Owns(object)) return Sim().Close_Handle(object);
    return Real_Close(object);
}

} // namespace sim
