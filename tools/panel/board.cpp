#include "board.h"

#include "clock.h"
#include "results.h"

#include <orvelo.h>

#include <windows.h>

#include <mutex>

namespace orvelo_panel {

using namespace orvelo_tool;
using nlohmann::json;

namespace {
// A page that asks at least every few seconds gets every event.
constexpr std::size_t kEventsKept = 1000;
} // namespace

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
            epochMs = static_cast<double>(Unix_Ns_From_File_Time(ticks)) / 1e6;
            counter = static_cast<double>(c.QuadPart);
            perMs = static_cast<double>(f.QuadPart) / 1000.0;
        }
    } base;
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    return base.epochMs + (static_cast<double>(c.QuadPart) - base.counter) / base.perMs;
}

Thread_Lock &Open_Close_Lock() {
    static Thread_Lock lock;
    return lock;
}

namespace {

short Open(short board) {
    std::lock_guard<Thread_Lock> hold(Open_Close_Lock());
    return Orvelo_Device_Open(board);
}

void Close(short board) {
    std::lock_guard<Thread_Lock> hold(Open_Close_Lock());
    Orvelo_Device_Close(board);
}

} // namespace

Board::Board(short id, const Library_Info &library) : id_(id), library_(library) {
    thread_ = std::thread([this] { Run(); });
    Post([this] {
        short result = Open(id_);
        if (result != ORVELO_OPEN_OK) {
            Failed(Failure_Line(id_, "Orvelo_Device_Open", result));
            return;
        }
        {
            std::lock_guard<Thread_Lock> hold(lock_);
            open_ = true;
            failed_.clear();
        }
        Read_State();
    });
}

Board::~Board() {
    // Quitting first: an acquisition not yet under way then never starts.
    {
        std::lock_guard<Thread_Lock> hold(lock_);
        quitting_ = true;
    }
    Request_Stop();
    changed_.notify_all();
    thread_.join();
}

void Board::Post(std::function<void()> task) {
    {
        std::lock_guard<Thread_Lock> hold(lock_);
        tasks_.push_back(std::move(task));
    }
    changed_.notify_all();
}

bool Board::Run_Queued(bool wait) {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock<Thread_Lock> hold(lock_);
            if (wait) changed_.wait(hold, [&] { return quitting_ || !tasks_.empty(); });
            if (tasks_.empty()) return !quitting_;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
        if (wait) return true;
    }
}

void Board::Run() {
    while (Run_Queued(true)) {
    }
    // Tasks still queued answer nothing: the server is going away.
    bool open;
    {
        std::lock_guard<Thread_Lock> hold(lock_);
        open = open_;
        open_ = false;
    }
    if (open) Close(id_);
}

void Board::Note(const std::string &line) {
    Events().Add(id_, "error", line);
}

void Board::Failed(const std::string &line) {
    {
        std::lock_guard<Thread_Lock> hold(lock_);
        failed_ = line;
        status_ = port_ = -1;
    }
    Note(line);
}

void Board::Read_State() {
    int word = 0;
    unsigned char port = 0;
    short result = Orvelo_Get_Status(id_, &word);
    short portResult = result == ORVELO_OK ? Orvelo_Pio_Read(id_, &port) : ORVELO_OK;
    std::string line = result != ORVELO_OK       ? Failure_Line(id_, "Orvelo_Get_Status", result)
                       : portResult != ORVELO_OK ? Failure_Line(id_, "Orvelo_Pio_Read", portResult)
                                                 : std::string();
    bool repeated;
    {
        std::lock_guard<Thread_Lock> hold(lock_);
        // What the board did not answer is not shown as if it had.
        status_ = result == ORVELO_OK ? word : -1;
        port_ = result == ORVELO_OK && portResult == ORVELO_OK ? port : -1;
        repeated = !line.empty() && line == standing_;
        standing_ = line;
    }
    if (!line.empty() && !repeated) Note(line);
}

json Board::State() const {
    std::lock_guard<Thread_Lock> hold(lock_);
    json state = {{"board", id_},
                  {"open", open_},
                  // Why it is not open, or why its state cannot be read now.
                  {"failed", open_ ? (standing_.empty() ? json() : json(standing_))
                                   : (failed_.empty() ? json() : json(failed_))},
                  {"status", status_ < 0 || !open_ ? json() : json(status_)},
                  {"port", port_ < 0 || !open_ ? json() : json(port_)},
                  {"sampling", sampling_}};
    if (sampling_) {
        double elapsed = (Now_Ms() - startedAt_) / 1000;
        state["acquisition"] = {{"file", file_},      {"fetched", fetched_},
                                {"samples", total_},  {"duration_ms", durationMs_},
                                {"seconds", elapsed}, {"settings", settings_}};
    }
    if (!lastRun_.is_null()) state["last_run"] = lastRun_;
    return state;
}

bool Board::Sampling() const {
    std::lock_guard<Thread_Lock> hold(lock_);
    return sampling_;
}

bool Board::Refuse_While_Sampling(const Reply &reply) {
    bool closed;
    {
        std::lock_guard<Thread_Lock> hold(lock_);
        if (sampling_) {
            reply(409, {{"error", "board " + std::to_string(id_) + " is sampling: stop it first"}});
            return true;
        }
        closed = !open_;
    }
    if (closed) {
        reply(409, {{"error", "board " + std::to_string(id_) + " is closed"}});
        return true;
    }
    return false;
}

void Board::Refresh(Reply reply) {
    Post([this, reply] {
        bool open;
        {
            std::lock_guard<Thread_Lock> hold(lock_);
            open = open_;
        }
        if (open) Read_State();
        reply(200, State());
    });
}

void Board::Reopen(Reply reply) {
    Post([this, reply] {
        bool open, sampling;
        {
            std::lock_guard<Thread_Lock> hold(lock_);
            open = open_;
            sampling = sampling_;
        }
        if (!open && !sampling) {
            short result = Open(id_);
            if (result == ORVELO_OPEN_OK) {
                std::lock_guard<Thread_Lock> hold(lock_);
                open_ = true;
                failed_.clear();
                standing_.clear();
            } else {
                Failed(Failure_Line(id_, "Orvelo_Device_Open", result));
            }
        }
        bool now;
        {
            std::lock_guard<Thread_Lock> hold(lock_);
            now = open_;
        }
        if (now) Read_State();
        reply(200, {{"state", State()}});
    });
}

bool Board::Succeeded(const char *function, short result, const Reply &reply) {
    if (result == ORVELO_OK) return true;
    std::string line = Failure_Line(id_, function, result);
    Note(line);
    Read_State();
    reply(200, {{"error", line}, {"state", State()}});
    return false;
}

void Board::Write_Port(unsigned char value, Reply reply) {
    Post([this, value, reply] {
        bool open;
        {
            std::lock_guard<Thread_Lock> hold(lock_);
            open = open_;
        }
        if (!open) return reply(409, {{"error", "board " + std::to_string(id_) + " is closed"}});
        if (!Succeeded("Orvelo_Pio_Write", Orvelo_Pio_Write(id_, value), reply)) return;
        Read_State();
        reply(200, {{"state", State()}});
    });
}

void Board::Set_Range(unsigned char range, Reply reply) {
    Post([this, range, reply] {
        if (Refuse_While_Sampling(reply)) return;
        if (!Succeeded("Orvelo_Set_Range", Orvelo_Set_Range(id_, range), reply)) return;
        Read_State();
        reply(200, {{"state", State()}});
    });
}

void Board::Set_Pattern(std::vector<int> entries, int word, int nibble, Reply reply) {
    Post([this, entries, word, nibble, reply] {
        if (Refuse_While_Sampling(reply)) return;
        short result =
            Orvelo_Set_Pattern(id_, static_cast<int>(entries.size()), entries.data(), word, nibble);
        if (!Succeeded("Orvelo_Set_Pattern", result, reply)) return;
        Read_State();
        reply(200, {{"state", State()}});
    });
}

void Board::Single_Sample(int channel, Reply reply) {
    Post([this, channel, reply] {
        bool open;
        {
            std::lock_guard<Thread_Lock> hold(lock_);
            open = open_;
        }
        if (!open) return reply(409, {{"error", "board " + std::to_string(id_) + " is closed"}});
        int value = 0;
        if (!Succeeded("Orvelo_Single_Sample", Orvelo_Single_Sample(id_, channel, &value), reply))
            return;
        reply(200, {{"value", value}, {"channel", channel}, {"at_ms", Now_Ms()}});
    });
}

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

} // namespace

void Board::Acquire(Acquisition_Settings settings, int view, Reply reply) {
    Post([this, settings, view, reply] {
        if (Refuse_While_Sampling(reply)) return;
        Acquisition acquisition(settings);
        // The live view's layout is the run's from its first block to after
        // its last, whatever the file holds.
        live.Begin(Layout_For(view, settings.pattern ? &*settings.pattern : nullptr));
        {
            std::lock_guard<Thread_Lock> hold(lock_);
            if (quitting_) return;
            sampling_ = true;
            running_ = &acquisition;
            stopAsked_ = false;
            file_ = settings.output;
            fetched_ = 0;
            total_ = settings.samples;
            durationMs_ = settings.durationMs;
            startedAt_ = Now_Ms();
            settings_ = Settings_Json(settings, view);
            lastRun_ = nullptr;
        }
        // Runs on the acquisition's board thread: answered once sampling
        // runs, then the calls that came meanwhile, between fetches.
        bool answered = false;
        Acquisition::Hooks hooks;
        hooks.tap = [this](const int *samples, std::size_t count, std::int64_t first) {
            live.Offer(samples, count, first, Now_Ms());
        };
        hooks.between = [this, &answered, &reply] {
            if (!answered) {
                answered = true;
                reply(200, {{"state", State()}});
            }
            Run_Queued(false);
        };
        hooks.openClose = [](const std::function<void()> &call) {
            std::lock_guard<Thread_Lock> hold(Open_Close_Lock());
            call();
        };
        acquisition.Set_Hooks(std::move(hooks));
        // The acquisition opens and closes the board itself, as acquire does;
        // the panel keeps it open between runs, so it opens it again after
        // (an unplugged board stays closed).
        Close(id_);
        Acquisition_Result result = acquisition.Run([this, &acquisition] {
            std::lock_guard<Thread_Lock> hold(lock_);
            fetched_ = acquisition.Samples();
        });
        short reopened = Open(id_);
        bool boardFailed = result.ending == Ending::board_failed;
        {
            std::lock_guard<Thread_Lock> hold(lock_);
            running_ = nullptr;
            sampling_ = false;
            open_ = reopened == ORVELO_OPEN_OK;
            fetched_ = result.samples;
            lastRun_ = {{"file", settings.output}, {"fetched", result.samples},
                        {"status", result.status}, {"ended", Ending_Name(result.ending)},
                        {"lines", result.lines},   {"settings", settings_}};
        }
        for (std::size_t i = 0; i < result.lines.size(); ++i) {
            const std::string &line = result.lines[i];
            Events().Add(id_, Line_Kind(line, i + 1 == result.lines.size(), result), line);
        }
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
                failed_ = result.lines.empty() ? line : result.lines.front();
                status_ = port_ = -1;
            } else {
                Failed(line);
            }
        }
        if (!answered)
            reply(200, {{"error", result.lines.empty() ? json() : json(result.lines.front())},
                        {"state", State()}});
    });
}

void Board::Request_Stop(const std::string &userReason) {
    std::lock_guard<Thread_Lock> hold(lock_);
    if (running_ && !stopAsked_) {
        stopAsked_ = true;
        running_->Request_Stop(userReason);
    }
}

void Board::Stop(Reply reply) {
    Request_Stop("stopped from the panel");
    reply(200, {{"stopping", Sampling()}});
}

} // namespace orvelo_panel
