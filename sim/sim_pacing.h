// Time for the simulated-board DLL: a clock started when the DLL is loaded,
// and waits that last at least as long as asked and little longer.
#ifndef ORVELO_SIM_PACING_H
#define ORVELO_SIM_PACING_H

#include <cstdint>

namespace sim {

// Performance-counter ticks, and how many make a second.
int64_t Ticks();
int64_t Ticks_Per_Second();

// Starts the clock; the DLL calls it when it is loaded.
void Start_Clock();
// Seconds since Start_Clock.
double Seconds_Since_Load();

// Returns once the counter has reached `start` + `seconds`: sleeps while more
// than a couple of milliseconds remain, then spins, so the wait is a true
// lower bound that overshoots by microseconds rather than a scheduler tick.
void Wait_Until(int64_t start, double seconds);

} // namespace sim

#endif
