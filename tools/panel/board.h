// One board of the panel: a thread of its own that makes every call on the
// board, in order, so that calls never overlap; while the board samples, the
// thread of its recording makes them, between its fetches. The state the
// page sees is what the board last answered. Its worker and commands are in
// board.cpp, its recordings (its own, or its part of several boards') in
// board_recording.cpp. Windows only.
#ifndef ORVELO_PANEL_BOARD_H
#define ORVELO_PANEL_BOARD_H

#include "acquisition.h"
#include "event_log.h"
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
    // The state as last read: open (or why it failed), status word, port,
    // the acquisition under way with its settings, or the last one's end.
    nlohmann::json State() const;
    bool Sampling() const;
    bool Is_Open() const;
    // Samples fetched by the acquisition under way, or the last one.
    std::int64_t Fetched() const { return fetched_; }

    // Each runs on the board's thread and answers through `reply` from there.
    void Refresh(Reply reply);
    void Reopen(Reply reply);
    // Between two fetches while the board samples: the port is the board's
    // own, apart from its conversions.
    void Write_Port(unsigned char value, Reply reply);
    void Set_Range(unsigned char range, Reply reply);
    void Set_Pattern(std::vector<int> entries, int word, int nibble, Reply reply);
    // Refused while the board samples: a conversion of its own would come
    // between the pattern's.
    void Single_Sample(int channel, Reply reply);
    // Starts an acquisition; answers once it runs (or failed to start). The
    // live view draws it as `view` columns, whatever the file's layout.
    void Acquire(orvelo_tool::Acquisition_Settings settings, int view, Reply reply);

    // The board's part of a recording of several boards (rig_recording.h).
    // Once the board is free and open, its thread closes it for the
    // recording's own open and calls `lent` with 200 (else with the refusal's
    // status and body); from then on the recording's thread for the board
    // makes its calls through Rig_Hooks, until Give_Back. `stop` stops the
    // whole recording; `given` is the file name as the page gave it.
    struct Loan {
        orvelo_tool::Acquisition_Settings settings;
        int view = 1;
        std::string given, runFile;
        std::function<void(const std::string &)> stop;
        std::function<void(int status, nlohmann::json body)> lent;
    };
    void Lend(Loan loan);
    // `sampling` runs once, before the first fetch.
    orvelo_tool::Acquisition::Hooks Rig_Hooks(std::function<void()> sampling);
    // How the board's recording ended; null when it never ran.
    void Give_Back(const orvelo_tool::Acquisition_Result *result);

    // Asks the acquisition under way to stop after the fetch under way (all
    // of a recording of several boards); answers at once. The user's Stop
    // ends it as stopped.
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
    bool Refuse_While_Closed(const Reply &reply);
    // True when `result` of `function` is 0; otherwise answers with the
    // failure's line and the state read again.
    bool Succeeded(const char *function, short result, const Reply &reply);
    // Around a recording, on the board's thread: the state while it runs
    // (false when the panel is ending), then the end said and the board
    // opened again; `result` null for a run that never was.
    bool Begin_Run(const orvelo_tool::Acquisition_Settings &settings, int view,
                   std::function<void(const std::string &)> stop, const Loan *loan);
    void End_Run(const orvelo_tool::Acquisition_Result *result);
    orvelo_tool::Acquisition::Hooks Run_Hooks();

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
    std::int64_t total_ = 0, durationMs_ = 0;
    double startedAt_ = 0;
    // Why the board is not open, when it failed.
    std::string failed_;
    // A failed read of the state is said once, not at every refresh.
    std::string standing_;
    nlohmann::json settings_, lastRun_;
    // The run file of the recording of several boards under way, or empty.
    std::string runFile_;
    // A lent board's end, handed back by the recording's thread.
    bool givenBack_ = false, ran_ = false;
    orvelo_tool::Acquisition_Result backResult_;

    std::atomic<std::int64_t> fetched_{0};
    // Stops the recording under way, and whether a stop was asked of it: a
    // second would abandon the fetch under way, which the panel never does.
    std::function<void(const std::string &)> stop_;
    bool stopAsked_ = false;
    std::thread thread_;
};

// Held around every open and close of a board in the panel: an open probes
// every board not open yet, which must not overlap another call on it.
orvelo_tool::Thread_Lock &Open_Close_Lock();
// Orvelo_Device_Open and Orvelo_Device_Close under that lock.
short Open_Board(short board);
void Close_Board(short board);

} // namespace orvelo_panel

#endif
