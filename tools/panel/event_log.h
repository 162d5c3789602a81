// The panel's messages as events, and the clock they are stamped with: each
// kept once, numbered across every board, with its time and kind ("error",
// "note" or "done"), so that a page asks for the ones after the last it has
// and never gets one twice. Windows only.
#ifndef ORVELO_PANEL_EVENT_LOG_H
#define ORVELO_PANEL_EVENT_LOG_H

#include "thread_sync.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <deque>
#include <string>

namespace orvelo_panel {

class Event_Log {
  public:
    // `board` -1: the panel's own (a scan, a recording of several boards).
    void Add(int board, const char *kind, const std::string &text);
    // {"last": N, "events": [{"seq", "at_ms", "kind", "board", "text"}...]}
    nlohmann::json After(std::uint64_t seq) const;
    std::uint64_t Last() const;

  private:
    struct Event {
        std::uint64_t seq;
        double atMs;
        const char *kind;
        int board;
        std::string text;
    };
    mutable orvelo_tool::Thread_Lock lock_;
    std::deque<Event> events_;
    std::uint64_t last_ = 0;
};

// The one log of the panel.
Event_Log &Events();

// Milliseconds since 1970, to the microsecond.
double Now_Ms();

} // namespace orvelo_panel

#endif
