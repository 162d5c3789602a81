#include "sim_pacing.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sched.h>
#include <time.h>
#endif

namespace sim {
namespace {

// Sleeps end later than asked by up to about a scheduler tick; the last
// stretch is spun.
constexpr double kSpinSeconds = 0.002;

struct Clock {
    int64_t perSecond = 1;
    int64_t loaded = 0;
    Clock() {
#ifdef _WIN32
        LARGE_INTEGER value;
        QueryPerformanceFrequency(&value);
        perSecond = value.QuadPart > 0 ? value.QuadPart : 1;
#else
        perSecond = 1000000000; // CLOCK_MONOTONIC in nanoseconds
#endif
        loaded = Ticks();
    }
};

#ifndef _WIN32
void Sleep(unsigned milliseconds) {
    timespec wait = {(time_t)(milliseconds / 1000), (long)(milliseconds % 1000) * 1000000L};
    nanosleep(&wait, nullptr);
}

void YieldProcessor() {
    sched_yield();
}
#endif

const Clock &The_Clock() {
    static const Clock clock;
    return clock;
}

} // namespace

int64_t Ticks() {
#ifdef _WIN32
    LARGE_INTEGER value;
    QueryPerformanceCounter(&value);
    return value.QuadPart;
#else
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (int64_t)now.tv_sec * 1000000000 + now.tv_nsec;
#endif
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
            Sleep((unsigned)((left - kSpinSeconds) * 1000));
        else
            YieldProcessor();
    }
}

} // namespace sim
