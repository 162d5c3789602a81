// The board's side of a recording: set-up (open, pattern, range, start,
// status), the fetch loop, and the wind-down that stops and closes.
#include "acquisition_state.h"

#include "clock.h"

#include <orvelo.h>

#include <algorithm>

namespace orvelo_tool {

namespace {

// One run of one board, its steps taken in order by Work. The first failed call after the open
// clears ok_ for good, so Going skips the set-up steps that follow, while Wind_Down still closes
// the board. started_ and fetching_ keep how far set-up came, which decides whether there is
// sampling to stop.
class Board_Run {
  public:
    explicit Board_Run(Acquisition::Shared &s) : s_(s), o_(s.settings), board_(short(o_.board)) {}

    void Work() {
        if (Open()) {
            Set_Up();
            Fetch_Loop();
            Wind_Down();
        }
        // Set last and on either path, after a failed open too, so a waiter wakes once this run
        // makes no more library calls.
        SetEvent(s_.workDone);
    }

  private:
    bool Going() const { return ok_ && s_.stops == 0; }

    // The front end's own way around opens and closes, or none.
    void Open_Close(const std::function<void()> &call) {
        if (s_.hooks.openClose)
            s_.hooks.openClose(call);
        else
            call();
    }

    bool Open() {
        short result;
        Open_Close([&] { result = s_.Timed([&] { return Orvelo_Device_Open(board_); }); });
        if (result == ORVELO_OPEN_OK) return true;
        s_.Failed("Orvelo_Device_Open", result);
        // Set_Up, which otherwise gives the answer, does not run after a failed open, so the hook
        // is told here.
        Ready_To_Start(false);
        return false;
    }

    // The front end's wait for its other boards, once either way.
    void Ready_To_Start(bool ready) {
        if (s_.hooks.beforeStart && !readySaid_) s_.hooks.beforeStart(ready);
        readySaid_ = true;
    }

    void Call(const char *function, short result) {
        if (result != ORVELO_OK) s_.Failed(function, result), ok_ = false;
    }

    void Set_Up() {
        if (Going() && o_.pattern)
            Call("Orvelo_Set_Pattern", s_.Timed([&] {
                return Orvelo_Set_Pattern(board_, static_cast<int>(o_.pattern->size()),
                                          o_.pattern->data(), static_cast<int>(o_.word),
                                          static_cast<int>(o_.nibble));
            }));
        if (Going() && o_.range)
            Call("Orvelo_Set_Range", s_.Timed([&] {
                return Orvelo_Set_Range(board_, static_cast<unsigned char>(*o_.range));
            }));
        // Reached after a failed pattern or range as well, then with false. A stop can arrive
        // while the hook runs, so Going is asked again before the start.
        Ready_To_Start(Going());
        if (Going() && o_.start) {
            const auto &v = *o_.start;
            short result = s_.Timed([&] {
                return Orvelo_Start_Adc(board_, static_cast<int>(v[0]), static_cast<int>(v[1]),
                                        static_cast<int>(v[2]), static_cast<int>(v[3]));
            });
            // Kept apart from ok_: a status read that fails later must still lead to a stop in
            // Wind_Down.
            started_ = result == ORVELO_OK;
            Call("Orvelo_Start_Adc", result);
        }
        // Read once sampling runs, so that it shows the range and pattern
        // length in use, kept or sent.
        if (Going()) {
            int word = 0;
            short result = s_.Timed([&] { return Orvelo_Get_Status(board_, &word); });
            Call("Orvelo_Get_Status", result);
            if (result == ORVELO_OK) {
                std::lock_guard<Thread_Lock> hold(s_.lock);
                s_.statusWord = word;
            }
        }
        fetching_ = Going();
        if (fetching_) {
            std::lock_guard<Thread_Lock> hold(s_.lock);
            s_.startUtcNs = Utc_Now_Ns();
            s_.started = Ticks();
        }
    }

    void Fetch_Loop() {
        const std::int64_t durationTicks =
            std::chrono::duration_cast<Clock::duration>(std::chrono::milliseconds(o_.durationMs))
                .count();
        while (fetching_ && s_.stops == 0) {
            std::int64_t fetched = s_.fetched;
            if (o_.samples && fetched >= o_.samples) break;
            // Looked at between blocks, so a fetch under way when the time runs out is still
            // finished and kept.
            if (o_.durationMs && Ticks() - s_.started >= durationTicks) break;
            if (s_.writer->Failed()) break;
            // The last block is cut to what is left: 1000 samples in blocks of 300 are fetched as
            // 300, 300, 300 and 100.
            int count = static_cast<int>(
                o_.samples ? std::min<std::int64_t>(o_.block, o_.samples - fetched) : o_.block);
            if (s_.hooks.between) s_.hooks.between();
            // Waits while all blocks are queued, so a slow destination delays the next fetch
            // instead of growing memory.
            int *block = s_.writer->Take();
            short result = s_.Timed([&] { return Orvelo_Get_Datas(board_, count, block); });
            // Taken right after the call returns; `fetched` is still the count before this block,
            // hence the index of its first sample.
            const Block_Time when{fetched, Utc_Now_Ns(), Monotonic_Ns()};
            // Held from the check of `closing` until `fetched` has advanced, so code under the
            // same lock never finds a block submitted but not yet counted.
            std::unique_lock<Thread_Lock> hold(s_.lock);
            if (s_.closing) break; // abandoned: the recording is already written
            if (result != ORVELO_OK) {
                s_.writer->Discard(block);
                hold.unlock();
                Call("Orvelo_Get_Datas", result);
                break;
            }
            s_.writer->Submit(block, static_cast<std::size_t>(count), when);
            s_.fetched = fetched + count;
            hold.unlock();
            // The block stays as it is until this thread takes it again.
            if (s_.hooks.tap) s_.hooks.tap(block, static_cast<std::size_t>(count), fetched);
        }
    }

    void Wind_Down() {
        // Stops sampling that this run started, or sampling it fetched from without a start
        // setting. A start that was asked for and failed leaves nothing to stop.
        if (started_ || (fetching_ && !o_.start)) {
            short result = s_.Timed([&] { return Orvelo_Stop_Adc(board_); });
            // After a failed call the stop's result tells nothing new.
            if (result != ORVELO_OK && ok_) s_.Failed("Orvelo_Stop_Adc", result);
        }
        Open_Close([&] { Orvelo_Device_Close(board_); });
    }

    // Initialised in this order: o_ refers into s_, and board_ is read through o_.
    Acquisition::Shared &s_;
    const Acquisition_Settings &o_;
    const short board_;
    bool ok_ = true, started_ = false, fetching_ = false, readySaid_ = false;
};

} // namespace

// The pointer is taken by value because Board_Run holds plain references: this copy keeps the
// shared state alive until Work returns, even if the other owners let go of it.
void Board_Work(std::shared_ptr<Acquisition::Shared> shared) {
    Board_Run(*shared).Work();
}

} // namespace orvelo_tool
