// The recording's side: its outputs made first, the board's thread waited
// for, then the file put in place and the metadata written.
#include "acquisition.h"

#include "acquisition_state.h"
#include "clock.h"
#include "console.h"
#include "library_info.h"
#include "metadata.h"
#include "output_file.h"

#include <orvelo.h>

#include <algorithm>
#include <thread>

namespace orvelo_tool {

namespace {

// Blocks formatted and written while the next ones are fetched.
constexpr std::size_t kBlocksInFlight = 8;
// The most rows a spreadsheet shows.
constexpr std::int64_t kSpreadsheetRows = 1048576;
// Bytes set aside for the metadata file at the start: more than it takes
// with the longest paths.
constexpr std::size_t kMetadataRoom = 16384;

// The writer's end when the samples are only looked at (a live view).
class Discarding_Sink : public Byte_Sink {
  public:
    // Claiming every byte as written keeps Block_Writer out of its retry and failure path, so the
    // samples are still counted in a live view.
    std::size_t Write(const char *, std::size_t size) override { return size; }
    Write_Failure Failure() const override { return {}; }
    std::optional<std::uint64_t> Size() override { return std::nullopt; }
    bool Cut(std::uint64_t) override { return false; }
    bool Overwrite_Start(const char *, std::size_t) override { return false; }
};

// Run passes `!out.kept` as `toStdout`, so a live view gets the short line too; `existed` tells
// whether the target was there before the recording.
std::string Zero_Samples_Line(bool toStdout, bool existed, const std::string &where) {
    if (toStdout) return "no samples recorded";
    return "no samples recorded; " + where + (existed ? " is as it was" : " was not created");
}

// The files of one recording: the samples (or standard output, or nothing)
// and, for a file, its metadata.
struct Outputs {
    bool toStdout = false, kept = false, existed = false;
    std::string where; // the output as the lines name it
    std::unique_ptr<Output_File> data, times, metadata;
};

// Makes the outputs; false with the refusal in `r` when they cannot be made.
// Nothing is called on a board for a recording that could not be kept.
bool Make_Outputs(const Acquisition_Settings &o, Outputs &out, Acquisition_Result &r) {
    out.toStdout = o.output == "-";
    out.kept = !o.output.empty() && !out.toStdout;
    out.where = out.toStdout ? "standard output" : out.kept ? o.output : "the live view";
    if (out.toStdout) {
        out.data = Output_File::Standard_Output();
        return true;
    }
    if (!out.kept) return true;
    const std::wstring target = Wide(o.output), metadataTarget = target + L".json",
                       timesTarget = Wide(Block_Times_Name(o.output));
    // All three targets are checked before any temporary file is created, so a refusal here leaves
    // nothing to delete.
    for (const std::wstring *t : {&target, &metadataTarget, &timesTarget}) {
        bool exists = false;
        std::string problem = Target_Problem(*t, o.replace, &exists);
        if (!problem.empty()) {
            r.ending = Ending::refused;
            r.status = exists ? kExitExists : kExitOutput;
            r.lines.push_back(Utf8(*t) + ": " + problem);
            return false;
        }
    }
    out.existed = GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES;
    std::string problem;
    out.data = Output_File::Beside(target, &problem);
    // The metadata file's room is taken first, so that a disk the samples
    // fill still has it.
    if (out.data) {
        // Each file is tried only if the one before it was made, so `problem` tells of the first
        // failure.
        out.times = Output_File::Beside(timesTarget, &problem);
        if (out.times) out.metadata = Output_File::Beside(metadataTarget, &problem);
        std::string room(kMetadataRoom, ' ');
        if (!out.metadata || out.metadata->Write(room.data(), room.size()) != room.size()) {
            // A short write of the room counts as a full disk. Whatever was made is discarded, and
            // the reset of `data` is what the check below reads as failure.
            if (out.metadata) problem = "the disk is full", out.metadata->Discard();
            if (out.times) out.times->Discard();
            out.data->Discard();
            out.data.reset();
        }
    }
    if (!out.data) {
        r.ending = Ending::refused;
        r.status = kExitOutput;
        r.lines.push_back("cannot create " + out.where + "'s temporary file beside it: " + problem);
        return false;
    }
    return true;
}

// Writes the metadata in its room and puts it beside the recording; the
// problem, or empty.
std::string Write_Metadata(Output_File &metadata, const Recording_Facts &facts, bool replace,
                           bool commitFailed) {
    std::string json = Metadata_Json(facts);
    // Cut(0) empties the file of the blanks Make_Outputs put there, so the JSON starts at the
    // first byte and no blanks trail it.
    if (!metadata.Cut(0) || metadata.Write(json.data(), json.size()) != json.size())
        return metadata.Failure().kind == Write_Failure::disk_full ? "the disk is full"
                                                                   : metadata.Failure().text;
    // The samples then sit under a temporary name, so the metadata takes that name plus .json
    // instead of the target's.
    if (commitFailed) return metadata.Commit_As(Wide(facts.file) + L".json");
    return metadata.Commit(replace);
}

// The files of a recording in the targets' places (or under their own
// names when that fails), or deleted when they hold no sample.
struct Committed {
    std::string name; // the samples' file as the lines name it
    std::string sha256, timesSha256;
    std::vector<std::string> lines;
    bool failed = false;
};

// Settles the samples and the block times but leaves the metadata open, since its text needs the
// names and checksums found here; Write_Metadata commits it later. With zero samples all three
// files are discarded and the target is left alone.
Committed Commit(Outputs &out, std::int64_t samples, bool replace) {
    Committed c;
    c.name = out.where;
    if (!out.kept) return c;
    if (samples == 0) {
        out.data->Discard();
        out.times->Discard();
        out.metadata->Discard();
        return c;
    }
    c.sha256 = out.data->Sha256();
    c.timesSha256 = out.times->Sha256();
    std::string problem = out.data->Commit(replace);
    if (!problem.empty()) {
        // From here on `name` is the temporary file's. The block times and the metadata are named
        // after it, so the three can still be told as one recording.
        c.name = Utf8(out.data->Temporary_Name());
        c.lines.push_back(out.where + ": " + problem + "; the recording is in " + c.name);
        c.failed = true;
    }
    // Beside the samples, under their name.
    problem = c.failed ? out.times->Commit_As(Wide(Block_Times_Name(c.name)))
                       : out.times->Commit(replace);
    // Only a line is added: `failed` speaks for the samples alone, so this leaves the exit status
    // as it was.
    if (!problem.empty())
        c.lines.push_back(Block_Times_Name(out.where) + ": " + problem +
                          "; the block times are in " + Utf8(out.times->Temporary_Name()));
    return c;
}

// What the metadata says of the settings and the library.
Recording_Facts Settings_Facts(const Acquisition_Settings &o, const Library_Info &library) {
    Recording_Facts f;
    f.toolVersion = ORVELO_VERSION_STRING;
    f.libraryPath = library.path;
    f.libraryVersion = library.version;
    f.libraryDescription = library.description;
    f.simulated = library.simulated;
    f.board = static_cast<int>(o.board);
    f.pattern = o.pattern;
    if (o.pattern) f.word = static_cast<int>(o.word), f.nibble = static_cast<int>(o.nibble);
    if (o.range) f.range = static_cast<int>(*o.range);
    if (o.start) {
        const auto &v = *o.start;
        f.start = std::array<int, 4>{static_cast<int>(v[0]), static_cast<int>(v[1]),
                                     static_cast<int>(v[2]), static_cast<int>(v[3])};
    }
    f.block = static_cast<int>(o.block);
    f.samplesAsked = o.samples;
    f.durationMs = o.durationMs;
    f.format = Format_Name(o.format);
    return f;
}

} // namespace

Acquisition::Acquisition(Acquisition_Settings settings)
    : shared_(std::make_shared<Shared>(std::move(settings))) {}

Acquisition::~Acquisition() = default;

void Acquisition::Set_Hooks(Hooks hooks) {
    // No lock is taken, so this must be done before Run starts the board's thread.
    shared_->hooks = std::move(hooks);
}

std::int64_t Acquisition::Board() const {
    return shared_->settings.board;
}

const std::string &Acquisition::Output() const {
    return shared_->settings.output;
}

std::int64_t Acquisition::Samples() const {
    return shared_->fetched;
}

double Acquisition::Seconds() const {
    std::int64_t started = shared_->started;
    return started ? Seconds_Between(started, Ticks()) : 0;
}

int Acquisition::Request_Stop(const std::string &userReason) {
    Shared &s = *shared_;
    {
        std::lock_guard<Thread_Lock> hold(s.lock);
        // Stored before the count is raised, so whoever sees the stop and then takes the lock
        // finds its reason; later stops do not replace it.
        if (s.stops == 0 && !userReason.empty()) s.stopReason = userReason;
    }
    if (++s.stops == 1) {
        if (!s.inCall) return kLongestCallSeconds;
        // Whole seconds, rounded down: a call 3.7 s old counts as 3 spent. The answer stays at 1
        // or more, because -1 means abandoned.
        int spent = static_cast<int>(Seconds_Between(s.callStarted, Ticks()));
        return std::max(1, kLongestCallSeconds - spent);
    }
    // Wakes Run's wait. It is a manual-reset event, so it stays set for a Run that has not reached
    // the wait yet.
    SetEvent(s.abandonEvent);
    return -1;
}

Acquisition_Result Acquisition::Run(const std::function<void()> &progress) {
    Shared &s = *shared_;
    const Acquisition_Settings &o = s.settings;
    Acquisition_Result r;
    Outputs out;
    if (!Make_Outputs(o, out, r)) return r;

    const Library_Info library = Answering_Library();
    const int columns = Has_Columns(o.format) ? static_cast<int>(o.columns) : 1;
    const std::vector<Column> columnsMade =
        Columns_For(columns, o.pattern ? *o.pattern : std::vector<int>());
    const std::vector<std::string> names = Column_Names(columnsMade);
    // Zero when no sample count is asked; otherwise whole rows only, so 10 samples in 4 columns
    // give 2. Block_Writer tries to rewrite the header at the end if the rows kept differ.
    const std::int64_t expectedRows =
        o.format == Format::npy && o.samples ? o.samples / columns : 0;
    Discarding_Sink nowhere;
    // The writer keeps references to `nowhere` and to the files in `out`, which are locals, while
    // it lives on in `s`. Finish must therefore join its threads before this method returns.
    s.writer = std::make_unique<Block_Writer>(
        out.data ? static_cast<Byte_Sink &>(*out.data) : nowhere,
        Sample_Formatter(o.format, names, expectedRows), kBlocksInFlight,
        static_cast<std::size_t>(o.block), out.times.get());

    // The board's thread, until it is done or a second stop abandons it.
    std::thread board(Board_Work, shared_);
    HANDLE events[] = {s.workDone, s.abandonEvent};
    while (WaitForMultipleObjects(2, events, FALSE, 200) == WAIT_TIMEOUT)
        if (progress) progress();
    // A second stop: a fetch that ends soon still stops and closes the board.
    bool abandoned = WaitForSingleObject(s.workDone, kAbandonGraceMs) != WAIT_OBJECT_0;
    {
        // Set under the lock and before Finish, so an abandoned board thread that comes back late
        // can tell that the writer takes no more blocks.
        std::lock_guard<Thread_Lock> hold(s.lock);
        s.closing = true;
    }
    if (abandoned)
        board.detach();
    else
        board.join();
    // Unless writing failed, blocks already submitted are still formatted and written before this
    // returns, so the counts in `written` are final.
    const Written written = s.writer->Finish();
    const std::int64_t ended = Ticks();

    Outcome_Facts facts;
    std::optional<int> statusWord;
    std::int64_t startUtcNs;
    {
        // A detached board thread may still add lines or change the status, so the facts are
        // copied in one go under the lock.
        std::lock_guard<Thread_Lock> hold(s.lock);
        facts.boardLines = s.lines;
        facts.boardStatus = s.status;
        facts.stopReason = s.stopReason;
        statusWord = s.statusWord;
        startUtcNs = s.startUtcNs;
    }
    r.samples = written.samples;
    r.seconds = s.started ? Seconds_Between(s.started, ended) : 0;
    facts.board = static_cast<int>(o.board);
    facts.writeFailure = written.failure;
    facts.abandoned = abandoned;
    facts.stops = s.stops;
    facts.endsByItself = Ends_By_Itself(o);
    // Judged by samples written, not fetched: with 1000 asked and 990 written after a failed
    // write, the count is not reached. A duration of 2000 ms is reached from 2.0 s on.
    facts.reached = (o.samples && written.samples >= o.samples) ||
                    (o.durationMs && r.seconds * 1000 >= static_cast<double>(o.durationMs));

    // Comes before the lines are put together, since they name the file the samples ended up in.
    const Committed files = Commit(out, written.samples, o.replace);
    const std::string &finalName = files.name;
    std::vector<std::string> outputLines = files.lines;
    const bool commitFailed = files.failed;
    Outcome outcome = Decide_Outcome(facts);
    r.ending = outcome.ending;
    r.status = outcome.status;
    r.lines = outcome.lines;
    // Goes right after the board's own lines: with two of them it is inserted at index 2.
    // Decide_Outcome must return at least that many lines, or the position lies past the end.
    if (written.failure.kind != Write_Failure::none)
        r.lines.insert(r.lines.begin() + static_cast<std::ptrdiff_t>(facts.boardLines.size()),
                       Write_Failure_Line(written.failure, finalName, written.samples));
    if (written.headerStale)
        r.lines.push_back("the npy header on " + out.where + " counts " +
                          std::to_string(expectedRows) + " rows, but only " +
                          std::to_string(written.samples / columns) + " were written");
    r.lines.insert(r.lines.end(), outputLines.begin(), outputLines.end());
    if (commitFailed) r.status = kExitOutput;

    // CSV rounds up, because a short last row is still a line: 10 samples in 4 columns make 3
    // rows. For npy, Block_Writer has already dropped a short last row, so the division is exact.
    std::int64_t rows = o.format == Format::csv   ? (written.samples + columns - 1) / columns
                        : o.format == Format::npy ? written.samples / columns
                                                  : written.samples;
    if (out.kept && written.samples > 0) {
        Recording_Facts f = Settings_Facts(o, library);
        f.statusWordAtStart = statusWord;
        f.file = finalName;
        f.columns = columnsMade;
        f.samples = written.samples;
        f.rows = rows;
        f.sha256 = files.sha256;
        f.blockTimesFile = Block_Times_Name(finalName);
        f.blockTimesSha256 = files.timesSha256;
        f.blocks = written.times.Blocks();
        f.deliveredRateHz = written.times.Delivered_Rate_Hz(written.samples);
        f.largestGapS = written.times.Largest_Gap_S();
        f.startTime = startUtcNs ? Utc_Time(startUtcNs / 1000000) : "";
        f.endTime = Utc_Time(Utc_Now_Ns() / 1000000);
        f.ended = Ending_Name(r.ending);
        // Taken before the summary and the later notes are added, so a recording with nothing to
        // report has no message.
        if (!r.lines.empty()) f.message = r.lines.front();
        std::string problem = Write_Metadata(*out.metadata, f, o.replace, commitFailed);
        r.file = finalName;
        r.sha256 = files.sha256;
        r.startTime = f.startTime;
        if (problem.empty()) {
            r.metadataFile = finalName + ".json";
        } else {
            // The samples are kept without metadata. The status changes only from kExitOk, so an
            // earlier failure keeps its own code.
            out.metadata->Discard();
            r.lines.push_back("cannot write " + finalName + ".json: " + problem);
            if (r.status == kExitOk) r.status = kExitOutput;
        }
    }
    // The extra 1 is the line above the data rows: 1048575 rows just fit, 1048576 get the note.
    if (out.kept && o.format == Format::csv && rows + 1 > kSpreadsheetRows)
        r.lines.push_back("note: " + finalName + " has " + std::to_string(rows + 1) +
                          " lines, more than the " + std::to_string(kSpreadsheetRows) +
                          " rows a spreadsheet shows");
    r.lines.push_back(written.samples > 0 ? Summary_Line(written.samples, r.seconds, finalName)
                                          : Zero_Samples_Line(!out.kept, out.existed, out.where));
    return r;
}

} // namespace orvelo_tool
