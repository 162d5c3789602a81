// orvelo acquire BOARD ...: the command line of a recording; the recording
// itself is the Acquisition's.
#include "common.h"

#include "acquisition.h"
#include "console.h"
#include "results.h"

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
    return {name, std::numeric_limits<std::int64_t>::min(),
            std::numeric_limits<std::int64_t>::max(), nullptr};
}
constexpr Valid_Values kPatternLength{"--pattern's number of entries", 0,
                                      std::numeric_limits<std::int64_t>::max(), nullptr};
constexpr Valid_Values kPatternEntry{"--pattern entry", std::numeric_limits<int>::min(),
                                     std::numeric_limits<int>::max(), "Orvelo_Set_Pattern"};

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
    if (text.size() < 2 || std::string("smh").find(text.back()) == std::string::npos) return false;
    std::string number = text.substr(0, text.size() - 1);
    return number.find_first_not_of("0.") == std::string::npos &&
           number.find_first_of('0') != std::string::npos && number.find('.') == number.rfind('.');
}

std::string Clock_Time(double seconds) {
    auto s = static_cast<long long>(seconds + 0.5);
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
    return text;
}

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
struct Options {
    std::string board, pattern, word, nibble, range, start, samples, duration, block, output,
        format = "csv", columns;
    bool continuous = false, force = false;
};

Acquisition_Settings Settings_From(const Options &o, const CLI::App &app) {
    auto given = [&](const char *name) { return app.get_option(name)->count() > 0; };
    Acquisition_Settings s;
    s.board = Number(o.board, Any("BOARD"));
    if (given("--pattern")) s.pattern = Numbers(o.pattern, kPatternLength, kPatternEntry);
    if ((given("--word") || given("--nibble")) && !s.pattern)
        throw Usage_Error{"--word and --nibble go with --pattern"};
    if (given("--word")) s.word = Number(o.word, Any("--word"));
    if (given("--nibble")) s.nibble = Number(o.nibble, Any("--nibble"));
    if (given("--range")) s.range = Number(o.range, Any("--range"));
    auto values = Parse_Number_List(o.start);
    if (!values || values->size() != 4)
        throw Usage_Error{"--start takes four numbers A,B,C,MODE, not '" + o.start + "'"};
    s.start = std::array<std::int64_t, 4>{(*values)[0], (*values)[1], (*values)[2], (*values)[3]};

    bool samplesGiven = given("--samples"), durationGiven = given("--duration");
    if (samplesGiven) s.samples = Number(o.samples, Any("--samples"));
    if (durationGiven) {
        auto ms = Parse_Duration(o.duration);
        if (!ms && Is_Zero_Duration(o.duration))
            throw Usage_Error{"--duration " + o.duration + " must be more than 0"};
        if (!ms)
            throw Usage_Error{"--duration '" + o.duration +
                              "' is not a length of time such as 90s, 10m or 1.5h"};
        s.durationMs = *ms;
    }
    if (o.continuous && ((samplesGiven && s.samples) || durationGiven))
        throw Usage_Error{"--continuous records until stopped: not with --samples N or --duration"};
    if (!samplesGiven && !durationGiven && !o.continuous)
        throw Usage_Error{"say how much to record: --samples N, --duration TIME or --continuous"};

    if (!Format_Named(o.format))
        throw Usage_Error{"--format " + o.format + " is not one of csv, raw16, int32, npy"};
    s.format = *Format_Named(o.format);
    if (given("--columns")) {
        if (!Has_Columns(s.format))
            throw Usage_Error{std::string("--columns does nothing for --format ") + o.format +
                              ", which is one sample after another"};
        s.columns = Number(o.columns, Any("--columns"));
    } else {
        s.columns =
            s.pattern && Has_Columns(s.format) ? static_cast<std::int64_t>(s.pattern->size()) : 1;
    }
    s.block =
        given("--block") ? Number(o.block, Any("--block")) : Default_Block(s.format, s.columns);

    if (given("--output") && o.output.empty())
        throw Usage_Error{"--output is empty: give a file name, or - for standard output"};
    s.output = given("--output") ? o.output : "-";
    s.replace = o.force;
    std::string problem = Settings_Problem(s);
    if (!problem.empty()) throw Usage_Error{problem};
    return s;
}

} // namespace

int Acquire_Command(const Args &args) {
    CLI::App app{"Start sampling, fetch samples in blocks into a file, stop and close",
                 "orvelo acquire"};
    Add_Footer(app);
    Options o;
    app.add_option("BOARD", o.board, "board ID, " + Span(kBoard))->required()->type_name("");
    app.add_option("--pattern", o.pattern,
                   "1-8 pattern entries for Orvelo_Set_Pattern (their low 8 bits are sent); when "
                   "absent the board keeps its pattern")
        ->type_name("E,E,...");
    app.add_option("--word", o.word,
                   "Orvelo_Set_Pattern's word value, " + Span(kWord) + " (default 1)")
        ->type_name("W");
    app.add_option("--nibble", o.nibble,
                   "Orvelo_Set_Pattern's nibble value, " + Span(kNibble) + " (default 0)")
        ->type_name("K");
    app.add_option("--range", o.range, "input range code " + Span(kRange) + " (Orvelo_Set_Range)")
        ->type_name("R");
    app.add_option("--start", o.start,
                   "Orvelo_Start_Adc's four values, passed to the board's firmware as they are; "
                   "A-C " +
                       Span(kStartA) + ", MODE " + Span(kMode))
        ->required()
        ->type_name("A,B,C,MODE");
    app.add_option("--samples", o.samples, "samples in total; 0 records until stopped")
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
                   "FILE.PID.partial first, FILE.json says what it holds")
        ->type_name("FILE");
    app.add_flag("--force,--overwrite", o.force, "replace FILE and FILE.json if they exist");
    app.add_option("--format", o.format,
                   "csv (default; a header line, then --columns values a row), raw16 (16-bit "
                   "little-endian), int32 (32-bit little-endian) or npy (NumPy, uint16, "
                   "rows x --columns)")
        ->type_name("FORMAT");
    app.add_option("--columns", o.columns,
                   "values a row for csv and npy (default: --pattern's entries, or 1)")
        ->type_name("N");
    if (auto status = Parse(app, "acquire", args)) return *status;
    Acquisition_Settings settings;
    try {
        settings = Settings_From(o, app);
    } catch (const Usage_Error &e) {
        return Usage("acquire", e.message);
    }
    if (Stop_Requested()) return kExitInterrupted;

    Acquisition acquisition(settings);
    Set_Stop_Action(On_Stop, &acquisition);
    bool console = Progress_Shown_On_Console();
    Acquisition_Result result = acquisition.Run([&] {
        if (console)
            Show_Progress(Progress_Text(acquisition.Samples(), acquisition.Seconds(),
                                        settings.samples, Stop_Requested()));
    });
    Clear_Progress();
    for (const std::string &line : result.lines)
        Say(line);
    Set_Stop_Action(nullptr, nullptr);
    return result.status;
}

} // namespace orvelo_tool
