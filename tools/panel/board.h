// One board of the panel: a thread of its own that makes every call on the
// board, in order, so that calls never overlap; while the board samples, the
// acquisition's thread makes them, between its fetches. The state the page
// sees is what the board last answered. Windows only.
#ifndef ORVELO_PANEL_BOARD_H
#define ORVELO_PANEL_BOARD_H

#include "acquisition.h"
#include "library_info.h"
#include "live_frame.h"
#include "thread_sync.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <deque>
#include <functional>
#include <string>
#include <thread>

namespace orvelo_panel {

// What a call answered: an HTTP status and a JSON body.
using Reply = std::function<void(int status, nlohmann::json body)>;

// The panel's messages as events: each kept once, numbered across every
// board, with its time and kind ("error", "note" or "done"), so that a page
// asks for the ones after the last it has and never gets one twice.
class Event_Log {
  public:
    // `board` -1: the panel's own (a scan).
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

class Board {
  public:
    // Starts the thread; the board is opened there at once.
    Board(short id, const orvelo_tool::Library_Info &library);
    // Stops any acquisition (its file finished), closes the board.
    ~Board();
    Board(const Board &) = delete;
    Board &operator=(const Board &) = delete;

    short Id() const { return id_; }
    // The state as last read: open (or why it failed), status word, port,
    // the acquisition under way with its settings, or the last one's end.
    nlohmann::json State() const;
    bool Sampling() const;

    // Each runs on the board's thread and answers through `reply` from there.
    void Refresh(Reply reply);
    void Reopen(Reply reply);
    void Write_Port(unsigned char value, Reply reply);
    void Set_Range(unsigned char range, Reply reply);
    void Set_Pattern(std::vector<int> entries, int word, int nibble, Reply reply);
    void Single_Sample(int channel, Reply reply);
    // Starts an acquisition; answers once it runs (or failed to start). The
    // live view draws it as `view` columns, whatever the file's layout.
    void Acquire(orvelo_tool::Acquisition_Settings settings, int view, Reply reply);
    // Asks the acquisition under way to stop after the fetch under way;
    // answers at once. The user's Stop ends it as stopped.
    void Stop(Reply reply);
    void Request_Stop(const std::string &userReason = {});

    Live_Source live;

  private:
    void Post(std::function<void()> task);
    void Run();
    bool Run_Queued(bool wait);
    // Board thread only.
    void Read_State();
    // A failed call's line, as an error event.
    void Note(const std::string &line);
    // The board is gone or would not open: nothing it said before holds.
    void Failed(const std::string &line);
    bool Refuse_While_Sampling(const Reply &reply);
    // True when `result` of `function` is 0; otherwise answers with the
    // failure's line and the state read again.
    bool Succeeded(const char *function, short result, const Reply &reply);

    const short id_;
    const orvelo_tool::Library_Info library_;

    mutable orvelo_tool::Thread_Lock lock_;
    orvelo_tool::Thread_Condition changed_;
    std::deque<std::function<void()>> tasks_;
    bool quitting_ = false;

    // Guarded by lock_, written on the board's thread.
    bool open_ = false;
    int status_ = -1, port_ = -1;
    bool sampling_ = false;
    std::string file_;
    std::int64_t fetched_ = 0, total_ = 0, durationMs_ = 0;
    double startedAt_ = 0;
    // Why the board is not open, when it failed.
    std::string failed_;
    // A failed read of the state is said once, not at every refresh.
    std::string standing_;
    nlohmann::json settings_, lastRun_;

    // The recording under way, and whether a stop was asked of it: a second
    // would abandon the fetch under way, which the panel never does.
    orvelo_tool::Acquisition *running_ = nullptr;
    bool stopAsked_ = false;
    std::thread thread_;
};

// Held around every open and close of a board in the panel: an open probes
// every board not open yet, which must not overlap another call on it.
orvelo_tool::Thread_Lock &Open_Close_Lock();

// Milliseconds since 1970, to the microsecond.
double Now_Ms();

} // namespace orvelo_panel

#endif
