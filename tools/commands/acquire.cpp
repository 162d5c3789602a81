// orvelo acquire BOARD ...: the command line of a recording; the recording
// itself is the Acquisition's.
#include "common.h"

#include "acquisition.h"
#include "console.h"
#include "results.h"

#include "rig.h"

#include <orvelo.h>

#include <algorithm>
#include <cstdio>
#include <limits>

namespace orvelo_tool {

namespace {

// The help's spans; the one check of the settings has the same table's.
constexpr int kMaxBlock = ORVELO_GET_DATAS_COUNT_MAX;
constexpr Valid_Values kWord{"--word", ORVELO_SET_PATTERN_WORD_VALUE_MIN,
                             ORVELO_SET_PATTERN_WORD_VALUE_MAX, "Orvelo_Set_Pattern"};
constexpr Valid_Values kNibble{"--nibble", ORVELO_SET_PATTERN_NIBBLE_VALUE_MIN,
                               ORVELO_SET_PATTERN_NIBBLE_VALUE_MAX, "Orvelo_Set_Pattern"};
constexpr Valid_Values kStartA{"--start A", ORVELO_START_ADC_VALUE_A_MIN,
                               ORVELO_START_ADC_VALUE_A_MAX, "Orvelo_Start_Adc"};
constexpr Valid_Values kMode{"--start MODE", ORVELO_START_ADC_MODE_MIN, ORVELO_START_ADC_MODE_MAX,
                             "Orvelo_Start_Adc"};
constexpr Valid_Values kBlock{"--block", 1, kMaxBlock, "Orvelo_Get_Datas"};

// What the command line takes as a number before the one check of the
// settings says whether the library takes it.
constexpr Valid_Values Any(const char *name) {
    // No value that fits 64 bits is out of this range, which leaves the library's limits to
    // Settings_Problem.
    return {name, std::numeric_limits<std::int64_t>::min(),
            std::numeric_limits<std::int64_t>::max(), nullptr};
}
constexpr Valid_Values kPatternLength{"--pattern's number of entries", 0,
                                      std::numeric_limits<std::int64_t>::max(), nullptr};
constexpr Valid_Values kPatternEntry{"--pattern entry", std::numeric_limits<int>::min(),
                                     std::numeric_limits<int>::max(), "Orvelo_Set_Pattern"};

// The context must be the Acquisition that Acquire_Command registers, and it must still exist when
// the stop comes. A result of 0 or more answers a first stop, with the seconds it may take; -1
// means a further stop, which gives up the fetch.
void On_Stop(int, void *context) {
    int seconds = static_cast<Acquisition *>(context)->Request_Stop();
    if (seconds >= 0)
        Say("stopping after the current fetch (up to " + std::to_string(seconds) +
            " s); Ctrl+C again abandons it");
    else
        Say("abandoning the fetch under way");
}

// "0s", "0.0m": a length of time, but none.
bool Is_Zero_Duration(const std::string &text) {
    // Parse_Duration refuses "0s" and "abc" alike; this picks out the zero so that the message can
    // say so. "0.0m" leaves "0.0", only zeros and one point, and is true. "1s" has another digit
    // and ".s" has no zero, so both are false.
    if (text.size() < 2 || std::string("smh").find(text.back()) == std::string::npos) return false;
    std::string number = text.substr(0, text.size() - 1);
    return number.find_first_not_of("0.") == std::string::npos &&
           number.find_first_of('0') != std::string::npos && number.find('.') == number.rfind('.');
}

// Rounds to the nearest second before splitting, so the fields carry: 59.6 becomes 60 and prints
// 1:00, and 3661.4 prints 1:01:01.
std::string Clock_Time(double seconds) {
    auto s = static_cast<long long>(seconds + 0.5);
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
    return text;
}

// A total of 0 means no sample count was set, so there is no time left to show and the line tells
// how to stop instead. With 3,000,000 of 12,000,000 samples after 3 seconds, the rate is 1,000,000
// a second: 1.000 MS/s, 0:03 elapsed, and the 9,000,000 to come give 0:09 left.
std::string Progress_Text(std::int64_t fetched, double elapsed, std::int64_t total, bool stopping) {
    double rate = elapsed > 0 ? static_cast<double>(fetched) / elapsed : 0;
    char text[160];
    if (total)
        std::snprintf(text, sizeof text, "%lld of %lld samples, %.3f MS/s, %s elapsed, %s left",
                      static_cast<long long>(fetched), static_cast<long long>(total), rate / 1e6,
                      Clock_Time(elapsed).c_str(),
                      rate > 0 ? Clock_Time(static_cast<double>(total - fetched) / rate).c_str()
                               : "?");
    else
        std::snprintf(text, sizeof text, "%lld samples, %.3f MS/s, %s elapsed%s",
                      static_cast<long long>(fetched), rate / 1e6, Clock_Time(elapsed).c_str(),
                      stopping ? "; stopping" : "; Ctrl+C stops");
    return text;
}

// The settings from the command line; a Usage_Error for anything wrong.
// The options a board may have of its own are lists of VALUE (every board)
// and B:VALUE (board B), the last of each kind counting.
struct Options {
    std::string board, samples, duration, block, output, format = "csv";
    std::vector<std::string> pattern, word, nibble, range, start, columns;
    bool continuous = false, force = false, allOrNothing = false;
};

// The value of a board's own option for `board`, or nothing.
std::optional<std::string> For_Board(const std::vector<std::string> &values, const char *name,
                                     std::int64_t board, const std::vector<std::int64_t> &boards) {
    // A value for the board itself beats one for every board, wherever it stands on the line: with
    // --range 1:3 --range 2, board 1 gets 3 and board 0 gets 2.
    std::optional<std::string> all, own;
    for (const std::string &value : values) {
        std::size_t colon = value.find(':');
        if (colon == std::string::npos) {
            all = value;
            continue;
        }
        auto named = Parse_Number(value.substr(0, colon));
        // Runs for each prefixed value, not just those of the board asked for, so a mistyped board
        // ends the command instead of leaving its value unused: 7:1 is refused when the run is
        // 0,1.
        if (!named || std::find(boards.begin(), boards.end(), *named) == boards.end())
            throw Usage_Error{std::string(name) + " " + value + ": '" + value.substr(0, colon) +
                              "' is not a board of this run"};
        if (*named == board) own = value.substr(colon + 1);
    }
    return own ? own : all;
}

Acquisition_Settings Settings_From(const Options &o, const CLI::App &app, std::int64_t board,
                                   const std::vector<std::int64_t> &boards) {
    auto given = [&](const char *name) { return app.get_option(name)->count() > 0; };
    auto own = [&](const std::vector<std::string> &values, const char *name) {
        return For_Board(values, name, board, boards);
    };
    Acquisition_Settings s;
    s.board = board;
    auto pattern = own(o.pattern, "--pattern"), word = own(o.word, "--word"),
         nibble = own(o.nibble, "--nibble"), range = own(o.range, "--range"),
         start = own(o.start, "--start"), columns = own(o.columns, "--columns");
    if (pattern) s.pattern = Numbers(*pattern, kPatternLength, kPatternEntry);
    // Both are values of Orvelo_Set_Pattern, so they mean nothing without a pattern. The test is
    // made for each board: --pattern 0:1,2 --word 3 fails for board 1, which gets the word but no
    // pattern.
    if ((word || nibble) && !s.pattern) throw Usage_Error{"--word and --nibble go with --pattern"};
    if (word) s.word = Number(*word, Any("--word"));
    if (nibble) s.nibble = Number(*nibble, Any("--nibble"));
    if (range) s.range = Number(*range, Any("--range"));
    // The parser's own required check is met by any --start, even one for board 0 alone, which
    // leaves the other boards of the run without values.
    if (!start) throw Usage_Error{"--start is required for board " + std::to_string(board)};
    auto values = Parse_Number_List(*start);
    if (!values || values->size() != 4)
        throw Usage_Error{"--start takes four numbers A,B,C,MODE, not '" + *start + "'"};
    s.start = std::array<std::int64_t, 4>{(*values)[0], (*values)[1], (*values)[2], (*values)[3]};

    bool samplesGiven = given("--samples"), durationGiven = given("--duration");
    if (samplesGiven) s.samples = Number(o.samples, Any("--samples"));
    if (durationGiven) {
        auto ms = Parse_Duration(o.duration);
        // An empty result covers both zero and unreadable text, so zero is tested first to get its
        // own message.
        if (!ms && Is_Zero_Duration(o.duration))
            throw Usage_Error{"--duration " + o.duration + " must be more than 0"};
        if (!ms)
            throw Usage_Error{"--duration '" + o.duration +
                              "' is not a length of time such as 90s, 10m or 1.5h"};
        s.durationMs = *ms;
    }
    // --samples 0 is let through, as it too means until stopped; any other count, or a duration,
    // contradicts --continuous.
    if (o.continuous && ((samplesGiven && s.samples) || durationGiven))
        throw Usage_Error{"--continuous records until stopped: not with --samples N or --duration"};
    // --samples 0 counts as an answer, since the option was given. Leaving out all three is
    // refused, so an endless recording has to be asked for.
    if (!samplesGiven && !durationGiven && !o.continuous)
        throw Usage_Error{"say how much to record: --samples N, --duration TIME or --continuous"};

    if (!Format_Named(o.format))
        throw Usage_Error{"--format " + o.format + " is not one of csv, raw16, int32, npy"};
    s.format = *Format_Named(o.format);
    if (columns) {
        if (!Has_Columns(s.format))
            throw Usage_Error{std::string("--columns does nothing for --format ") + o.format +
                              ", which is one sample after another"};
        s.columns = Number(*columns, Any("--columns"));
    } else {
        // With pattern 0,1,2,3 a csv row gets 4 columns; a format without columns, or a board that
        // keeps its pattern, gets 1.
        s.columns =
            s.pattern && Has_Columns(s.format) ? static_cast<std::int64_t>(s.pattern->size()) : 1;
    }
    // Comes after the format and the columns because the default block depends on both.
    s.block =
        given("--block") ? Number(o.block, Any("--block")) : Default_Block(s.format, s.columns);

    // The settings take an empty name as no output at all, so an empty argument, as from an unset
    // shell variable, would otherwise record without keeping the samples.
    if (given("--output") && o.output.empty())
        throw Usage_Error{"--output is empty: give a file name, or - for standard output"};
    s.output = given("--output") ? o.output : "-";
    s.replace = o.force;
    std::string problem = Settings_Problem(s);
    if (!problem.empty()) throw Usage_Error{problem};
    return s;
}

// Boards named on the command line: "3", "0,1,5", or every ID for "all"
// (the ones that open are found later). A Usage_Error for anything else.
std::vector<std::int64_t> Boards_Named(const std::string &text) {
    std::vector<std::int64_t> boards;
    if (text == "all") {
        // Every ID gets settings of its own before any board is tried, so with "all" the options
        // must be complete even for IDs that turn out not to open.
        for (int b = ORVELO_BOARD_ID_MIN; b <= ORVELO_BOARD_ID_MAX; ++b)
            boards.push_back(b);
        return boards;
    }
    if (text.find(',') == std::string::npos) return {Number(text, Any("BOARD"))};
    auto list = Parse_Number_List(text);
    if (!list)
        throw Usage_Error{"BOARD '" + text + "' is not a board ID, a list such as 0,1,5 or all"};
    for (std::int64_t b : *list) {
        // Compared as numbers, so 1,0x1 is a duplicate too. A board named twice would get two
        // recordings with the same output name.
        if (std::find(boards.begin(), boards.end(), b) != boards.end())
            throw Usage_Error{"BOARD " + text + " names board " + std::to_string(b) + " twice"};
        boards.push_back(b);
    }
    return boards;
}

// Every board's settings, each checked.
std::vector<Acquisition_Settings> All_Settings(const Options &o, const CLI::App &app,
                                               const std::vector<std::int64_t> &boards, bool rig) {
    std::vector<Acquisition_Settings> all;
    // Several recordings cannot share one stream, and a missing name would become standard output
    // in Settings_From, so both are refused up front.
    if (rig && (o.output.empty() || o.output == "-"))
        throw Usage_Error{"several boards record to files: give -o FILE (run-b0.csv, ... and "
                          "run.json for -o run.csv)"};
    for (std::int64_t board : boards) {
        Acquisition_Settings s = Settings_From(o, app, board, boards);
        if (rig) s.output = Board_File_Name(s.output, static_cast<int>(board));
        // The name has changed since Settings_From made its check, so the settings are checked
        // again as they will be used.
        std::string problem = Settings_Problem(s);
        if (!problem.empty()) throw Usage_Error{problem};
        all.push_back(s);
    }
    if (!rig && o.allOrNothing) throw Usage_Error{"--all-or-nothing goes with several boards"};
    return all;
}

void On_Rig_Stop(int, void *context) {
    int seconds = static_cast<Rig *>(context)->Request_Stop();
    if (seconds >= 0)
        Say("stopping every board after its current fetch (up to " + std::to_string(seconds) +
            " s); Ctrl+C again abandons them");
    else
        Say("abandoning the fetches under way");
}

int Record_Rig(std::vector<Acquisition_Settings> settings, const Options &o) {
    // Stays 0 when no sample count was given, which Progress_Text takes as no total. Otherwise the
    // count applies to each board: three boards at 1,000,000 samples make 3,000,000.
    std::int64_t total = 0;
    // The settings are moved into the Rig below, and the IDs are still needed afterwards for the
    // messages.
    std::vector<std::int64_t> ids;
    for (const auto &s : settings)
        total += s.samples, ids.push_back(s.board);
    Rig rig(std::move(settings), Run_File_Name(o.output), o.force, o.allOrNothing);
    Set_Stop_Action(On_Rig_Stop, &rig);
    bool console = Progress_Shown_On_Console();
    Rig_Result result = rig.Run([&] {
        if (console)
            Show_Progress(Progress_Text(rig.Samples(), rig.Seconds(), total, Stop_Requested()));
    });
    Clear_Progress();
    // Each board's lines, each naming its board.
    for (std::size_t i = 0; i < result.boards.size(); ++i) {
        // Relies on the results being in the order of the settings. A line that already starts
        // with the prefix is printed as it is, which avoids naming the board twice.
        std::string board = "board " + std::to_string(ids[i]) + ": ";
        for (const std::string &line : result.boards[i].lines)
            Say(line.compare(0, board.size(), board) == 0 ? line : board + line);
    }
    for (const std::string &line : result.lines)
        Say(line);
    // The Rig is destroyed on return, and a later Ctrl+C must not reach it through the old
    // pointer.
    Set_Stop_Action(nullptr, nullptr);
    return result.status;
}

} // namespace

// Works in an order that settles usage errors before a board is touched: parse the options, build
// and check the settings of every board, look for the boards that open if "all" was given, then
// record. The exit status after that is the recording's own.
int Acquire_Command(const Args &args) {
    CLI::App app{"Start sampling, fetch samples in blocks into a file, stop and close",
                 "orvelo acquire"};
    Add_Footer(app);
    Options o;
    app.add_option("BOARD", o.board,
                   "board ID " + Span(kBoard) +
                       "; several, as 0,1,5, or all (every board that opens) record together, "
                       "each to FILE with -bB before its extension")
        ->required()
        ->type_name("");
    // A board's own value: B:VALUE, as --pattern 1:0,1,2,3.
    auto own = [&](const char *name, std::vector<std::string> &values, const std::string &help,
                   const char *type) {
        // Each use takes one value and all uses are kept, so For_Board sees --range 2 --range 1:3
        // as two entries. A list such as 1:0,1,2,3 remains one string, since no delimiter is set.
        return app.add_option(name, values, help + "; B:" + type + " for board B alone")
            ->expected(1)
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
            ->type_name(type);
    };
    own("--pattern", o.pattern,
        "1-8 pattern entries for Orvelo_Set_Pattern (their low 8 bits are sent); when "
        "absent the board keeps its pattern",
        "E,E,...");
    own("--word", o.word, "Orvelo_Set_Pattern's word value, " + Span(kWord) + " (default 1)", "W");
    own("--nibble", o.nibble,
        "Orvelo_Set_Pattern's nibble value, " + Span(kNibble) + " (default 0)", "K");
    own("--range", o.range, "input range code " + Span(kRange) + " (Orvelo_Set_Range)", "R");
    own("--start", o.start,
        "Orvelo_Start_Adc's four values, passed to the board's firmware as they are; A-C " +
            Span(kStartA) + ", MODE " + Span(kMode),
        "A,B,C,MODE")
        ->required();
    app.add_option("--samples", o.samples, "samples in total (a board); 0 records until stopped")
        ->type_name("N");
    app.add_flag("--continuous", o.continuous, "record until stopped (Ctrl+C)");
    app.add_option("--duration", o.duration,
                   "record for this long: a number and s, m or h (10m); the last fetch ends it")
        ->type_name("TIME");
    app.add_option("--block", o.block,
                   "samples a fetch, " + Span(kBlock) + " (default " + std::to_string(kMaxBlock) +
                       ")")
        ->type_name("N");
    app.add_option("-o,--output", o.output,
                   "the file to write, - for standard output (the default); the samples go to "
                   "FILE.PID.partial first, FILE.json says what it holds, FILE.blocks.csv when "
                   "each block came")
        ->type_name("FILE");
    app.add_flag("--force,--overwrite", o.force,
                 "replace FILE, FILE.json and FILE.blocks.csv (and a run's file) if they exist");
    app.add_flag("--all-or-nothing", o.allOrNothing,
                 "several boards: one that fails stops them all (by default the others go on)");
    app.add_option("--format", o.format,
                   "csv (default; a header line, then --columns values a row), raw16 (16-bit "
                   "little-endian), int32 (32-bit little-endian) or npy (NumPy, uint16, "
                   "rows x --columns)")
        ->type_name("FORMAT");
    own("--columns", o.columns, "values a row for csv and npy (default: --pattern's entries, or 1)",
        "N");
    if (auto status = Parse(app, "acquire", args)) return *status;
    std::vector<Acquisition_Settings> settings;
    // Decided from the text, not from how many boards open: with "all", a single board found still
    // records as a rig, to a file with -bB in its name.
    const bool rig = o.board == "all" || o.board.find(',') != std::string::npos;
    try {
        settings = All_Settings(o, app, Boards_Named(o.board), rig);
    } catch (const Usage_Error &e) {
        return Usage("acquire", e.message);
    }
    if (Stop_Requested()) return kExitInterrupted;
    if (o.board == "all") {
        std::vector<std::int64_t> ids;
        for (const auto &s : settings)
            ids.push_back(s.board);
        short failure = ORVELO_OPEN_NOT_FOUND;
        std::vector<std::int64_t> found = Boards_That_Open(ids, &failure);
        if (found.empty()) {
            Say("all: no board opens; Orvelo_Device_Open gave " + std::to_string(failure) + ": " +
                Open_Meaning(failure));
            return Exit_Status_For("Orvelo_Device_Open", failure);
        }
        // Boards that did not open drop out without an error, and the rest keep their order.
        // Boards named by number are not filtered here, so one that fails to open is left to the
        // recording to report.
        settings.erase(std::remove_if(settings.begin(), settings.end(),
                                      [&](const Acquisition_Settings &s) {
                                          return std::find(found.begin(), found.end(), s.board) ==
                                                 found.end();
                                      }),
                       settings.end());
    }
    if (rig) return Record_Rig(std::move(settings), o);

    // Gets a copy, so the settings stay valid for the progress callback below, which reads the
    // sample count from them.
    Acquisition acquisition(settings.front());
    Set_Stop_Action(On_Stop, &acquisition);
    bool console = Progress_Shown_On_Console();
    Acquisition_Result result = acquisition.Run([&] {
        if (console)
            Show_Progress(Progress_Text(acquisition.Samples(), acquisition.Seconds(),
                                        settings.front().samples, Stop_Requested()));
    });
    Clear_Progress();
    for (const std::string &line : result.lines)
        Say(line);
    // Cleared while the Acquisition still exists, since the stop action holds a bare pointer to
    // it.
    Set_Stop_Action(nullptr, nullptr);
    return result.status;
}

} // namespace orvelo_tool
