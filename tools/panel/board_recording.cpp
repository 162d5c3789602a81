// A board's recordings: its own (Acquire), or its part of a recording of
// several boards (Lend, then Give_Back); both in the same state, with the same
// live view and the same end said, and one stop.
#include "board.h"

#include "results.h"

#include <orvelo.h>

#include <mutex>

namespace orvelo_panel {

using namespace orvelo_tool;
using nlohmann::json;

namespace {

// What the page needs to show a run's settings after a reload.
json Settings_Json(const Acquisition_Settings &s, int view) {
    json settings = {{"block", s.block},
                     {"columns", view},
                     {"samples", s.samples},
                     {"duration_ms", s.durationMs},
                     {"live", s.output.empty()}};
    if (s.pattern)
        settings["pattern"] = *s.pattern, settings["word"] = s.word, settings["nibble"] = s.nibble;
    if (s.range) settings["range"] = *s.range;
    if (s.start) settings["start"] = *s.start;
    if (!s.output.empty()) {
        settings["file"] = s.output.substr(s.output.find_last_of('\\') + 1);
        settings["format"] = Format_Name(s.format);
        settings["overwrite"] = s.replace;
    }
    return settings;
}

// The kind of each line of a run's end: the summary is "done" for a run that
// ran its course or was stopped as asked, the notes are notes, the rest says
// what failed.
const char *Line_Kind(const std::string &line, bool last, const Acquisition_Result &result) {
    bool asked = result.ending == Ending::stopped;
    if (last) return result.ending == Ending::done || asked ? "done" : "note";
    if (line.compare(0, 6, "note: ") == 0 || asked) return "note";
    return "error";
}

// A run's lines name its file by its name: the records folder is the
// panel's, and a page shows no path of this computer.
std::vector<std::string> Lines_Naming(const std::vector<std::string> &lines,
                                      const std::string &path) {
    std::vector<std::string> named = lines;
    std::string name = path.substr(path.find_last_of('\\') + 1);
    if (path.empty() || name == path) return named;
    for (std::string &line : named)
        for (std::size_t at; (at = line.find(path)) != std::string::npos;)
            line.replace(at, path.size(), name);
    return named;
}

} // namespace

bool Board::Begin_Run(const Acquisition_Settings &settings, int view,
                      std::function<void(const std::string &)> stop, const Loan *loan) {
    // The live view's layout is the run's from its first block to after its
    // last, whatever the file holds.
    live.Begin(Layout_For(view, settings.pattern ? &*settings.pattern : nullptr));
    std::lock_guard<Thread_Lock> hold(lock_);
    if (quitting_) return false;
    sampling_ = true;
    stop_ = std::move(stop);
    stopAsked_ = false;
    file_ = settings.output;
    fetched_ = 0;
    total_ = settings.samples;
    durationMs_ = settings.durationMs;
    startedAt_ = Now_Ms();
    settings_ = Settings_Json(settings, view);
    // A board of several shows the name the page gave, as the form had it.
    if (loan) settings_["file"] = loan->given;
    runFile_ = loan ? loan->runFile : std::string();
    lastRun_ = nullptr;
    givenBack_ = false;
    return true;
}

void Board::End_Run(const Acquisition_Result *result) {
    // The acquisition opens and closes the board itself, as acquire does; the
    // panel keeps it open between runs, so it opens it again after (an
    // unplugged board stays closed).
    short reopened = Open_Board(id_);
    bool boardFailed = result && result->ending == Ending::board_failed;
    std::vector<std::string> lines;
    {
        std::lock_guard<Thread_Lock> hold(lock_);
        stop_ = nullptr;
        sampling_ = false;
        open_ = reopened == ORVELO_OPEN_OK;
        if (result) {
            lines = Lines_Naming(result->lines, file_);
            fetched_ = result->samples;
            lastRun_ = {{"file", file_},
                        {"fetched", result->samples},
                        {"status", result->status},
                        {"ended", Ending_Name(result->ending)},
                        {"lines", lines},
                        {"settings", settings_},
                        {"run_file", runFile_.empty() ? json() : json(runFile_)}};
        }
        runFile_.clear();
    }
    for (std::size_t i = 0; i < lines.size(); ++i)
        Events().Add(id_, Line_Kind(lines[i], i + 1 == lines.size(), *result), lines[i]);
    if (reopened == ORVELO_OPEN_OK) {
        {
            std::lock_guard<Thread_Lock> hold(lock_);
            failed_.clear();
            standing_.clear();
        }
        Read_State();
    } else {
        std::string line = Failure_Line(id_, "Orvelo_Device_Open", reopened);
        if (boardFailed) {
            // Said already, as the run's own failure.
            std::lock_guard<Thread_Lock> hold(lock_);
            failed_ = lines.empty() ? line : lines.front();
            status_ = port_ = -1;
        } else {
            Failed(line);
        }
    }
}

Acquisition::Hooks Board::Run_Hooks() {
    Acquisition::Hooks hooks;
    hooks.tap = [this](const int *samples, std::size_t count, std::int64_t first) {
        fetched_ = first + static_cast<std::int64_t>(count);
        live.Offer(samples, count, first, Now_Ms());
    };
    hooks.openClose = [](const std::function<void()> &call) {
        std::lock_guard<Thread_Lock> hold(Open_Close_Lock());
        call();
    };
    return hooks;
}

void Board::Acquire(Acquisition_Settings settings, int view, Reply reply) {
    Post([this, settings, view, reply] {
        if (Refuse_While_Sampling(reply)) return;
        Acquisition acquisition(settings);
        auto stop = [&acquisition](const std::string &reason) { acquisition.Request_Stop(reason); };
        if (!Begin_Run(settings, view, stop, nullptr)) return;
        // Runs on the acquisition's board thread: answered once sampling
        // runs, then the calls that came meanwhile, between fetches.
        bool answered = false;
        Acquisition::Hooks hooks = Run_Hooks();
        hooks.between = [this, &answered, &reply] {
            if (!answered) {
                answered = true;
                reply(200, {{"state", State()}});
            }
            Run_Queued(false);
        };
        acquisition.Set_Hooks(std::move(hooks));
        Close_Board(id_);
        Acquisition_Result result = acquisition.Run();
        End_Run(&result);
        if (answered) return;
        // Its first line as the page's state has it, the file by its name.
        json state = State();
        json lines = state["last_run"]["lines"];
        reply(200, {{"error", lines.empty() ? json() : lines[0]}, {"state", std::move(state)}});
    });
}

void Board::Lend(Loan loan) {
    Post([this, loan] {
        Reply refused = [&loan](int status, json body) { loan.lent(status, std::move(body)); };
        if (Refuse_While_Sampling(refused)) return;
        if (!Begin_Run(loan.settings, loan.view, loan.stop, &loan))
            return loan.lent(503, {{"error", "the panel is ending"}});
        Close_Board(id_);
        loan.lent(200, nullptr);
        // Meanwhile the recording's thread makes this board's calls.
        Acquisition_Result result;
        bool ran;
        {
            std::unique_lock<Thread_Lock> hold(lock_);
            changed_.wait(hold, [this] { return givenBack_; });
            ran = ran_;
            result = std::move(backResult_);
        }
        End_Run(ran ? &result : nullptr);
    });
}

Acquisition::Hooks Board::Rig_Hooks(std::function<void()> sampling) {
    Acquisition::Hooks hooks = Run_Hooks();
    auto once = std::make_shared<bool>(false);
    hooks.between = [this, once, sampling] {
        if (!*once) {
            *once = true;
            sampling();
        }
        Run_Queued(false);
    };
    return hooks;
}

void Board::Give_Back(const Acquisition_Result *result) {
    {
        std::lock_guard<Thread_Lock> hold(lock_);
        // No stop reaches the recording once it gave the board back.
        stop_ = nullptr;
        ran_ = result != nullptr;
        backResult_ = result ? *result : Acquisition_Result();
        givenBack_ = true;
    }
    changed_.notify_all();
}

void Board::Request_Stop(const std::string &userReason) {
    std::lock_guard<Thread_Lock> hold(lock_);
    if (stop_ && !stopAsked_) {
        stopAsked_ = true;
        stop_(userReason);
    }
}

void Board::Stop(Reply reply) {
    Request_Stop("stopped from the panel");
    reply(200, {{"stopping", Sampling()}});
}

} // namespace orvelo_panel
