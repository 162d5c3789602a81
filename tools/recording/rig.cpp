/*
 * Records several boards at once and gathers their outcomes into one status and one JSON run file.
 * Run checks the file names, starts a thread for each board's Acquisition, reports progress while
 * it waits, then joins the threads and reads their results. The threads meet in State: its gate
 * holds a board back until the others have reported their set-up, and its lock keeps the count of
 * stops right. Set_Hooks has to come before Run, which copies the hooks into the boards;
 * Request_Stop can come while Run waits.
 */
#include "rig.h"

#include "block_times.h"
#include "clock.h"
#include "console.h"
#include "metadata.h"
#include "output_file.h"
#include "results.h"
#include "thread_sync.h"

#include <orvelo.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace orvelo_tool {

namespace {

// The longest the boards wait for each other's set-up: four calls each, all
// of them bounded; a stop ends the wait at once.
constexpr DWORD kSetUpWaitMs = 4 * kLongestCallSeconds * 1000;

// Without a separator find_last_of gives npos, and npos + 1 wraps to 0, so the whole name comes
// back; "runs/a.csv" gives "a.csv".
std::string Base_Name(const std::string &path) {
    return path.substr(path.find_last_of("\\/") + 1);
}

} // namespace

std::vector<std::int64_t> Boards_That_Open(const std::vector<std::int64_t> &wanted,
                                           short *failure) {
    std::vector<std::int64_t> found;
    for (std::int64_t b : wanted) {
        short result = Orvelo_Device_Open(static_cast<short>(b));
        if (result == ORVELO_OPEN_OK) {
            found.push_back(b);
            Orvelo_Device_Close(static_cast<short>(b));
        } else {
            *failure = result;
        }
    }
    return found;
}

struct Rig::State {
    State(std::vector<Acquisition_Settings> settings, std::string run, bool replaceRun, bool all)
        : runFile(std::move(run)), replace(replaceRun), allOrNothing(all) {
        for (auto &s : settings) {
            boards.push_back(std::make_unique<Acquisition>(s));
            sent.push_back(0);
        }
    }
    ~State() { CloseHandle(gate); }

    std::vector<std::unique_ptr<Acquisition>> boards;
    const std::string runFile;
    const bool replace, allOrNothing;
    // Opened when every board is configured, or by a stop.
    HANDLE gate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<std::size_t> ready{0};
    std::atomic<bool> setUpFailed{false};

    std::vector<Acquisition::Hooks> hooks;
    std::function<void(std::size_t, const Acquisition_Result &)> ended;

    // Guards the three members below, shared by the board threads and the callers of Request_Stop.
    Thread_Lock lock;
    int userStops = 0;
    std::string userReason;
    std::vector<int> sent; // stops sent to each board

    // Brings every board to `stops` stops (a second abandons); the
    // seconds the first may still take, -1 once abandoning.
    int Stop_All(int stops) {
        std::lock_guard<Thread_Lock> hold(lock);
        int answer = 0;
        // Counting what each board was sent keeps two causes from adding up to an abandon: after a
        // failing board's Stop_All(1), a user's first stop sends nothing more, and the second
        // sends one more.
        for (std::size_t i = 0; i < boards.size(); ++i)
            while (sent[i] < stops) {
                ++sent[i];
                int seconds = boards[i]->Request_Stop(userReason);
                answer = seconds < 0 ? -1 : std::max(answer, seconds);
            }
        // Boards held in Ready have to wake to act on the stop. The event is manual-reset, so it
        // stays open for a board that gets there later.
        SetEvent(gate);
        return answer;
    }

    // Runs on the board's own thread, as its `beforeStart` hook. setUpFailed is set before the
    // atomic count goes up, so the one thread that completes the count sees every failure
    // reported: with three boards, the third call decides whether to stop all, then opens the
    // gate.
    void Ready(bool ok) {
        if (!ok) setUpFailed = true;
        if (++ready == boards.size()) {
            if (allOrNothing && setUpFailed) Stop_All(1);
            SetEvent(gate);
        }
        WaitForSingleObject(gate, kSetUpWaitMs);
    }
};

Rig::Rig(std::vector<Acquisition_Settings> boards, std::string runFile, bool replace,
         bool allOrNothing)
    : state_(
          std::make_unique<State>(std::move(boards), std::move(runFile), replace, allOrNothing)) {}

Rig::~Rig() = default;

void Rig::Set_Hooks(std::vector<Acquisition::Hooks> boards,
                    std::function<void(std::size_t, const Acquisition_Result &)> ended) {
    state_->hooks = std::move(boards);
    state_->ended = std::move(ended);
}

int Rig::Request_Stop(const std::string &userReason) {
    State &s = *state_;
    int stops;
    {
        std::lock_guard<Thread_Lock> hold(s.lock);
        stops = ++s.userStops;
        if (stops == 1) s.userReason = userReason;
    }
    return s.Stop_All(stops);
}

std::int64_t Rig::Samples() const {
    std::int64_t total = 0;
    for (const auto &b : state_->boards)
        total += b->Samples();
    return total;
}

double Rig::Seconds() const {
    double most = 0;
    for (const auto &b : state_->boards)
        most = std::max(most, b->Seconds());
    return most;
}

Rig_Result Rig::Run(const std::function<void()> &progress) {
    State &s = *state_;
    Rig_Result r;
    // Sized before the threads start, so that each writes only its own element and the results
    // need no lock.
    r.boards.resize(s.boards.size());

    // Every file's place first: nothing is called on any board for a run
    // whose files could not all be written.
    const std::wstring runTarget = Wide(s.runFile);
    bool exists = false;
    std::string problem;
    for (const auto &b : s.boards)
        for (const std::string &name :
             {b->Output(), b->Output() + ".json", Block_Times_Name(b->Output())}) {
            problem = Target_Problem(Wide(name), s.replace, &exists);
            if (!problem.empty()) {
                r.status = exists ? kExitExists : kExitOutput;
                r.lines.push_back(name + ": " + problem);
                return r;
            }
        }
    problem = Target_Problem(runTarget, s.replace, &exists);
    std::unique_ptr<Output_File> run;
    // Made now and not at the end, so that a folder that takes no new file ends the run before a
    // board's thread starts.
    if (problem.empty()) run = Output_File::Beside(runTarget, &problem);
    if (!run) {
        r.status = exists ? kExitExists : kExitOutput;
        r.lines.push_back(s.runFile + ": " + problem);
        return r;
    }

    std::vector<std::thread> threads;
    std::vector<HANDLE> done;
    for (std::size_t i = 0; i < s.boards.size(); ++i) {
        // A board past the end of the hooks list gets empty ones. `beforeStart` is set afterwards
        // and replaces a caller's own, since the gate depends on it.
        Acquisition::Hooks hooks = i < s.hooks.size() ? s.hooks[i] : Acquisition::Hooks();
        hooks.beforeStart = [&s](bool ok) { s.Ready(ok); };
        s.boards[i]->Set_Hooks(std::move(hooks));
        // Signalled as the thread's last step; waiting on events can time out to call `progress`,
        // which a join cannot.
        done.push_back(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    }
    for (std::size_t i = 0; i < s.boards.size(); ++i)
        threads.emplace_back([&, i] {
            r.boards[i] = s.boards[i]->Run();
            if (s.ended) s.ended(i, r.boards[i]);
            // A board that failed by itself ends the others too, when asked.
            bool stopped;
            {
                std::lock_guard<Thread_Lock> hold(s.lock);
                stopped = s.userStops > 0;
            }
            // After a user's stop, a status other than kExitOk may come from that stop, which goes
            // to every board anyway, so it is not passed on as a failure.
            if (s.allOrNothing && r.boards[i].status != kExitOk && !stopped) s.Stop_All(1);
            SetEvent(done[i]);
        });
    // WaitForMultipleObjects takes 64 handles; a run has 16 boards at most.
    while (WaitForMultipleObjects(static_cast<DWORD>(done.size()), done.data(), TRUE, 200) ==
           WAIT_TIMEOUT)
        if (progress) progress();
    for (auto &t : threads)
        t.join();
    for (HANDLE h : done)
        CloseHandle(h);

    std::vector<Run_Board> listed;
    std::string first, last;
    // The status of the first board that failed by itself; of the first
    // stopped short when none did.
    for (const Acquisition_Result &b : r.boards)
        if (r.status == kExitOk && b.ending != Ending::interrupted && b.ending != Ending::abandoned)
            r.status = b.status;
    // Fills in a status only when no board failed by itself. Say board 0 was interrupted with
    // status 3 and board 1 failed with 5: the loop above chose 5, and this one leaves it.
    for (const Acquisition_Result &b : r.boards) {
        if (r.status == kExitOk) r.status = b.status;
        // The times are compared as text, which finds the earliest only while they share one
        // layout with the largest unit first.
        if (!b.startTime.empty() && (first.empty() || b.startTime < first)) first = b.startTime;
    }
    for (std::size_t i = 0; i < s.boards.size(); ++i) {
        const Acquisition_Result &b = r.boards[i];
        Run_Board entry;
        entry.board = static_cast<int>(s.boards[i]->Board());
        // Beside the run file, so by name alone, wherever the folder is.
        entry.file = Base_Name(b.file);
        entry.metadata = Base_Name(b.metadataFile);
        entry.sha256 = b.sha256;
        entry.startTime = b.startTime;
        entry.ended = Ending_Name(b.ending);
        listed.push_back(entry);
    }
    std::string json = Run_Json(listed, first, Utc_Time(Utc_Now_Ns() / 1000000));
    if (run->Write(json.data(), json.size()) != json.size())
        problem = run->Failure().kind == Write_Failure::disk_full ? "the disk is full"
                                                                  : run->Failure().text;
    else
        problem = run->Commit(s.replace);
    if (!problem.empty()) {
        run->Discard();
        r.lines.push_back("cannot write " + s.runFile + ": " + problem);
        // A failing board's status is kept; the run file's own trouble shows in the status only
        // when the boards ended well.
        if (r.status == kExitOk) r.status = kExitOutput;
    } else {
        r.lines.push_back(s.runFile + " lists the " + std::to_string(listed.size()) + " boards");
    }
    return r;
}

} // namespace orvelo_tool
