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

class Board {
  public:
    // Starts the thread; the board is opened there at once.
    Board(short id, const orvelo_tool::Library_Info &library);
    // Stops any acquisition (its file finished), closes the board.
    ~Board();
    Board(const Board &) = delete;
    Board &operator=(const Board &) = delete;

    short Id() const { return id_; }
    // The state as last read: open, status word, port, acquisition, errors.
    nlohmann::json State() const;
    // Columns of the acquisition under way (1 when none).
    int Columns() const;
    bool Sampling() const;

    // Each runs on the board's thread and answers through `reply` from there.
    void Refresh(Reply reply);
    void Reopen(Reply reply);
    void Write_Port(unsigned char value, Reply reply);
    void Set_Range(unsigned char range, Reply reply);
    void Set_Pattern(std::vector<int> entries, int word, int nibble, Reply reply);
    void Single_Sample(int channel, Reply reply);
    // Starts an acquisition; answers once it runs (or failed to start).
    void Acquire(orvelo_tool::Acquisition_Settings settings, Reply reply);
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
    void Note(const std::string &line);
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
    int columns_ = 1;
    std::string file_;
    std::int64_t fetched_ = 0, total_ = 0, durationMs_ = 0;
    double startedAt_ = 0;
    std::deque<std::string> errors_;
    nlohmann::json lastRun_;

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
