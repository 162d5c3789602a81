// The simulator behind the three kernel32 calls, on Windows.
#ifndef ORVELO_WINDOWS_HOOKS_H
#define ORVELO_WINDOWS_HOOKS_H

#include <windows.h>

namespace sim {

HANDLE WINAPI Hook_CreateFileA(LPCSTR name, DWORD access, DWORD share,
                               LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                               HANDLE templateFile);
BOOL WINAPI Hook_DeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD inSize, LPVOID out,
                                 DWORD outSize, LPDWORD returned, LPOVERLAPPED overlapped);
BOOL WINAPI Hook_CloseHandle(HANDLE object);

// Test programs only (kernel32_patch.cpp): redirects kernel32's CreateFileA,
// DeviceIoControl and CloseHandle of this process to the simulator. Returns
// false when an entry could not be patched.
bool Install_Kernel32_Patch();

} // namespace sim

#endif
