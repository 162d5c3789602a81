#include "sim_pacing.h"

#include <windows.h>

namespace sim {
namespace {

// Sleeps end later than asked by up to about a scheduler tick; the last
// stretch is spun.
constexpr double kSpinSeconds = 0.002;

struct Clock {
    int64_t perSecond = 1;
    int64_t loaded = 0;
    Clock() {
        LARGE_INTEGER value;
        QueryPerformanceFrequency(&value);
        perSecond = value.QuadPart > 0 ? value.QuadPart : 1;
        loaded = Ticks();
    }
};

const Clock &The_Clock() {
    static const Clock clock;
    return clock;
}

} // namespace

int64_t Ticks() {
    LARGE_INTEGER value;
    QueryPerformanceCounter(&value);
    return value.QuadPart;
}

int64_t Ticks_Per_Second() {
    return The_Clock().perSecond;
}

void Start_Clock() {
    The_Clock();
}

double Seconds_Since_Load() {
    return (double)(Ticks() - The_Clock().loaded) / (double)The_Clock().perSecond;
}

void Wait_Until(int64_t start, double seconds) {
    if (seconds <= 0) return;
    // Rounded up, so that the deadline is never before the time asked. The
    // settings keep `seconds` to 300 (timeout=MS; a paced fetch 13.1 s at
    // most), far from overflowing even at a GHz counter.
    int64_t deadline = start + (int64_t)(seconds * (double)Ticks_Per_Second()) + 1;
    for (;;) {
        int64_t now = Ticks();
        if (now >= deadline) return;
        double left = (double)(deadline - now) / (double)Ticks_Per_Second();
        if (left > kSpinSeconds)
            Sleep((DWORD)((left - kSpinSeconds) * 1000));
        else
            YieldProcessor();
    }
}

} // namespace sim
