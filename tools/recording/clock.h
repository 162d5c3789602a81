// The times and time limits of a recording, each written once: the host's
// clocks as the block times give them, the file-time epoch, the longest a
// library call may take and how long an abandoned one is waited for.
#ifndef ORVELO_RECORDING_CLOCK_H
#define ORVELO_RECORDING_CLOCK_H

#include <cstdint>

namespace orvelo_tool {

// The longest one library call can take: a write of up to 10 s and a read of
// up to 300 s for a board that does not answer.
constexpr int kLongestCallSeconds = 310;
// How long an abandoned fetch may still end by itself and let the board be
// stopped and closed.
constexpr unsigned kAbandonGraceMs = 250;

// A Windows file time (100 ns units since 1601-01-01 UTC) as nanoseconds
// since 1970-01-01 UTC.
constexpr std::int64_t Unix_Ns_From_File_Time(std::uint64_t fileTime) {
    return static_cast<std::int64_t>(fileTime - 116444736000000000ULL) * 100;
}

#ifdef _WIN32
// The system's UTC time, in nanoseconds since 1970-01-01.
std::int64_t Utc_Now_Ns();
// QueryPerformanceCounter in nanoseconds, from one origin for the whole
// process: block times of several boards compare.
std::int64_t Monotonic_Ns();
#endif

} // namespace orvelo_tool

#endif
