// The board's worker: its thread and queue, its open and close, the state it
// last answered, and the commands a page sends it.
#include "board.h"

#include "results.h"

#include <orvelo.h>

#include <mutex>

namespace orvelo_panel {

using namespace orvelo_tool;
using nlohmann::json;

// A function-local static is built at the first call, and the language makes that thread-safe. All
// boards' threads therefore share one lock, whichever of them asks first.
Thread_Lock &Open_Close_Lock() {
    static Thread_Lock lock;
    return lock;
}

short Open_Board(short board) {
    std::lock_guard<Thread_Lock> hold(Open_Close_Lock());
    return Orvelo_Device_Open(board);
}

void Close_Board(short board) {
    std::lock_guard<Thread_Lock> hold(Open_Close_Lock());
    Orvelo_Device_Close(board);
}

namespace {

std::string Board_Words(short id) {
    return "board " + std::to_string(id);
}

} // namespace

// The thread starts in the body, once the members it uses are built. The open is the first task
// posted, so it runs before any command a page sends; until it has run, State gives the board as
// not open with no reason.
Board::Board(short id, const Library_Info &library) : id_(id), library_(library) {
    thread_ = std::thread([this] { Run(); });
    Post([this] {
        short result = Open_Board(id_);
        if (result != ORVELO_OPEN_OK) {
            Failed(Failure_Line(id_, "Orvelo_Device_Open", result));
            return;
        }
        {
            // The inner block releases lock_ before Read_State, which calls the board without it
            // and then takes it for itself.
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
    // Begin_Run tests quitting_ and sets stop_ under a single hold of lock_. A run therefore
    // either sees the flag and does not start, or has left a stop_ for this call to use. Without
    // the request, the join below would wait until the recording ended by itself.
    Request_Stop();
    changed_.notify_all();
    thread_.join();
}

// May be called from any thread; tasks run in the order posted. During a loan the signal also
// wakes the wait in Lend, which tests its own condition and sleeps on, while the recording's
// thread takes the task.
void Board::Post(std::function<void()> task) {
    {
        std::lock_guard<Thread_Lock> hold(lock_);
        tasks_.push_back(std::move(task));
    }
    changed_.notify_all();
}

// With `wait` it sleeps until there is work and runs one task; without, it runs tasks until the
// queue is empty and returns. quitting_ alone drops no task: false comes back only once the queue
// is empty as well.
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
        // Run with lock_ released: tasks take it themselves, and other threads must be able to
        // post and read the state meanwhile.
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
    // Closed outside lock_, from the copy taken above, so that State does not wait on the driver.
    if (open) Close_Board(id_);
}

void Board::Note(const std::string &line) {
    Events().Add(id_, "error", line);
}

// Leaves open_ alone: each caller comes here with it already false. The -1 in status_ and port_
// becomes null in State.
void Board::Failed(const std::string &line) {
    {
        std::lock_guard<Thread_Lock> hold(lock_);
        failed_ = line;
        status_ = port_ = -1;
    }
    Note(line);
}

// The port is read only once the status word has answered, so the line names the first call that
// failed. If the status answers and the port does not, the new status is kept and the port alone
// becomes -1.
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
        // Compared before standing_ is overwritten. A different failure is said at once, and a
        // good read empties standing_, so the same failure is said again if it comes back.
        repeated = !line.empty() && line == standing_;
        standing_ = line;
    }
    if (!line.empty() && !repeated) Note(line);
}

// One hold of lock_ covers all the fields, so they belong together. Begin_Run empties lastRun_, so
// an answer has "acquisition" or "last_run", not both.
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
        state["acquisition"] = {{"file", file_},
                                {"fetched", fetched_.load()},
                                {"samples", total_},
                                {"duration_ms", durationMs_},
                                {"seconds", elapsed},
                                {"settings", settings_},
                                {"run_file", runFile_.empty() ? json() : json(runFile_)}};
    }
    if (!lastRun_.is_null()) state["last_run"] = lastRun_;
    return state;
}

bool Board::Sampling() const {
    std::lock_guard<Thread_Lock> hold(lock_);
    return sampling_;
}

bool Board::Is_Open() const {
    std::lock_guard<Thread_Lock> hold(lock_);
    return open_;
}

// True means the 409 has been sent, and the caller must return without answering again. open_
// stays true throughout a recording, although the panel's own handle is closed then, so a port
// write gets past this while sampling.
bool Board::Refuse_While_Closed(const Reply &reply) {
    bool open;
    {
        std::lock_guard<Thread_Lock> hold(lock_);
        open = open_;
    }
    if (!open) reply(409, {{"error", Board_Words(id_) + " is closed"}});
    return !open;
}

bool Board::Refuse_While_Sampling(const Reply &reply) {
    bool sampling;
    {
        std::lock_guard<Thread_Lock> hold(lock_);
        sampling = sampling_;
    }
    if (sampling) {
        reply(409, {{"error", Board_Words(id_) + " is sampling: stop it first"}});
        return true;
    }
    return Refuse_While_Closed(reply);
}

void Board::Refresh(Reply reply) {
    Post([this, reply] {
        if (Is_Open()) Read_State();
        reply(200, State());
    });
}

// Answers 200 even when the open fails; the reason is then in the state's "failed". A board
// already open is only read again.
void Board::Reopen(Reply reply) {
    Post([this, reply] {
        bool open, sampling;
        {
            std::lock_guard<Thread_Lock> hold(lock_);
            open = open_;
            sampling = sampling_;
        }
        if (!open && !sampling) {
            short result = Open_Board(id_);
            if (result == ORVELO_OPEN_OK) {
                std::lock_guard<Thread_Lock> hold(lock_);
                open_ = true;
                failed_.clear();
                // Otherwise a failure said before the reopening would silence the same one after
                // it.
                standing_.clear();
            } else {
                Failed(Failure_Line(id_, "Orvelo_Device_Open", result));
            }
        }
        if (Is_Open()) Read_State();
        reply(200, {{"state", State()}});
    });
}

// On failure the state is read before the reply, so the page gets the board as it is after the
// failed call. The status is 200 with an "error" field; 409 is kept for commands refused before
// any call.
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
        if (Refuse_While_Closed(reply)) return;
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

// Checks sampling itself, to give its own reason, and answers with the value alone, without
// reading the state again.
void Board::Single_Sample(int channel, Reply reply) {
    Post([this, channel, reply] {
        bool sampling;
        {
            std::lock_guard<Thread_Lock> hold(lock_);
            sampling = sampling_;
        }
        if (sampling)
            return reply(
                409, {{"error", Board_Words(id_) + " is sampling: a single conversion would come "
                                                   "between the pattern's; stop it first"}});
        if (Refuse_While_Closed(reply)) return;
        int value = 0;
        if (!Succeeded("Orvelo_Single_Sample", Orvelo_Single_Sample(id_, channel, &value), reply))
            return;
        reply(200, {{"value", value}, {"channel", channel}, {"at_ms", Now_Ms()}});
    });
}

} // namespace orvelo_panel
