/*
 * Keeps the newest 1000 messages in a queue behind a lock, numbered from 1 in the order they
 * arrive. A reader passes the last number it has seen and gets what came later, together with the
 * newest number to ask from next time. Each message is stamped by a clock that reads the system
 * time once and then counts on with the performance counter.
 */
#include "event_log.h"

#include "clock.h"

#include <windows.h>

#include <mutex>

namespace orvelo_panel {

using nlohmann::json;
using orvelo_tool::Thread_Lock;

namespace {
// A page that asks at least every few seconds gets every event.
constexpr std::size_t kEventsKept = 1000;
} // namespace

// Only the pointer `kind` is kept, so the text it points to must outlive the log, as a string
// literal does.
void Event_Log::Add(int board, const char *kind, const std::string &text) {
    std::lock_guard<Thread_Lock> hold(lock_);
    events_.push_back(Event{++last_, Now_Ms(), kind, board, text});
    if (events_.size() > kEventsKept) events_.pop_front();
}

json Event_Log::After(std::uint64_t seq) const {
    std::lock_guard<Thread_Lock> hold(lock_);
    json events = json::array();
    for (const Event &e : events_)
        if (e.seq > seq)
            events.push_back({{"seq", e.seq},
                              {"at_ms", e.atMs},
                              {"kind", e.kind},
                              {"board", e.board < 0 ? json() : json(e.board)},
                              {"text", e.text}});
    return {{"last", last_}, {"events", std::move(events)}};
}

std::uint64_t Event_Log::Last() const {
    std::lock_guard<Thread_Lock> hold(lock_);
    return last_;
}

Event_Log &Events() {
    static Event_Log log;
    return log;
}

double Now_Ms() {
    // The system time once, then the performance counter: finer than the
    // system clock's ticks on Windows 7.
    static const struct Base {
        double epochMs, counter, perMs;
        Base() {
            FILETIME t;
            GetSystemTimeAsFileTime(&t);
            LARGE_INTEGER c, f;
            QueryPerformanceCounter(&c);
            QueryPerformanceFrequency(&f);
            ULONGLONG ticks = (static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
            epochMs = static_cast<double>(orvelo_tool::Unix_Ns_From_File_Time(ticks)) / 1e6;
            counter = static_cast<double>(c.QuadPart);
            perMs = static_cast<double>(f.QuadPart) / 1000.0;
        }
    } base;
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    // At 10,000,000 counts a second perMs is 10,000, so 25,000 counts after the base add 2.5 ms. A
    // later change of the system clock does not show here.
    return base.epochMs + (static_cast<double>(c.QuadPart) - base.counter) / base.perMs;
}

} // namespace orvelo_panel
