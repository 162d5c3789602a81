#include "clock.h"

#include <windows.h>

namespace orvelo_tool {

std::int64_t Utc_Now_Ns() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return Unix_Ns_From_File_Time((static_cast<std::uint64_t>(now.dwHighDateTime) << 32) |
                                  now.dwLowDateTime);
}

std::int64_t Monotonic_Ns() {
    static const std::int64_t frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return static_cast<std::int64_t>(f.QuadPart);
    }();
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    // Whole seconds and the rest apart: counts times 1e9 overflow after days.
    std::int64_t counts = c.QuadPart;
    return counts / frequency * 1000000000 + counts % frequency * 1000000000 / frequency;
}

} // namespace orvelo_tool
