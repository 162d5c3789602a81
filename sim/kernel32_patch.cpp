// The test programs' way in: kernel32's own entries jump to the hooks. Kept
// apart from the hooks so that the simulated-board DLL, which binds the hooks
// at link time, carries no patching code.
#include "windows_hooks.h"

#include <cstdint>
#include <cstring>

namespace sim {
namespace {

bool Patch(const char *name, void *target) {
    HMODULE kernel32 = GetModuleHandleA("kernel32.dll");
    auto *entry = reinterpret_cast<unsigned char *>(GetProcAddress(kernel32, name));
    if (!entry) return false;
    DWORD old;
    if (!VirtualProtect(entry, 5, PAGE_EXECUTE_READWRITE, &old)) return false;
    entry[0] = 0xE9; // jmp rel32
    int32_t rel = (int32_t)((unsigned char *)target - (entry + 5));
    memcpy(entry + 1, &rel, 4);
    VirtualProtect(entry, 5, old, &old);
    FlushInstructionCache(GetCurrentProcess(), entry, 5);
    return true;
}

} // namespace

bool Install_Kernel32_Patch() {
    return Patch("CreateFileA", reinterpret_cast<void *>(&Hook_CreateFileA)) &&
           Patch("DeviceIoControl", reinterpret_cast<void *>(&Hook_DeviceIoControl)) &&
           Patch("CloseHandle", reinterpret_cast<void *>(&Hook_CloseHandle));
}

} // namespace sim
