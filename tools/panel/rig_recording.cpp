/*
 * Records several boards as one run and answers the page once. The constructor lends out every
 * board; the last board to answer either starts the thread that runs Record or, after a refusal,
 * sends all lent boards back. Record drives a Rig whose hooks report each board through Going and
 * Ended, and the page hears once every board samples or has ended. Core holds the shared state
 * under its lock and is kept alive by the callbacks and the thread, while Rig_Recording is the
 * owner's handle that stops and joins.
 */
#include "rig_recording.h"

#include "rig.h"

#include <mutex>
#include <optional>
#include <thread>

namespace orvelo_panel {

using namespace orvelo_tool;
using nlohmann::json;

namespace {

// With no backslash, npos + 1 wraps to 0 and the whole string is returned.
std::string Base_Name(const std::string &path) {
    return path.substr(path.find_last_of('\\') + 1);
}

} // namespace

// Shared with every board's callbacks and the recording's thread, which may
// outlive the page's request. Its lock is never held over a call into a
// Board: a board calls Stop under its own.
struct Rig_Recording::Core : std::enable_shared_from_this<Core> {
    Core(Rig_Request r, Reply answer)
        : request(std::move(r)), reply(std::move(answer)), lent(request.boards.size(), false),
          results(request.boards.size()) {}

    // Const, so every thread reads it without the lock.
    const Rig_Request request;
    const Reply reply;

    mutable Thread_Lock lock;
    std::size_t answers = 0, going = 0; // lends answered; boards sampling or ended
    std::vector<bool> lent;
    json refusal;
    int refusalStatus = 0;
    bool answered = false, running = true, closing = false, stopped = false;
    std::string stopReason;
    // Points to a local of Record, and is set only while that lives; use it under the lock.
    Rig *rig = nullptr;
    std::thread thread;
    // Empty until the board has ended, as outcome is until the whole run is over.
    std::vector<std::optional<Acquisition_Result>> results;
    std::optional<Rig_Result> outcome;

    void Lent(std::size_t i, int status, json body);
    void Record();
    void Going();
    void Ended(std::size_t i, const Acquisition_Result &result);
    void Answer(int status, json body);
    void Stop(const std::string &reason);
    json State() const;
};

// The first answer wins and later ones are dropped, so several paths may call it. The reply itself
// runs outside the lock.
void Rig_Recording::Core::Answer(int status, json body) {
    {
        std::lock_guard<Thread_Lock> hold(lock);
        if (answered) return;
        answered = true;
    }
    reply(status, std::move(body));
}

// Called once for each board, in whatever order they answer.
void Rig_Recording::Core::Lent(std::size_t i, int status, json body) {
    {
        std::lock_guard<Thread_Lock> hold(lock);
        lent[i] = status == 200;
        // Only the first refusal is kept for the page.
        if (status != 200 && refusalStatus == 0) refusalStatus = status, refusal = std::move(body);
        // With three boards the first two answers stop here. Acting on an early refusal would miss
        // a board that is lent afterwards and never give it back.
        if (++answers < request.boards.size()) return;
        if (refusalStatus == 0 && !closing) {
            // Under the lock: the destructor then finds the thread to wait for.
            thread = std::thread([self = shared_from_this()] { self->Record(); });
            return;
        }
        // From here on no other answer can come, so `lent` is read below without the lock.
        running = false;
    }
    // One board would not: nothing is recorded, and every board lent goes back.
    for (std::size_t b = 0; b < request.boards.size(); ++b)
        if (lent[b]) request.boards[b]->Give_Back(nullptr);
    // 503 is for a closing recording that no board refused.
    Answer(refusalStatus ? refusalStatus : 503,
           refusalStatus ? refusal : json{{"error", "the panel is ending"}});
}

// Each board counts once, so the total is reached exactly once. State takes the lock itself and so
// is called after it is released.
void Rig_Recording::Core::Going() {
    bool all;
    {
        std::lock_guard<Thread_Lock> hold(lock);
        all = ++going == request.boards.size();
    }
    if (all) Answer(200, {{"rig", State()}});
}

// The result is stored before the board goes back, because State then counts from it and not from
// a board that may already be doing something else.
void Rig_Recording::Core::Ended(std::size_t i, const Acquisition_Result &result) {
    {
        std::lock_guard<Thread_Lock> hold(lock);
        results[i] = result;
    }
    request.boards[i]->Give_Back(&result);
}

void Rig_Recording::Core::Record() {
    auto self = shared_from_this();
    Rig rig(request.settings, request.runFile, request.replace, request.allOrNothing);
    std::vector<Acquisition::Hooks> hooks;
    std::vector<std::shared_ptr<bool>> sampling;
    for (std::size_t i = 0; i < request.boards.size(); ++i) {
        // One flag per board, shared by its two hooks: a board that sampled and then ended counts
        // once, and one that ended without sampling counts at its end, so the page is not left
        // waiting.
        auto counted = std::make_shared<bool>(false);
        sampling.push_back(counted);
        hooks.push_back(request.boards[i]->Rig_Hooks([self, counted] {
            *counted = true;
            self->Going();
        }));
    }
    // Ended comes before Going, so that the answer already shows the result of a board that never
    // sampled.
    rig.Set_Hooks(std::move(hooks), [self, sampling](std::size_t i, const Acquisition_Result &r) {
        self->Ended(i, r);
        // Only the board's own thread ever touches its flag.
        if (!*sampling[i]) {
            *sampling[i] = true;
            self->Going();
        }
    });
    {
        // A Stop that came before the Rig existed left only its reason, which is passed on here. A
        // later one finds the pointer, so neither is lost.
        std::lock_guard<Thread_Lock> hold(lock);
        this->rig = &rig;
        if (stopped) rig.Request_Stop(stopReason);
    }
    Rig_Result result = rig.Run();
    // The run file by its name, as the page names every file: the records
    // folder is the panel's.
    for (std::string &line : result.lines)
        for (std::size_t at; (at = line.find(request.runFile)) != std::string::npos;)
            line.replace(at, request.runFile.size(), Base_Name(request.runFile));
    // Boards without a result never went through Ended and are still lent; the others are back
    // already and must not be returned twice.
    std::vector<std::size_t> unran;
    {
        // The pointer is cleared before the Rig goes out of scope, so Stop cannot reach it
        // afterwards.
        std::lock_guard<Thread_Lock> hold(lock);
        this->rig = nullptr;
        running = false;
        outcome = result;
        for (std::size_t i = 0; i < results.size(); ++i)
            if (!results[i]) unran.push_back(i);
    }
    // The run's files could not be made: no board was called.
    for (std::size_t i : unran)
        request.boards[i]->Give_Back(nullptr);
    for (const std::string &line : result.lines)
        Events().Add(-1, result.status == 0 ? "done" : "error", line);
    // Does nothing when the page already has its answer.
    if (!unran.empty())
        Answer(409, {{"error", result.lines.empty() ? json() : json(result.lines.front())}});
}

// The first reason stays, so the destructor's empty one does not replace the user's. Holding the
// lock over Request_Stop keeps Record from ending the Rig meanwhile.
void Rig_Recording::Core::Stop(const std::string &reason) {
    std::lock_guard<Thread_Lock> hold(lock);
    if (stopped) return;
    stopped = true;
    stopReason = reason;
    if (rig) rig->Request_Stop(reason);
}

// Copies what the lock guards and lets go before it asks the boards, whose calls must not run
// under it.
json Rig_Recording::Core::State() const {
    std::vector<std::optional<Acquisition_Result>> ended;
    json state;
    {
        std::lock_guard<Thread_Lock> hold(lock);
        ended = results;
        state = {{"run_file", Base_Name(request.runFile)},
                 {"running", running},
                 {"all_or_nothing", request.allOrNothing},
                 {"status", outcome ? json(outcome->status) : json()},
                 {"lines", outcome ? json(outcome->lines) : json::array()},
                 // Why nothing was recorded, when a board would not be lent.
                 {"refused", refusalStatus ? refusal.value("error", json()) : json()}};
    }
    json boards = json::array();
    for (std::size_t i = 0; i < request.boards.size(); ++i) {
        const Acquisition_Settings &s = request.settings[i];
        const auto &r = ended[i];
        // The count is the board's live one until its result is in, and the result's from then on.
        boards.push_back({{"board", request.boards[i]->Id()},
                          {"file", Base_Name(s.output)},
                          {"fetched", r ? r->samples : request.boards[i]->Fetched()},
                          {"samples", s.samples},
                          {"duration_ms", s.durationMs},
                          {"ended", r ? json(Ending_Name(r->ending)) : json()},
                          {"status", r ? json(r->status) : json()},
                          {"line", r && !r->lines.empty() ? json(r->lines.front()) : json()}});
    }
    state["boards"] = std::move(boards);
    return state;
}

Rig_Recording::Rig_Recording(Rig_Request request, Reply reply)
    : core_(std::make_shared<Core>(std::move(request), std::move(reply))) {
    // The stop callback holds Core weakly, so a loan does not keep it alive. The lent callback
    // holds it strongly, as every answer must be counted even when the Rig_Recording is gone.
    std::weak_ptr<Core> weak = core_;
    for (std::size_t i = 0; i < core_->request.boards.size(); ++i) {
        Board::Loan loan;
        loan.settings = core_->request.settings[i];
        loan.view = core_->request.view;
        loan.given = core_->request.given;
        loan.runFile = Base_Name(core_->request.runFile);
        loan.stop = [weak](const std::string &reason) {
            if (auto core = weak.lock()) core->Stop(reason);
        };
        auto core = core_;
        loan.lent = [core, i](int status, json body) { core->Lent(i, status, std::move(body)); };
        core_->request.boards[i]->Lend(std::move(loan));
    }
}

// `closing` keeps a late last answer from starting a thread nobody would join. The join is outside
// the lock, which Record needs in order to finish.
Rig_Recording::~Rig_Recording() {
    std::thread thread;
    {
        std::lock_guard<Thread_Lock> hold(core_->lock);
        core_->closing = true;
        thread = std::move(core_->thread);
    }
    core_->Stop("");
    if (thread.joinable()) thread.join();
}

void Rig_Recording::Stop(const std::string &userReason) {
    core_->Stop(userReason);
}

// True from construction, so while boards are still being lent a second recording is refused too.
bool Rig_Recording::Running() const {
    std::lock_guard<Thread_Lock> hold(core_->lock);
    return core_->running;
}

json Rig_Recording::State() const {
    return core_->State();
}

} // namespace orvelo_panel
