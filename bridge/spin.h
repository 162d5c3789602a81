// The short wait before a side of a channel blocks on its event: spent
// looking at the post word, for a reply or request that comes within
// microseconds, as most do while a program is busy with its boards.
#ifndef ORVELO_BRIDGE_SPIN_H
#define ORVELO_BRIDGE_SPIN_H

#include "channel.h"

#include <windows.h>

namespace bridge {

// True as soon as the word is posted; false after `microseconds`.
// No static here: a guarded one costs the DLL handles that its unload
// does not give back.
inline bool Spin_For_Post(const void *word, LONGLONG microseconds) {
    if (Is_Posted(word)) return true;
    LARGE_INTEGER perSecond, start, now;
    QueryPerformanceFrequency(&perSecond);
    QueryPerformanceCounter(&start);
    LONGLONG limit = perSecond.QuadPart * microseconds / 1000000;
    for (;;) {
        for (int i = 0; i < 64; ++i) {
            YieldProcessor();
            if (Is_Posted(word)) return true;
        }
        QueryPerformanceCounter(&now);
        if (now.QuadPart - start.QuadPart >= limit) return false;
    }
}

// Spinning pays only while the other side runs on another CPU: a process
// that may run on one only (pinned, or a one-CPU machine) blocks at once,
// as its spin would keep the other side from answering.
inline bool May_Spin() {
    DWORD_PTR process = 0, system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return false;
    return (process & (process - 1)) != 0;
}

} // namespace bridge

#endif
