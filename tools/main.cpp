// orvelo: finds, tries and records ORVELO boards through ORVELO.dll, the real
// one or the simulated one, whichever lies beside it.
#include "arguments.h"
#include "block_writer.h"
#include "commands/panel.h"
#include "library_info.h"
#include "results.h"
#include "sample_format.h"

#include <orvelo.h>

#include <CLI/CLI.hpp>

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace orvelo_tool;

constexpr std::int64_t kNoLimit = std::numeric_limits<std::int64_t>::max();
constexpr int kMaxBlock = 65536;
constexpr std::size_t kBlocksInFlight = 8;

// The valid values of every number the tool passes on; tested before any call.
constexpr Valid_Values kBoard{"BOARD", 0, 15, "Orvelo_Device_Open"};
constexpr Valid_Values kChannel{"CHANNEL", 0, 7, "Orvelo_Single_Sample"};
constexpr Valid_Values kRange{"--range", 0, 3, "Orvelo_Set_Range"};
constexpr Valid_Values kPortValue{"VALUE", 0, 255, "Orvelo_Pio_Write"};
constexpr Valid_Values kPatternLength{"--pattern's number of entries", 1, 8, "Orvelo_Set_Pattern"};
constexpr Valid_Values kPatternEntry{"--pattern entry", std::numeric_limits<int>::min(),
                                     std::numeric_limits<int>::max(), "Orvelo_Set_Pattern"};
constexpr Valid_Values kWord{"--word", 1, 65536, "Orvelo_Set_Pattern"};
constexpr Valid_Values kNibble{"--nibble", 0, 8, "Orvelo_Set_Pattern"};
constexpr Valid_Values kStartValue{"--start value", 1, 65536, "Orvelo_Start_Adc"};
constexpr Valid_Values kStartMode{"--start MODE", 0, 2, "Orvelo_Start_Adc"};
constexpr Valid_Values kBlock{"--block", 1, kMaxBlock, "Orvelo_Get_Datas"};
constexpr Valid_Values kSamples{"--samples", 1, kNoLimit, nullptr};
constexpr Valid_Values kColumns{"--columns", 1, kMaxBlock, nullptr};
constexpr Valid_Values kCount{"--count", 1, kNoLimit, nullptr};
constexpr Valid_Values kInterval{"--interval", 0, 86400000, nullptr};

// Set by the console control handler; the work loops look at it between calls.
std::atomic<bool> stopRequested{false};
// Signalled once the boards are closed and the output is complete.
HANDLE cleanedUp = nullptr;

BOOL WINAPI On_Console_Event(DWORD event) {
    stopRequested = true;
    // After a closed console, logoff or shutdown Windows ends the process as
    // soon as the handler returns: hold it until the board is closed.
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
        WaitForSingleObject(cleanedUp, 4500);
    return TRUE;
}

// A bad command line: the message, the usage of the command, its own status.
struct Usage_Error {
    std::string message;
};

std::int64_t Number(const std::string &text, const Valid_Values &valid) {
    auto value = Parse_Number(text);
    if (!value) throw Usage_Error{std::string(valid.name) + " '" + text + "' is not a number"};
    std::string problem = Check(valid, *value);
    if (!problem.empty()) throw Usage_Error{problem};
    return *value;
}

std::vector<int> Numbers(const char *list, const std::string &text, const Valid_Values &length,
                         const Valid_Values &each) {
    auto values = Parse_Number_List(text);
    if (!values) throw Usage_Error{std::string(list) + " '" + text + "' is not a list of numbers"};
    std::string problem = Check(length, static_cast<std::int64_t>(values->size()));
    if (!problem.empty()) throw Usage_Error{problem};
    std::vector<int> checked;
    for (std::int64_t v : *values) {
        problem = Check(each, v);
        if (!problem.empty()) throw Usage_Error{problem};
        checked.push_back(static_cast<int>(v));
    }
    return checked;
}

// Prints the line of a failed call; returns its exit status.
int Failed(int board, const char *function, int result) {
    std::fprintf(stderr, "%s\n", Failure_Line(board, function, result).c_str());
    return Exit_Status_For(function, result);
}

int Open(short board) {
    short result = Orvelo_Device_Open(board);
    return result == ORVELO_OPEN_OK ? kExitOk : Failed(board, "Orvelo_Device_Open", result);
}

// --- list ---------------------------------------------------------------------

int Command_List() {
    short results[16];
    int opened = 0, status = kExitOk;
    for (short board = 0; board < 16; ++board) {
        results[board] = Orvelo_Device_Open(board);
        if (results[board] != ORVELO_OPEN_OK) continue;
        ++opened;
        int word = 0;
        short result = Orvelo_Get_Status(board, &word);
        if (result == ORVELO_OK)
            std::printf("board %d: status word 0x%04X\n", board, static_cast<unsigned>(word));
        else if (status == kExitOk)
            status = Failed(board, "Orvelo_Get_Status", result);
        else
            Failed(board, "Orvelo_Get_Status", result);
        Orvelo_Device_Close(board);
    }
    std::fflush(stdout);
    // Boards that were found but failed, named one by one: the others are
    // simply not there.
    for (short board = 0; board < 16; ++board) {
        short result = results[board];
        if (result == ORVELO_OPEN_OK || result == ORVELO_OPEN_NOT_FOUND) continue;
        if (!opened && std::all_of(results, results + 16, [&](short r) { return r == result; })) {
            // One cause for all: the driver, or too many boards.
            std::fprintf(stderr, "boards 0-15: Orvelo_Device_Open gave %d: %s\n", result,
                         Open_Meaning(result));
            return Exit_Status_For("Orvelo_Device_Open", result);
        }
        int failed = Failed(board, "Orvelo_Device_Open", result);
        if (status == kExitOk) status = failed;
    }
    if (!opened && status == kExitOk) {
        std::fprintf(stderr,
                     "boards 0-15: Orvelo_Device_Open gave %d: no board of the model is attached, "
                     "or none reports a board ID 0-15\n",
                     ORVELO_OPEN_NOT_FOUND);
        return Exit_Status_For("Orvelo_Device_Open", ORVELO_OPEN_NOT_FOUND);
    }
    return status;
}

// --- info ---------------------------------------------------------------------

int Command_Info(short board) {
    Library_Info library = Answering_Library();
    std::printf("library:     %s\n", library.path.c_str());
    std::printf("version:     %s\n", library.version.empty() ? "(none)" : library.version.c_str());
    std::printf("description: %s\n",
                library.description.empty() ? "(none)" : library.description.c_str());
    std::printf("boards:      %s\n", library.simulated
                                         ? "simulated (for development; never ship this DLL)"
                                         : "real (through the WinDriver kernel driver)");
    std::fflush(stdout);
    if (int status = Open(board)) return status;
    int status = kExitOk, word = 0;
    unsigned char port = 0;
    short result = Orvelo_Get_Status(board, &word);
    if (result != ORVELO_OK) {
        status = Failed(board, "Orvelo_Get_Status", result);
    } else if ((result = Orvelo_Pio_Read(board, &port)) != ORVELO_OK) {
        status = Failed(board, "Orvelo_Pio_Read", result);
    } else {
        std::printf("board:       %d\n", board);
        std::printf("status word: 0x%04X\n", static_cast<unsigned>(word));
        std::printf("port:        0x%02X\n", port);
    }
    Orvelo_Device_Close(board);
    return status;
}

// --- sample -------------------------------------------------------------------

struct Sample_Options {
    short board;
    int channel;
    std::optional<unsigned char> range;
    std::int64_t count;
    int intervalMs;
};

// Sleeps `ms` milliseconds or until a stop is asked for; false when stopped.
bool Pause(int ms) {
    for (auto end = GetTickCount64() + ms; GetTickCount64() < end;) {
        if (stopRequested) return false;
        Sleep(static_cast<DWORD>(std::min<ULONGLONG>(20, end - GetTickCount64())));
    }
    return !stopRequested;
}

int Command_Sample(const Sample_Options &o) {
    if (int status = Open(o.board)) return status;
    int status = kExitOk;
    short result;
    if (o.range && (result = Orvelo_Set_Range(o.board, *o.range)) != ORVELO_OK)
        status = Failed(o.board, "Orvelo_Set_Range", result);
    for (std::int64_t i = 0; status == kExitOk && i < o.count; ++i) {
        if (i > 0 && !Pause(o.intervalMs)) {
            std::fprintf(stderr, "board %d: interrupted after %" PRId64 " of %" PRId64 " samples\n",
                         o.board, i, o.count);
            status = kExitInterrupted;
            break;
        }
        int value = 0;
        if ((result = Orvelo_Single_Sample(o.board, o.channel, &value)) != ORVELO_OK) {
            status = Failed(o.board, "Orvelo_Single_Sample", result);
            break;
        }
        std::printf("%d\n", value);
        std::fflush(stdout);
    }
    Orvelo_Device_Close(o.board);
    return status;
}

// --- port ---------------------------------------------------------------------

int Command_Port(short board, std::optional<unsigned char> value) {
    if (int status = Open(board)) return status;
    int status = kExitOk;
    unsigned char port = 0;
    short result;
    if (value && (result = Orvelo_Pio_Write(board, *value)) != ORVELO_OK) {
        status = Failed(board, "Orvelo_Pio_Write", result);
    } else if ((result = Orvelo_Pio_Read(board, &port)) != ORVELO_OK) {
        status = Failed(board, "Orvelo_Pio_Read", result);
    } else {
        char bits[9] = {};
        for (int b = 0; b < 8; ++b)
            bits[b] = port & (0x80 >> b) ? '1' : '0';
        std::printf("port 0x%02X = %u = 0b%s\n", port, port, bits);
    }
    Orvelo_Device_Close(board);
    return status;
}

// --- acquire ------------------------------------------------------------------

struct Acquire_Options {
    short board;
    std::optional<std::vector<int>> pattern;
    int word = 1, nibble = 0;
    std::optional<unsigned char> range;
    int start[4];
    std::int64_t samples;
    int block = kMaxBlock;
    std::string output; // empty: standard output
    Format format = Format::csv;
    int columns = 1;
};

std::string Duration(double seconds) {
    auto s = static_cast<long long>(seconds + 0.5);
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
    return text;
}

// One line on the console, rewritten in place; nothing when standard error
// is redirected.
class Progress {
  public:
    explicit Progress(std::int64_t total) : total_(total) {
        DWORD mode;
        console_ = GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
    }

    void Update(std::int64_t fetched) {
        if (!console_) return;
        auto now = std::chrono::steady_clock::now();
        if (shown_ && now - last_ < std::chrono::milliseconds(200)) return;
        last_ = now;
        double elapsed = std::chrono::duration<double>(now - start_).count();
        double rate = elapsed > 0 ? fetched / elapsed : 0;
        std::string left = rate > 0 ? Duration((total_ - fetched) / rate) : "?";
        int width = std::fprintf(
            stderr, "\r%" PRId64 " of %" PRId64 " samples, %.3f MS/s, %s elapsed, %s left ",
            fetched, total_, rate / 1e6, Duration(elapsed).c_str(), left.c_str());
        width_ = std::max(width_, width);
        shown_ = true;
    }

    void Clear() {
        if (shown_) std::fprintf(stderr, "\r%*s\r", width_, "");
        shown_ = false;
    }

  private:
    std::int64_t total_;
    bool console_ = false, shown_ = false;
    int width_ = 0;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now(), last_;
};

// Opens `path` empty for writing; null with errno set when it cannot. A new
// file is only created, an existing one cut to nothing: Wine opens for
// create-always by truncating, even a file it has just made, and ext4 writes
// out the whole of a file truncated so when it is closed, which kept the
// process from ending by about 0.1 ms for every block written.
std::FILE *Open_Output(const std::string &path) {
    int fd = _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd < 0) return nullptr;
    std::FILE *out = nullptr;
    if (_filelengthi64(fd) == 0 || _chsize(fd, 0) == 0) out = _fdopen(fd, "wb");
    if (!out) {
        int error = errno;
        _close(fd);
        errno = error;
    }
    return out;
}

int Command_Acquire(const Acquire_Options &o) {
    const char *where = o.output.empty() ? "standard output" : o.output.c_str();
    std::FILE *out = stdout;
    if (!o.output.empty()) {
        out = Open_Output(o.output);
        if (!out) {
            std::fprintf(stderr, "orvelo: cannot open %s for writing: %s\n", where,
                         std::strerror(errno));
            return kExitOutput;
        }
    } else {
        _setmode(_fileno(stdout), _O_BINARY);
    }
    // The writer hands over whole blocks: no copy through a stdio buffer.
    std::setvbuf(out, nullptr, _IONBF, 0);

    int status = Open(o.board);
    short result;
    bool opened = status == kExitOk, started = false;
    if (status == kExitOk && o.pattern &&
        (result = Orvelo_Set_Pattern(o.board, static_cast<int>(o.pattern->size()),
                                     o.pattern->data(), o.word, o.nibble)) != ORVELO_OK)
        status = Failed(o.board, "Orvelo_Set_Pattern", result);
    if (status == kExitOk && o.range && (result = Orvelo_Set_Range(o.board, *o.range)) != ORVELO_OK)
        status = Failed(o.board, "Orvelo_Set_Range", result);
    if (status == kExitOk) {
        result = Orvelo_Start_Adc(o.board, o.start[0], o.start[1], o.start[2], o.start[3]);
        if (result == ORVELO_OK)
            started = true;
        else
            status = Failed(o.board, "Orvelo_Start_Adc", result);
    }

    std::int64_t fetched = 0;
    bool interrupted = false, writeFailed = false;
    int writeError = 0;
    if (started) {
        Block_Writer writer(out, Sample_Formatter(o.format, o.columns), kBlocksInFlight,
                            static_cast<std::size_t>(o.block));
        Progress progress(o.samples);
        while (fetched < o.samples) {
            if (stopRequested) {
                interrupted = true;
                break;
            }
            if (writer.Failed()) break;
            int count = static_cast<int>(std::min<std::int64_t>(o.block, o.samples - fetched));
            int *block = writer.Take();
            result = Orvelo_Get_Datas(o.board, count, block);
            if (result != ORVELO_OK) {
                writer.Discard(block);
                progress.Clear();
                status = Failed(o.board, "Orvelo_Get_Datas", result);
                break;
            }
            writer.Submit(block, static_cast<std::size_t>(count));
            fetched += count;
            progress.Update(fetched);
        }
        progress.Clear();
        result = Orvelo_Stop_Adc(o.board);
        // After a failed fetch the stop's result tells nothing new.
        if (result != ORVELO_OK && status == kExitOk)
            status = Failed(o.board, "Orvelo_Stop_Adc", result);
        Orvelo_Device_Close(o.board);
        writeFailed = !writer.Finish();
        writeError = writer.Error();
    } else if (opened) {
        Orvelo_Device_Close(o.board);
    }
    if (out != stdout && std::fclose(out) != 0 && !writeFailed) {
        writeFailed = true;
        writeError = errno;
    }
    if (writeFailed) {
        std::fprintf(stderr, "orvelo: writing to %s failed after at most %" PRId64 " samples: %s\n",
                     where, fetched, std::strerror(writeError));
        if (status == kExitOk) status = kExitOutput;
    }
    if (interrupted && status == kExitOk) {
        std::fprintf(stderr,
                     "board %d: interrupted after %" PRId64 " of %" PRId64
                     " samples; every one fetched is in %s\n",
                     o.board, fetched, o.samples, where);
        status = kExitInterrupted;
    }
    return status;
}

// --- the command line -----------------------------------------------------------

constexpr char kExitStatuses[] =
    "Exit status: 0 done; 2 bad command line or a value outside the valid values (nothing is "
    "called); 3 the output could not be written; 4 interrupted; 10+R Orvelo_Device_Open gave R; "
    "20+R a board operation gave R.";

int Run(int argc, char **argv) {
    CLI::App app{"Finds, tries and records ORVELO boards through the ORVELO.dll beside it.",
                 "orvelo"};
    app.set_version_flag("--version", "orvelo " ORVELO_VERSION_STRING);
    app.footer(kExitStatuses);
    app.require_subcommand(1);

    std::string board, channel, value, pattern, word, nibble, range, start, samples, block, columns,
        count = "1", interval = "0", output, format = "csv";

    CLI::App *list =
        app.add_subcommand("list", "Every board ID 0-15 that opens, with its status word");

    CLI::App *info = app.add_subcommand(
        "info", "The status word and port of a board, and which ORVELO.dll answered");
    info->add_option("BOARD", board, "board ID, 0-15")->required()->type_name("");

    CLI::App *sample = app.add_subcommand("sample", "Single conversions of one channel");
    sample->add_option("BOARD", board, "board ID, 0-15")->required()->type_name("");
    sample->add_option("CHANNEL", channel, "channel, 0-7")->required()->type_name("");
    CLI::Option *sampleRange =
        sample->add_option("--range", range, "input range code 0-3, set first (Orvelo_Set_Range)")
            ->type_name("R");
    sample->add_option("--count", count, "conversions, one value a line (default 1)")
        ->type_name("N");
    sample->add_option("--interval", interval, "milliseconds between conversions (default 0)")
        ->type_name("MS");

    CLI::App *port = app.add_subcommand("port", "Read the digital port, or write it and read back");
    port->add_option("BOARD", board, "board ID, 0-15")->required()->type_name("");
    CLI::Option *portValue =
        port->add_option("VALUE", value, "byte to write first, 0-255 or 0x00-0xFF")->type_name("");

    CLI::App *acquire = app.add_subcommand(
        "acquire", "Start sampling, fetch samples in blocks into a file, stop and close");
    acquire->add_option("BOARD", board, "board ID, 0-15")->required()->type_name("");
    CLI::Option *acquirePattern = acquire
                                      ->add_option("--pattern", pattern,
                                                   "1-8 pattern entries for Orvelo_Set_Pattern "
                                                   "(their low 8 bits are sent); when absent "
                                                   "the board keeps its pattern")
                                      ->type_name("E,E,...");
    CLI::Option *acquireWord =
        acquire->add_option("--word", word, "Orvelo_Set_Pattern's word value, 1-65536 (default 1)")
            ->type_name("W");
    CLI::Option *acquireNibble =
        acquire
            ->add_option("--nibble", nibble, "Orvelo_Set_Pattern's nibble value, 0-8 (default 0)")
            ->type_name("K");
    CLI::Option *acquireRange =
        acquire->add_option("--range", range, "input range code 0-3 (Orvelo_Set_Range)")
            ->type_name("R");
    acquire
        ->add_option("--start", start,
                     "Orvelo_Start_Adc's four values, passed to the board's firmware as they are; "
                     "A-C 1-65536, MODE 0-2")
        ->required()
        ->type_name("A,B,C,MODE");
    acquire->add_option("--samples", samples, "samples in total")->required()->type_name("N");
    acquire->add_option("--block", block, "samples a fetch, 1-65536 (default 65536)")
        ->type_name("N");
    acquire->add_option("-o,--output", output, "the file to write (default: standard output)")
        ->type_name("FILE");
    acquire
        ->add_option("--format", format,
                     "csv (default; a header line, then --columns values a row), raw16 (16-bit "
                     "little-endian) or int32 (32-bit little-endian)")
        ->type_name("FORMAT")
        ->check(CLI::IsMember({"csv", "raw16", "int32"}));
    acquire->add_option("--columns", columns, "CSV values a row (default 1)")->type_name("N");

    CLI::App *panel = Add_Panel_Command(app);

    CLI::App *current = &app;
    try {
        try {
            app.parse(argc, argv);
        } catch (const CLI::ParseError &e) {
            if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) return app.exit(e);
            for (CLI::App *sub : app.get_subcommands())
                current = sub;
            if (current == &app && argc > 1 && argv[1][0] != '-')
                throw Usage_Error{std::string("'") + argv[1] +
                                  "' is not a command (list, info, sample, port, acquire)"};
            throw Usage_Error{e.what()};
        }
        current = app.get_subcommands().front();
        if (current == panel) return Run_Panel_Command(stopRequested);
        short id = current == list ? 0 : static_cast<short>(Number(board, kBoard));
        if (current == list) return Command_List();
        if (current == info) return Command_Info(id);
        if (current == sample) {
            Sample_Options o{id, static_cast<int>(Number(channel, kChannel)), std::nullopt,
                             Number(count, kCount), static_cast<int>(Number(interval, kInterval))};
            if (*sampleRange) o.range = static_cast<unsigned char>(Number(range, kRange));
            return Command_Sample(o);
        }
        if (current == port) {
            std::optional<unsigned char> byte;
            if (*portValue) byte = static_cast<unsigned char>(Number(value, kPortValue));
            return Command_Port(id, byte);
        }
        Acquire_Options o{};
        o.board = id;
        if (*acquirePattern)
            o.pattern = Numbers("--pattern", pattern, kPatternLength, kPatternEntry);
        if ((*acquireWord || *acquireNibble) && !o.pattern)
            throw Usage_Error{"--word and --nibble go with --pattern"};
        if (*acquireWord) o.word = static_cast<int>(Number(word, kWord));
        if (*acquireNibble) o.nibble = static_cast<int>(Number(nibble, kNibble));
        if (*acquireRange) o.range = static_cast<unsigned char>(Number(range, kRange));
        auto values = Parse_Number_List(start);
        if (!values || values->size() != 4)
            throw Usage_Error{"--start takes four numbers A,B,C,MODE, not '" + start + "'"};
        for (int i = 0; i < 4; ++i) {
            std::string problem = Check(i < 3 ? kStartValue : kStartMode, (*values)[i]);
            if (!problem.empty()) throw Usage_Error{problem};
            o.start[i] = static_cast<int>((*values)[i]);
        }
        o.samples = Number(samples, kSamples);
        if (!block.empty()) o.block = static_cast<int>(Number(block, kBlock));
        if (!columns.empty()) o.columns = static_cast<int>(Number(columns, kColumns));
        o.output = output;
        o.format = *Format_Named(format);
        return Command_Acquire(o);
    } catch (const Usage_Error &e) {
        std::fprintf(stderr, "orvelo: %s\n\n%s", e.message.c_str(), current->help().c_str());
        return kExitUsage;
    }
}

} // namespace

int main(int argc, char **argv) {
    cleanedUp = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(On_Console_Event, TRUE);
    int status = Run(argc, argv);
    std::fflush(stdout);
    SetEvent(cleanedUp);
    return status;
}
