// What the board's thread and the recording's share (acquisition.cpp and
// board_run.cpp). The board's thread holds it too, so that a call abandoned
// and returning late finds it whole.
#ifndef ORVELO_RECORDING_ACQUISITION_STATE_H
#define ORVELO_RECORDING_ACQUISITION_STATE_H

#include "acquisition.h"
#include "block_writer.h"
#include "results.h"
#include "thread_sync.h"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

namespace orvelo_tool {

using Clock = std::chrono::steady_clock;

inline std::int64_t Ticks() {
    return Clock::now().time_since_epoch().count();
}

inline double Seconds_Between(std::int64_t from, std::int64_t to) {
    return std::chrono::duration<double>(Clock::duration(to - from)).count();
}

struct Acquisition::Shared {
    explicit Shared(Acquisition_Settings s) : settings(std::move(s)) {}
    ~Shared() {
        CloseHandle(workDone);
        CloseHandle(abandonEvent);
    }

    const Acquisition_Settings settings;
    Acquisition::Hooks hooks;
    std::unique_ptr<Block_Writer> writer;
    HANDLE workDone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE abandonEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);

    std::atomic<int> stops{0};
    std::atomic<std::int64_t> fetched{0};
    std::atomic<std::int64_t> started{0}; // ticks when sampling started; 0 before
    std::atomic<bool> inCall{false};
    std::atomic<std::int64_t> callStarted{0};

    Thread_Lock lock;
    bool closing = false;   // the writer is being finished: no more blocks
    std::string stopReason; // the user's, for a stop they asked for
    std::vector<std::string> lines;
    int status = kExitOk;
    std::optional<int> statusWord;
    std::int64_t startUtcNs = 0;

    void Failed(const char *function, int result) {
        std::lock_guard<Thread_Lock> hold(lock);
        lines.push_back(Failure_Line(static_cast<int>(settings.board), function, result));
        if (status == kExitOk) status = Exit_Status_For(function, result);
    }
    template <class Call> short Timed(Call call) {
        callStarted = Ticks();
        inCall = true;
        short result = call();
        inCall = false;
        return result;
    }
};

// The board's side: open, configure, start, fetch, stop, close. Runs on a
// thread of its own, so that a stop can be answered while a call hangs; sets
// `workDone` at the end.
void Board_Work(std::shared_ptr<Acquisition::Shared> shared);

} // namespace orvelo_tool

#endif
