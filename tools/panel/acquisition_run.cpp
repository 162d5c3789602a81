/*
 * Carries one acquisition through on the calling thread and gathers its outcome in a single
 * Acquisition_Result. Failures of the board and the file become lines and a status there; the
 * first status other than kExitOk stays, and the later set-up steps run only while there is none.
 * Samples go from the board into a block, past the tap hook, and then to a Block_Writer if there
 * is a file. The board is closed before the file is finished, renamed and described in its JSON.
 */
#include "acquisition_run.h"

#include "block_writer.h"
#include "results.h"

#include <orvelo.h>

#include <nlohmann/json.hpp>

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace orvelo_panel {

using namespace orvelo_tool;

namespace {

constexpr std::size_t kBlocksInFlight = 8;

// ISO 8601 in UTC with milliseconds. The fixed width of 24 characters makes such times sort
// correctly as plain text.
std::string Utc_Now() {
    SYSTEMTIME t;
    GetSystemTime(&t);
    char text[40];
    std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u.%03uZ", t.wYear, t.wMonth,
                  t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
    return text;
}

// As acquire opens its output: created, or an existing file cut to nothing.
std::FILE *Open_Output(const std::string &path) {
    // Binary mode keeps line ends as they are written. The handle is not inheritable, because a
    // child process holding it could block the later rename.
    int fd =
        _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
    if (fd < 0) return nullptr;
    std::FILE *out = nullptr;
    // Once _fdopen succeeds the stream owns the descriptor, and fclose closes both; until then it
    // has to be closed here.
    if (_filelengthi64(fd) == 0 || _chsize(fd, 0) == 0) out = _fdopen(fd, "wb");
    if (!out) {
        // _close may overwrite errno, which the caller turns into its message.
        int error = errno;
        _close(fd);
        errno = error;
    }
    return out;
}

std::string System_Message(DWORD error) {
    char text[256];
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             error, 0, text, sizeof text, nullptr);
    // The system's text ends in a period and a line break, which would split the line it is put
    // into: "Access is denied.\r\n" becomes "Access is denied". If nothing is left, the number
    // stands in.
    while (n && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == '.'))
        --n;
    return n ? std::string(text, n) : "error " + std::to_string(error);
}

} // namespace

Acquisition_Result Run_Acquisition(const Acquisition_Settings &o, const Acquisition_Hooks &hooks,
                                   const Library_Info &library) {
    Acquisition_Result r;
    // Adds a line for each failed call, but sets the status only if none is set yet, so the first
    // cause decides the exit status.
    auto failed = [&](const char *function, int result) {
        r.lines.push_back(Failure_Line(o.board, function, result));
        r.boardFailed = true;
        if (r.status == kExitOk) r.status = Exit_Status_For(function, result);
    };
    const std::string partial = o.output + ".part";
    const std::string startTime = Utc_Now();
    std::FILE *out = nullptr;
    if (!o.output.empty()) {
        out = Open_Output(partial);
        if (!out) {
            r.lines.push_back("orvelo: cannot open " + o.output +
                              " for writing: " + std::strerror(errno));
            r.status = kExitOutput;
            return r;
        }
        // Without a buffer in the stream, a write error shows at the write itself and not first at
        // fclose. This has to be set before anything is written.
        std::setvbuf(out, nullptr, _IONBF, 0);
    }

    short result = Orvelo_Device_Open(o.board);
    // These two decide the cleanup: a started board is stopped and closed, one that was only
    // opened is just closed, and one that did not open is left alone.
    bool opened = result == ORVELO_OPEN_OK, started = false;
    if (!opened) {
        r.lines.push_back(Failure_Line(o.board, "Orvelo_Device_Open", result));
        r.boardFailed = true;
        r.status = Exit_Status_For("Orvelo_Device_Open", result);
    }
    if (opened && o.pattern &&
        (result = Orvelo_Set_Pattern(o.board, static_cast<int>(o.pattern->size()),
                                     o.pattern->data(), o.word, o.nibble)) != ORVELO_OK)
        failed("Orvelo_Set_Pattern", result);
    if (r.status == kExitOk && o.range &&
        (result = Orvelo_Set_Range(o.board, *o.range)) != ORVELO_OK)
        failed("Orvelo_Set_Range", result);
    if (r.status == kExitOk) {
        result = Orvelo_Start_Adc(o.board, o.start[0], o.start[1], o.start[2], o.start[3]);
        if (result == ORVELO_OK)
            started = true;
        else
            failed("Orvelo_Start_Adc", result);
    }

    bool writeFailed = false;
    int writeError = 0;
    if (started) {
        std::optional<Block_Writer> writer;
        std::vector<int> own;
        // With a file, each block comes from the writer. Without one, this single buffer is filled
        // again at each fetch, so a tap must copy what it wants to keep.
        if (out)
            writer.emplace(out, Sample_Formatter(o.format, o.columns), kBlocksInFlight,
                           static_cast<std::size_t>(o.block));
        else
            own.resize(static_cast<std::size_t>(o.block));
        const ULONGLONG began = GetTickCount64();
        const std::int64_t limit = o.samples ? o.samples : INT64_MAX;
        while (r.fetched < limit) {
            // The reasons to end are looked at between fetches, so a stop or an elapsed duration
            // takes effect only once the fetch under way has returned. Only a stop counts as an
            // interruption.
            if (hooks.stop && *hooks.stop) {
                r.interrupted = true;
                break;
            }
            if (o.durationMs && GetTickCount64() - began >= static_cast<ULONGLONG>(o.durationMs))
                break;
            if (writer && writer->Failed()) break;
            if (hooks.betweenBlocks) hooks.betweenBlocks();
            // The last block is cut to what is still wanted: 100000 samples in blocks of 65536 are
            // fetched as 65536 and then 34464. The minimum is taken in 64 bits, so the cast to int
            // cannot lose anything.
            int count = static_cast<int>(std::min<std::int64_t>(o.block, limit - r.fetched));
            int *block = writer ? writer->Take() : own.data();
            result = Orvelo_Get_Datas(o.board, count, block);
            if (result != ORVELO_OK) {
                // A block that was taken goes back either through Submit or, as here without valid
                // samples, through Discard.
                if (writer) writer->Discard(block);
                failed("Orvelo_Get_Datas", result);
                break;
            }
            // The tap comes before Submit, which hands the block over to the writer. r.fetched is
            // not yet raised, so the tap gets the position of the block's first sample: 0, then
            // 65536.
            if (hooks.tap) hooks.tap(block, static_cast<std::size_t>(count), r.fetched);
            if (writer) writer->Submit(block, static_cast<std::size_t>(count));
            r.fetched += count;
            if (hooks.progress) hooks.progress(r.fetched);
        }
        result = Orvelo_Stop_Adc(o.board);
        // After a failed fetch the stop's result tells nothing new.
        if (result != ORVELO_OK && r.status == kExitOk) failed("Orvelo_Stop_Adc", result);
        Orvelo_Device_Close(o.board);
        if (writer) {
            // Finish must come before the fclose below, as the writer still uses the stream until
            // then.
            writeFailed = !writer->Finish();
            writeError = writer->Error();
        }
    } else if (opened) {
        Orvelo_Device_Close(o.board);
    }
    if (!out) {
        if (r.interrupted && r.status == kExitOk) r.status = kExitInterrupted;
        return r;
    }
    // The stream is closed in any case, but an earlier write error is kept as the cause.
    if (std::fclose(out) != 0 && !writeFailed) {
        writeFailed = true;
        writeError = errno;
    }
    if (writeFailed) {
        r.lines.push_back("orvelo: writing to " + o.output + " failed after at most " +
                          std::to_string(r.fetched) + " samples: " + std::strerror(writeError));
        if (r.status == kExitOk) r.status = kExitOutput;
    }
    // Has to follow fclose, since Windows does not rename a file that is still open this way.
    if (!MoveFileExA(partial.c_str(), o.output.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        r.lines.push_back("orvelo: cannot rename " + partial + " to " + o.output + ": " +
                          System_Message(GetLastError()));
        if (r.status == kExitOk) r.status = kExitOutput;
    }
    if (r.interrupted && r.status == kExitOk) {
        r.lines.push_back("board " + std::to_string(o.board) + ": interrupted after " +
                          std::to_string(r.fetched) + " samples; every one fetched is in " +
                          o.output);
        r.status = kExitInterrupted;
    }

    nlohmann::json meta;
    meta["orvelo_recording"] = 1;
    meta["tool_version"] = ORVELO_VERSION_STRING;
    meta["library"] = {{"path", library.path},
                       {"version", library.version},
                       {"description", library.description},
                       {"simulated", library.simulated}};
    meta["board"] = o.board;
    // What was not set on the board is written as null, which keeps it apart from a real value
    // such as nibble 0.
    meta["pattern"] = o.pattern ? nlohmann::json(*o.pattern) : nlohmann::json();
    meta["word"] = o.pattern ? nlohmann::json(o.word) : nlohmann::json();
    meta["nibble"] = o.pattern ? nlohmann::json(o.nibble) : nlohmann::json();
    meta["range"] = o.range ? nlohmann::json(*o.range) : nlohmann::json();
    meta["start"] = o.start;
    meta["block"] = o.block;
    meta["samples_asked"] = o.samples;
    meta["duration_ms"] = o.durationMs;
    auto slash = o.output.find_last_of("\\/");
    meta["file"] = slash == std::string::npos ? o.output : o.output.substr(slash + 1);
    meta["format"] = o.formatName;
    meta["columns"] = o.columns;
    meta["samples"] = r.fetched;
    // Rounded up, since the last CSV row may be partly filled: 10 samples in 4 columns give (10 +
    // 3) / 4 = 3 rows. Other formats count one row per sample.
    meta["rows"] = o.format == Format::csv ? (r.fetched + o.columns - 1) / o.columns : r.fetched;
    meta["start_time"] = startTime;
    meta["end_time"] = Utc_Now();
    // If both the board and the output failed, the board is named.
    meta["ended"] = r.status == kExitOk            ? "done"
                    : r.status == kExitInterrupted ? "interrupted"
                    : r.boardFailed                ? "board failed"
                                                   : "output failed";
    meta["message"] = r.lines.empty() ? "" : r.lines.front();
    std::string text = meta.dump(2) + "\n";
    std::string metaPath = o.output + ".json";
    std::FILE *m = Open_Output(metaPath);
    if (!m || std::fwrite(text.data(), 1, text.size(), m) != text.size() || std::fclose(m) != 0) {
        // The metadata cannot record its own failure, so this reaches the caller through the
        // result alone.
        r.lines.push_back("orvelo: cannot write " + metaPath + ": " + std::strerror(errno));
        if (r.status == kExitOk) r.status = kExitOutput;
    }
    return r;
}

} // namespace orvelo_panel
