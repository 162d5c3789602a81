// A stand-in for ORVELO32.dll, for tests of the host itself:
// - Orvelo_Get_Status crashes, for a host that crashes in a call;
// - Orvelo_Start_Adc(board, candidate, reference, ...) looks at handles from
//   inside the host, for what it inherits: it answers with kIsHandle when the
//   value `candidate` is a handle here and kSameObject when it names the
//   object `reference` names;
// - Orvelo_Single_Sample(board, 0, &value) gives the host's handle count as
//   its value, (board, H, &value) the access granted to the host's handle H
//   (-1: none there), (board, -1, &value) the host's shutdown level;
// - Orvelo_Get_Datas lasts `count` milliseconds (1 to 65536) and writes
//   nothing; a count outside that range it answers with 0 at once, as a
//   library that does not check its sizes would;
// - Orvelo_Set_Pattern answers with a digest of the entries it was given,
//   sum of entry * position, reading them only for a count of 1 to 8.
// Orvelo_Device_Close takes STAND_IN_CLOSE_MS milliseconds when that is set.
// With STAND_IN_LOG set to a file, opens, closes and fetches are logged
// there, a line each ("MICROSECONDS stand-in board B open", the time by
// QueryPerformanceCounter, which all processes share), as they happen.
// Its load takes STAND_IN_LOAD_MS milliseconds when that is set, as a
// library that a scanner holds up; its unload STAND_IN_DETACH_MS.
#include <orvelo.h>

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr short kIsHandle = 1, kSameObject = 2, kNoComparison = -100;

HANDLE As_Handle(int value) {
    return (HANDLE)(uintptr_t)(unsigned)value;
}

HANDLE Log_File() {
    static HANDLE file = [] {
        char path[MAX_PATH];
        DWORD n = GetEnvironmentVariableA("STAND_IN_LOG", path, sizeof path);
        if (n == 0 || n >= sizeof path) return INVALID_HANDLE_VALUE;
        return CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    }();
    return file;
}

void Log(short board, const char *what) {
    HANDLE file = Log_File();
    if (file == INVALID_HANDLE_VALUE) return;
    LARGE_INTEGER now, perSecond;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&perSecond);
    char line[96];
    int n = snprintf(line, sizeof line, "%lld stand-in board %d %s\n",
                     now.QuadPart / (perSecond.QuadPart / 1000000), board, what);
    DWORD written = 0;
    WriteFile(file, line, (DWORD)n, &written, nullptr);
}

// The access granted to one of this process's handles, -1 if it is none.
int Granted_Access(HANDLE h) {
    struct Basic {
        ULONG attributes;
        ACCESS_MASK granted;
        ULONG rest[16]; // the rest of its 56 bytes, and room
    } basic = {};
    using Query = LONG(WINAPI *)(HANDLE, int, void *, ULONG, ULONG *);
    auto query = (Query)(void *)GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryObject");
    DWORD flags = 0;
    if (!query || !GetHandleInformation(h, &flags)) return -1;
    return query(h, 0 /* ObjectBasicInformation */, &basic, sizeof basic, nullptr) == 0
               ? (int)basic.granted
               : -1;
}

} // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, void *) {
    const char *name = reason == DLL_PROCESS_ATTACH   ? "STAND_IN_LOAD_MS"
                       : reason == DLL_PROCESS_DETACH ? "STAND_IN_DETACH_MS"
                                                      : nullptr;
    char ms[16];
    DWORD n = name ? GetEnvironmentVariableA(name, ms, sizeof ms) : 0;
    if (n > 0 && n < sizeof ms) Sleep((DWORD)atoi(ms));
    return TRUE;
}

extern "C" {
void ORVELO_CALL Orvelo_Device_Close(short board) {
    // A library whose close takes a while, with STAND_IN_CLOSE_MS.
    char ms[16];
    DWORD n = GetEnvironmentVariableA("STAND_IN_CLOSE_MS", ms, sizeof ms);
    if (n > 0 && n < sizeof ms) Sleep((DWORD)atoi(ms));
    Log(board, "close");
}
short ORVELO_CALL Orvelo_Device_Open(short board) {
    Log(board, "open");
    return 0;
}
short ORVELO_CALL Orvelo_Get_Datas(short board, int count, int *) {
    if (count < 1 || count > 65536) return 0;
    Log(board, "fetch begins");
    Sleep((DWORD)count);
    Log(board, "fetch ends");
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
short ORVELO_CALL Orvelo_Set_Pattern(short, int count, const int *entries, int, int) {
    if (count < 1 || count > 8) return -1;
    int digest = 0;
    for (int i = 0; i < count; ++i)
        digest += entries[i] * (i + 1);
    return (short)digest;
}
short ORVELO_CALL Orvelo_Set_Range(short, unsigned char) {
    return 0;
}
short ORVELO_CALL Orvelo_Single_Sample(short, int probe, int *value) {
    if (probe > 0) {
        *value = Granted_Access(As_Handle(probe));
        return 0;
    }
    if (probe == -1) {
        DWORD level = 0, flags = 0;
        *value = GetProcessShutdownParameters(&level, &flags) ? (int)level : -1;
        return 0;
    }
    // Every value a handle can have, as Wine's GetProcessHandleCount answers 0.
    DWORD handles = 0, flags = 0;
    for (uintptr_t h = 4; h < 0x1000; h += 4)
        handles += GetHandleInformation((HANDLE)h, &flags) ? 1 : 0;
    *value = (int)handles;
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
