/*
 * Records samples from one board into a file, standard output or a live view. Run secures the
 * output first, then starts Board_Work on its own thread and waits for it while reporting
 * progress. Blocks go from the writer to the fetch call and back to the writer, and Run finishes
 * the writer before it puts the files in place and words the result. Both threads work on one
 * Shared, through atomics, two events and a lock. Hooks must be set before Run, and an object
 * serves for one Run, since its stop count, events and closing flag are not reset.
 */
#include "acquisition.h"

#include "block_writer.h"
#include "console.h"
#include "library_info.h"
#include "metadata.h"
#include "output_file.h"
#include "results.h"
#include "thread_sync.h"

#include <orvelo.h>

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace orvelo_tool {

namespace {

// Blocks formatted and written while the next ones are fetched.
constexpr std::size_t kBlocksInFlight = 8;
// The most rows a spreadsheet shows.
constexpr std::int64_t kSpreadsheetRows = 1048576;
// How long an abandoned fetch may still end by itself and let the board be
// stopped and closed.
constexpr DWORD kAbandonGraceMs = 250;
// Bytes set aside for the metadata file at the start: more than it takes
// with the longest paths.
constexpr std::size_t kMetadataRoom = 16384;

using Clock = std::chrono::steady_clock;

// FILETIME counts 100 ns units from 1601. The subtraction moves the origin to 1970 and the
// division turns units into milliseconds, so 10000 units past 1970 give 1.
std::int64_t Now_Utc_Ms() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER t;
    t.LowPart = now.dwLowDateTime;
    t.HighPart = now.dwHighDateTime;
    return static_cast<std::int64_t>((t.QuadPart - 116444736000000000ULL) / 10000);
}

// A steady clock, so setting the system time does not disturb durations. The plain count fits the
// atomics in Shared.
std::int64_t Ticks() {
    return Clock::now().time_since_epoch().count();
}

// Both arguments are Ticks() values; the clock's own duration type supplies the length of a tick.
double Seconds_Between(std::int64_t from, std::int64_t to) {
    return std::chrono::duration<double>(Clock::duration(to - from)).count();
}

} // namespace

const char *Ending_Name(Ending ending) {
    switch (ending) {
    case Ending::done:
        return "done";
    case Ending::interrupted:
        return "interrupted";
    case Ending::abandoned:
        return "abandoned";
    case Ending::output_closed:
        return "output closed";
    case Ending::board_failed:
        return "board failed";
    case Ending::write_failed:
        return "write failed";
    case Ending::refused:
        return "refused";
    }
    // Reached only by a value that is none of the enumerators above.
    return "?";
}

// What the board's thread and the recording's share. The board's thread
// holds it too, so that a call abandoned and returning late finds it whole.
struct Acquisition::Shared {
    explicit Shared(Acquisition_Settings s) : settings(std::move(s)) {}
    // Runs when the last holder lets go, which may be a detached board thread, so its late
    // SetEvent still has a valid handle.
    ~Shared() {
        CloseHandle(workDone);
        CloseHandle(abandonEvent);
    }

    // Constant from construction on, so both threads read it without the lock.
    const Acquisition_Settings settings;
    Acquisition::Hooks hooks;
    std::unique_ptr<Block_Writer> writer;
    // Both events are manual-reset: Run waits on workDone a second time after its loop, and the
    // first wait must not use the signal up.
    HANDLE workDone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE abandonEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);

    // One request ends the work after the call under way; a second one abandons that call.
    std::atomic<int> stops{0};
    std::atomic<std::int64_t> fetched{0};
    std::atomic<std::int64_t> started{0}; // ticks when sampling started; 0 before
    std::atomic<bool> inCall{false};
    std::atomic<std::int64_t> callStarted{0};

    // Guards the plain fields below it, and makes checking closing and submitting a block one
    // step.
    Thread_Lock lock;
    bool closing = false; // the writer is being finished: no more blocks
    std::vector<std::string> lines;
    int status = kExitOk;
    std::optional<int> statusWord;
    std::int64_t startUtc = 0;

    // Takes the lock itself, so the fetch loop releases it before calling. The first failure
    // decides the exit status; later ones only add lines.
    void Failed(const char *function, int result) {
        std::lock_guard<Thread_Lock> hold(lock);
        lines.push_back(Failure_Line(settings.board, function, result));
        if (status == kExitOk) status = Exit_Status_For(function, result);
    }
    // The start time is stored before the flag, so whoever sees inCall set reads a time no older
    // than that call's start.
    template <class Call> short Timed(Call call) {
        callStarted = Ticks();
        inCall = true;
        short result = call();
        inCall = false;
        return result;
    }
};

namespace {

// The board's side: open, configure, start, fetch, stop, close. Runs on a
// thread of its own, so that a stop can be answered while a call hangs.
void Board_Work(std::shared_ptr<Acquisition::Shared> shared) {
    // The shared_ptr parameter keeps everything behind this reference alive, even if the
    // Acquisition is destroyed while a call hangs.
    Acquisition::Shared &s = *shared;
    const Acquisition_Settings &o = s.settings;
    // The front end's own way around opens and closes, or none.
    auto openClose = [&](const std::function<void()> &call) {
        // The hook has to run the call before it returns, because the open's result is read right
        // afterwards.
        if (s.hooks.openClose)
            s.hooks.openClose(call);
        else
            call();
    };
    short result;
    openClose([&] { result = s.Timed([&] { return Orvelo_Device_Open(o.board); }); });
    // A board that did not open is neither stopped nor closed, but the event must still be set or
    // Run would go on waiting.
    if (result != ORVELO_OPEN_OK) {
        s.Failed("Orvelo_Device_Open", result);
        SetEvent(s.workDone);
        return;
    }
    bool ok = true, started = false;
    // Asked before each step: a failure or a stop request skips the remaining steps and falls
    // through to the stop and close at the end.
    auto going = [&] { return ok && s.stops == 0; };
    if (going() && o.pattern) {
        result = s.Timed([&] {
            return Orvelo_Set_Pattern(o.board, static_cast<int>(o.pattern->size()),
                                      o.pattern->data(), o.word, o.nibble);
        });
        if (result != ORVELO_OK) s.Failed("Orvelo_Set_Pattern", result), ok = false;
    }
    if (going() && o.range) {
        result = s.Timed([&] { return Orvelo_Set_Range(o.board, *o.range); });
        if (result != ORVELO_OK) s.Failed("Orvelo_Set_Range", result), ok = false;
    }
    // Without start settings no start is sent, and the fetch loop runs all the same.
    if (going() && o.start) {
        const auto &v = *o.start;
        result = s.Timed([&] { return Orvelo_Start_Adc(o.board, v[0], v[1], v[2], v[3]); });
        if (result == ORVELO_OK)
            started = true;
        else
            s.Failed("Orvelo_Start_Adc", result), ok = false;
    }
    // Read once sampling runs, so that it shows the range and pattern length
    // in use, kept or sent.
    if (going()) {
        // The call fills a local, and the shared field is set under the lock only after success.
        int word = 0;
        result = s.Timed([&] { return Orvelo_Get_Status(o.board, &word); });
        if (result == ORVELO_OK) {
            std::lock_guard<Thread_Lock> hold(s.lock);
            s.statusWord = word;
        } else {
            s.Failed("Orvelo_Get_Status", result), ok = false;
        }
    }
    // Settled once, because the decision to stop the board after the loop depends on whether
    // fetching was reached.
    bool fetching = going();
    if (fetching) {
        std::lock_guard<Thread_Lock> hold(s.lock);
        s.startUtc = Now_Utc_Ms();
        s.started = Ticks();
    }
    const std::int64_t durationTicks =
        std::chrono::duration_cast<Clock::duration>(std::chrono::milliseconds(o.durationMs))
            .count();
    while (fetching && s.stops == 0) {
        // A limit of zero samples or zero milliseconds means no limit. The duration is checked
        // between blocks, so a recording can run past it by the block under way.
        std::int64_t fetched = s.fetched;
        if (o.samples && fetched >= o.samples) break;
        if (o.durationMs && Ticks() - s.started >= durationTicks) break;
        // An output failure ends the loop without a line from here; Run reports it from what
        // Finish returns.
        if (s.writer->Failed()) break;
        // The last block is cut to what is left: 100000 samples in blocks of 65536 are fetched as
        // 65536 and then 34464.
        int count = static_cast<int>(
            o.samples ? std::min<std::int64_t>(o.block, o.samples - fetched) : o.block);
        if (s.hooks.between) s.hooks.between();
        int *block = s.writer->Take();
        // The lock is not held during the call, so Run can still set closing while the fetch
        // hangs.
        result = s.Timed([&] { return Orvelo_Get_Datas(o.board, count, block); });
        // Held from the check through Submit, so Run cannot set closing in between and have a
        // block arrive after it began to finish the writer.
        std::unique_lock<Thread_Lock> hold(s.lock);
        if (s.closing) break; // abandoned: the recording is already written
        if (result != ORVELO_OK) {
            s.writer->Discard(block);
            hold.unlock();
            s.Failed("Orvelo_Get_Datas", result);
            ok = false;
            break;
        }
        s.writer->Submit(block, static_cast<std::size_t>(count));
        s.fetched = fetched + count;
        // The tap runs without the lock. It gets the count from before this block, which is the
        // index of the block's first sample: 65536 for the second block of that size.
        hold.unlock();
        // The block stays as it is until this thread takes it again.
        if (s.hooks.tap) s.hooks.tap(block, static_cast<std::size_t>(count), fetched);
    }
    // Stops sampling that this run started, even if the status call then failed, and also sampling
    // it fetched from without sending a start.
    if (started || (fetching && !o.start)) {
        result = s.Timed([&] { return Orvelo_Stop_Adc(o.board); });
        // After a failed call the stop's result tells nothing new.
        if (result != ORVELO_OK && ok) s.Failed("Orvelo_Stop_Adc", result);
    }
    openClose([&] { Orvelo_Device_Close(o.board); });
    // Set last, so that a finished wait in Run means the board has been closed.
    SetEvent(s.workDone);
}

// The writer's end when the samples are only looked at (a live view).
class Discarding_Sink : public Byte_Sink {
  public:
    // Reports the full size, which is how a sink says that everything was written.
    std::size_t Write(const char *, std::size_t size) override { return size; }
    Write_Failure Failure() const override { return {}; }
    std::optional<std::uint64_t> Size() override { return std::nullopt; }
    bool Cut(std::uint64_t) override { return false; }
    bool Overwrite_Start(const char *, std::size_t) override { return false; }
};

// Run passes true for the live view as well, as neither destination has a file to speak of.
std::string Zero_Samples_Line(bool toStdout, bool existed, const std::string &where) {
    if (toStdout) return "no samples recorded";
    return "no samples recorded; " + where + (existed ? " is as it was" : " was not created");
}

} // namespace

Acquisition::Acquisition(Acquisition_Settings settings)
    : shared_(std::make_shared<Shared>(std::move(settings))) {}

// Drops one reference only; an abandoned board thread may still hold Shared.
Acquisition::~Acquisition() = default;

// Not locked, and the board's thread reads the hooks freely, so this must come before Run.
void Acquisition::Set_Hooks(Hooks hooks) {
    shared_->hooks = std::move(hooks);
}

// Counts the samples handed to the writer, which can be ahead of those written. The result of Run
// holds the latter.
std::int64_t Acquisition::Samples() const {
    return shared_->fetched;
}

// Zero until sampling starts, then measured up to now, so it keeps growing after the last fetch.
double Acquisition::Seconds() const {
    std::int64_t started = shared_->started;
    return started ? Seconds_Between(started, Ticks()) : 0;
}

// Returns the longest wait in seconds to expect after the first request, and -1 once the call is
// abandoned. It takes no lock. Were the limit 30 s, a call 12 s old would give 18, and one 40 s
// old would give 1.
int Acquisition::Request_Stop() {
    Shared &s = *shared_;
    if (++s.stops == 1) {
        // Between calls the next one may be about to begin, so the full limit is quoted.
        if (!s.inCall) return kLongestCallSeconds;
        int spent = static_cast<int>(Seconds_Between(s.callStarted, Ticks()));
        return std::max(1, kLongestCallSeconds - spent);
    }
    SetEvent(s.abandonEvent);
    return -1;
}

Acquisition_Result Acquisition::Run(const std::function<void()> &progress) {
    Shared &s = *shared_;
    const Acquisition_Settings &o = s.settings;
    Acquisition_Result r;
    // "-" means standard output, an empty name the live view, and anything else a file that is
    // kept.
    const bool toStdout = o.output == "-", kept = !o.output.empty() && !toStdout;
    const std::string where = toStdout ? "standard output" : kept ? o.output : "the live view";
    // The metadata name is appended to the whole file name: run.csv gets run.csv.json.
    const std::wstring target = Wide(o.output), metadataTarget = target + L".json";

    // The output first: nothing is called on a board for a recording that
    // could not be kept.
    std::unique_ptr<Output_File> out, metadata;
    Discarding_Sink nowhere;
    bool existed = false;
    if (toStdout) {
        out = Output_File::Standard_Output();
    } else if (kept) {
        // Both names are checked before anything is created, so a refusal over the metadata file
        // leaves no temporary recording behind.
        for (const std::wstring *t : {&target, &metadataTarget}) {
            bool exists = false;
            std::string problem = Target_Problem(*t, o.replace, &exists);
            if (!problem.empty()) {
                r.ending = Ending::refused;
                r.status = exists ? kExitExists : kExitOutput;
                r.lines.push_back(Utf8(*t) + ": " + problem);
                return r;
            }
        }
        // Noted before recording, for the closing line when no samples arrive.
        existed = GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES;
        std::string problem;
        out = Output_File::Beside(target, &problem);
        // The metadata file's room is taken first, so that a disk the
        // samples fill still has it.
        if (out) {
            metadata = Output_File::Beside(metadataTarget, &problem);
            // Spaces are really written to claim the room; they are cut away before the JSON goes
            // in.
            std::string room(kMetadataRoom, ' ');
            if (!metadata || metadata->Write(room.data(), room.size()) != room.size()) {
                if (metadata) problem = "the disk is full", metadata->Discard();
                out->Discard();
                out.reset();
            }
        }
        if (!out) {
            r.ending = Ending::refused;
            r.status = kExitOutput;
            r.lines.push_back("cannot create " + where + "'s temporary file beside it: " + problem);
            return r;
        }
    }

    const Library_Info library = Answering_Library();
    // Formats without columns count as one, so the divisions by columns below hold for every
    // format.
    const int columns = Has_Columns(o.format) ? o.columns : 1;
    const std::vector<std::string> names =
        Column_Names(columns, o.pattern ? static_cast<int>(o.pattern->size()) : 0);
    // An npy header states its row count ahead of the data, so it is worked out from the sample
    // limit, dropping a partial row: 10 samples in 3 columns give 3. Zero stands for not known.
    const std::int64_t expectedRows =
        o.format == Format::npy && o.samples ? o.samples / columns : 0;
    // The sinks are locals of Run while the writer lives in Shared, so Finish must come before Run
    // returns.
    s.writer = std::make_unique<Block_Writer>(out ? static_cast<Byte_Sink &>(*out) : nowhere,
                                              Sample_Formatter(o.format, names, expectedRows),
                                              kBlocksInFlight, static_cast<std::size_t>(o.block));

    std::thread board(Board_Work, shared_);
    HANDLE events[] = {s.workDone, s.abandonEvent};
    // Wakes every 200 ms, so progress is called on Run's own thread.
    while (WaitForMultipleObjects(2, events, FALSE, 200) == WAIT_TIMEOUT)
        if (progress) progress();
    // A second stop: a fetch that ends soon still stops and closes the board.
    bool abandoned = WaitForSingleObject(s.workDone, kAbandonGraceMs) != WAIT_OBJECT_0;
    {
        // Taking the lock waits out a Submit under way; a fetch that returns later sees the flag
        // and drops its block.
        std::lock_guard<Thread_Lock> hold(s.lock);
        s.closing = true;
    }
    // Joining would wait for the hung call, and destroying a joinable thread would terminate the
    // program.
    if (abandoned)
        board.detach();
    else
        board.join();
    const Written written = s.writer->Finish();
    // Taken after Finish, so the seconds include writing the blocks that were still queued.
    const std::int64_t ended = Ticks();

    std::vector<std::string> boardLines;
    int boardStatus;
    std::optional<int> statusWord;
    std::int64_t startUtc;
    {
        // Copied under the lock because an abandoned thread may still add a failure.
        std::lock_guard<Thread_Lock> hold(s.lock);
        boardLines = s.lines;
        boardStatus = s.status;
        statusWord = s.statusWord;
        startUtc = s.startUtc;
    }
    r.samples = written.samples;
    r.seconds = s.started ? Seconds_Between(s.started, ended) : 0;

    // The file in the target's place, or left as it was.
    std::string finalName = where, sha256;
    std::vector<std::string> outputLines;
    bool commitFailed = false;
    if (kept) {
        if (written.samples > 0) {
            sha256 = out->Sha256();
            std::string problem = out->Commit(o.replace);
            if (!problem.empty()) {
                // The recording survives under its temporary name, and finalName switches to it so
                // that the messages and the metadata file follow.
                finalName = Utf8(out->Temporary_Name());
                outputLines.push_back(where + ": " + problem + "; the recording is in " +
                                      finalName);
                commitFailed = true;
            }
        } else {
            // With no samples both temporary files go, and a file that was to be replaced stays.
            out->Discard();
            metadata->Discard();
        }
    }

    r.lines = boardLines;
    // The first match wins: an output failure outranks a stop request, and a stop outranks a board
    // failure, whose lines are reported all the same.
    if (written.failure.kind == Write_Failure::closed) {
        r.ending = Ending::output_closed;
        r.status = kExitInterrupted;
    } else if (written.failure.kind != Write_Failure::none) {
        r.ending = Ending::write_failed;
        r.status = kExitOutput;
    } else if (abandoned) {
        r.ending = Ending::abandoned;
        r.status = kExitInterrupted;
    } else if (s.stops > 0) {
        r.ending = Ending::interrupted;
        r.status = kExitInterrupted;
    } else if (boardStatus != kExitOk) {
        r.ending = Ending::board_failed;
        r.status = boardStatus;
    }
    if (written.failure.kind != Write_Failure::none)
        r.lines.push_back(Write_Failure_Line(written.failure, finalName, written.samples));
    if (r.ending == Ending::abandoned)
        r.lines.push_back("board " + std::to_string(o.board) +
                          ": the call under way was abandoned; the board is stopped and closed "
                          "only if it returns before the program ends");
    else if (r.ending == Ending::interrupted)
        r.lines.push_back("board " + std::to_string(o.board) +
                          ": interrupted; sampling stopped and the board closed");
    if (written.headerStale)
        r.lines.push_back("the npy header on " + where + " counts " + std::to_string(expectedRows) +
                          " rows, but only " + std::to_string(written.samples / columns) +
                          " were written");
    // Added after the board's lines, so that the front line saved as the metadata message is still
    // the earlier problem.
    r.lines.insert(r.lines.end(), outputLines.begin(), outputLines.end());
    // Overrides the status chosen above, while the ending keeps its name.
    if (commitFailed) r.status = kExitOutput;

    // A csv keeps its last partial row and an npy array cannot: 10 samples in 4 columns make 3 csv
    // rows but 2 npy rows.
    std::int64_t rows = o.format == Format::csv   ? (written.samples + columns - 1) / columns
                        : o.format == Format::npy ? written.samples / columns
                                                  : written.samples;
    if (kept && written.samples > 0) {
        Recording_Facts f;
        f.toolVersion = ORVELO_VERSION_STRING;
        f.libraryPath = library.path;
        f.libraryVersion = library.version;
        f.libraryDescription = library.description;
        f.simulated = library.simulated;
        f.board = o.board;
        f.statusWordAtStart = statusWord;
        f.pattern = o.pattern;
        if (o.pattern) f.word = o.word, f.nibble = o.nibble;
        if (o.range) f.range = *o.range;
        f.start = o.start;
        f.block = o.block;
        f.samplesAsked = o.samples;
        f.durationMs = o.durationMs;
        f.file = finalName;
        f.format = Format_Name(o.format);
        f.columnNames = names;
        f.samples = written.samples;
        f.rows = rows;
        f.sha256 = sha256;
        f.startTime = Utc_Time(startUtc);
        f.endTime = Utc_Time(Now_Utc_Ms());
        f.ended = Ending_Name(r.ending);
        if (!r.lines.empty()) f.message = r.lines.front();
        std::string json = Metadata_Json(f), problem;
        // Cutting to zero removes the padding first. The metadata is committed after the recording
        // because its name depends on how that commit went.
        if (!metadata->Cut(0) || metadata->Write(json.data(), json.size()) != json.size())
            problem = metadata->Failure().kind == Write_Failure::disk_full
                          ? "the disk is full"
                          : metadata->Failure().text;
        else if (commitFailed)
            problem = metadata->Commit_As(Wide(finalName) + L".json");
        else
            problem = metadata->Commit(o.replace);
        // The recording stays even when its metadata cannot be written, and an earlier failure
        // status is not overwritten.
        if (!problem.empty()) {
            metadata->Discard();
            r.lines.push_back("cannot write " + finalName + ".json: " + problem);
            if (r.status == kExitOk) r.status = kExitOutput;
        }
    }
    // The extra line is the csv header: 1048575 rows still fit, one more brings the note.
    if (kept && o.format == Format::csv && rows + 1 > kSpreadsheetRows)
        r.lines.push_back("note: " + finalName + " has " + std::to_string(rows + 1) +
                          " lines, more than the " + std::to_string(kSpreadsheetRows) +
                          " rows a spreadsheet shows");
    r.lines.push_back(written.samples > 0 ? Summary_Line(written.samples, r.seconds, finalName)
                                          : Zero_Samples_Line(!kept, existed, where));
    return r;
}

} // namespace orvelo_tool
