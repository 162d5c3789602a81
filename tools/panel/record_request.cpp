/*
 * Turns a page's JSON into checked recording settings, or refuses it with an HTTP status, before
 * any board is called. Acquisition_From checks the fields' types, builds the file name, has the
 * library judge the settings as a whole and last looks for files in the way. Rig_Request_From runs
 * it once per board with the same body and then derives the run file's name. The code after each
 * Refuse relies on it not returning. In general a wrong type is 400, a value or name that cannot
 * be used 422, and a clash with a file or a board's state 409.
 */
#include "record_request.h"

#include "router.h"
#include "state.h"

#include "block_times.h"
#include "console.h"
#include "metadata.h"
#include "sample_format.h"
#include "settings.h"

#include <windows.h>

#include <array>
#include <vector>

namespace orvelo_panel {

using nlohmann::json;

namespace {

// A folder of that name counts as well, since only the attributes are asked for.
bool Exists(const std::string &path) {
    return GetFileAttributesW(orvelo_tool::Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

} // namespace

// `view` may be null and is written only when every check has passed.
orvelo_tool::Acquisition_Settings Acquisition_From(const State &state, short board,
                                                   const json &body, int *view, bool ofSeveral) {
    Only_Fields(body, {"start", "pattern", "word", "nibble", "range", "block", "columns", "samples",
                       "duration_ms", "file", "format", "overwrite"});
    // Types here; what the library takes, the one check of the settings.
    constexpr std::int64_t lowest = INT64_MIN, highest = INT64_MAX;
    orvelo_tool::Acquisition_Settings s;
    s.board = board;
    if (!body.contains("start")) Refuse(http::status::bad_request, "'start' is missing");
    // Exactly four integers, so the indexing below stays in range.
    std::vector<int> start = Integers(body["start"], "start", 4, 4, INT32_MIN, INT32_MAX);
    s.start = std::array<std::int64_t, 4>{start[0], start[1], start[2], start[3]};
    if (body.contains("pattern")) {
        // One to eight entries; without a pattern, s.pattern stays empty and the columns below
        // default to 1.
        s.pattern = Integers(body["pattern"], "pattern", 1, 8, INT32_MIN, INT32_MAX);
        s.word = Optional_Integer(body, "word", lowest, highest).value_or(1);
        s.nibble = Optional_Integer(body, "nibble", lowest, highest).value_or(0);
    } else if (body.contains("word") || body.contains("nibble")) {
        Refuse(http::status::bad_request, "'word' and 'nibble' go with 'pattern'");
    }
    s.range = Optional_Integer(body, "range", lowest, highest);
    // A pattern of 4 entries gives 4 columns by default, one per entry, so that each trace holds a
    // single entry.
    s.columns = Optional_Integer(body, "columns", lowest, highest)
                    .value_or(s.pattern ? static_cast<std::int64_t>(s.pattern->size()) : 1);
    // Absent: until stopped; a count given is one sample at least.
    s.samples = Optional_Integer(body, "samples", 1, highest).value_or(0);
    // As with samples, 0 stands for no limit, which is why a given 0 is refused. The most is 366
    // days, 31,622,400,000 ms, more than 32 bits hold.
    s.durationMs = Optional_Integer(body, "duration_ms", 1, 366LL * 86400000).value_or(0);
    // The live view draws the page's columns, which a file's format may not
    // have; checked with the rest below.
    std::int64_t viewColumns = s.columns;
    // Declared out here because the conflict message at the end names the file too.
    std::string name;
    if (body.contains("file")) {
        if (!body["file"].is_string()) Refuse(http::status::bad_request, "'file' is not a string");
        name = body["file"].get<std::string>();
        std::string problem = Record_Name_Problem(name);
        if (!problem.empty()) Refuse(http::status::unprocessable_entity, problem);
        // Checked first, as json's value() throws its own type error when the field is there but
        // is no string.
        if (body.contains("format") && !body["format"].is_string())
            Refuse(http::status::bad_request, "'format' is not a string");
        auto format = orvelo_tool::Format_Named(body.value("format", std::string("csv")));
        if (!format)
            Refuse(http::status::unprocessable_entity, "'format' is csv, raw16, int32 or npy");
        s.format = *format;
        // The name is checked as given, then completed for its format, then marked with the board,
        // and checked again in its final form, since each step can change whether it is a plain
        // name.
        name = Record_Name_For(name, orvelo_tool::Format_Name(s.format), problem);
        if (!problem.empty()) Refuse(http::status::unprocessable_entity, problem);
        if (ofSeveral) name = orvelo_tool::Board_File_Name(name, board);
        // The name with its extension is a plain name too (no "CON.csv").
        problem = Record_Name_Problem(name);
        if (!problem.empty()) Refuse(http::status::unprocessable_entity, problem);
        // The page always has columns; acquire takes them for CSV and npy only.
        if (!orvelo_tool::Has_Columns(s.format)) s.columns = 1;
        if (body.contains("overwrite") && !body["overwrite"].is_boolean())
            Refuse(http::status::bad_request, "'overwrite' is true or false");
        // An absent field means an existing file is kept.
        s.replace = body.value("overwrite", false);
        s.output = state.recordsDir + "\\" + name;
    } else if (body.contains("format") || body.contains("overwrite")) {
        Refuse(http::status::bad_request, "'format' and 'overwrite' go with 'file'");
    } else {
        // The live view only: the cheapest format, written nowhere.
        s.output.clear();
        s.format = orvelo_tool::Format::int32;
    }
    // Read only now, because the default depends on the format and on the columns the file really
    // has, both settled above.
    s.block = Optional_Integer(body, "block", lowest, highest)
                  .value_or(orvelo_tool::Default_Block(s.format, s.columns));
    // The library's messages then name each setting by the page's own field, so the user sees
    // which one to change.
    orvelo_tool::Setting_Words words;
    words.board = "board";
    words.patternLength = "'pattern' length";
    words.word = "'word'", words.nibble = "'nibble'", words.range = "'range'";
    words.start[0] = "'start' A", words.start[1] = "'start' B", words.start[2] = "'start' C";
    words.start[3] = "'start' MODE";
    words.samples = "'samples'", words.duration = "'duration_ms'", words.block = "'block'";
    words.columns = "'columns'", words.format = "'format'", words.replace = "'overwrite'";
    std::string problem = orvelo_tool::Settings_Problem(s, words);
    // Happens when the format has no columns. With raw16 and 'columns' 4 the first check saw 1, so
    // 4 is checked here as a live view's, with no file and a format that takes columns.
    if (problem.empty() && s.columns != viewColumns) {
        // The view's columns within what a recording's may be.
        orvelo_tool::Acquisition_Settings viewed = s;
        viewed.output.clear();
        viewed.format = orvelo_tool::Format::int32;
        viewed.columns = viewColumns;
        problem = orvelo_tool::Settings_Problem(viewed, words);
    }
    // Comes before the look at the disk, so bad settings are reported as such even when the file
    // exists too.
    if (!problem.empty()) Refuse(http::status::unprocessable_entity, problem);
    // As acquire without --force, an existing file (or its metadata or
    // block times) is kept, and then nothing reaches the board.
    if (!s.output.empty())
        for (const std::string &path :
             {s.output, s.output + ".json", orvelo_tool::Block_Times_Name(s.output)})
            if (!s.replace && Exists(path))
                Refuse(http::status::conflict,
                       name + " exists in the records folder; tick overwrite to replace it");
    if (view) *view = static_cast<int>(viewColumns);
    return s;
}

// The first board that fails refuses the whole request, and nothing has been started by then.
Rig_Request Rig_Request_From(State &state, const json &body) {
    Rig_Fields fields = Rig_Fields_From(body);
    if (state.rig && state.rig->Running())
        Refuse(http::status::conflict, "a recording of several boards runs (" +
                                           state.rig->State().value("run_file", "") +
                                           "): stop it first");
    Rig_Request request;
    request.allOrNothing = fields.allOrNothing;
    for (short id : fields.boards) {
        Board &board = Board_Named(state, std::to_string(id));
        if (board.Sampling())
            Refuse(http::status::conflict,
                   "board " + std::to_string(id) + " is sampling: stop it first");
        if (!board.Is_Open())
            Refuse(http::status::conflict, "board " + std::to_string(id) + " is closed");
        // boards and settings grow together: index i is the same board in both, and the recording
        // relies on that.
        request.boards.push_back(&board);
        request.settings.push_back(
            Acquisition_From(state, id, fields.recording, &request.view, true));
    }
    // The first board speaks for all: each had the same body, so format and replace are equal.
    // There must be at least one board.
    const orvelo_tool::Acquisition_Settings &first = request.settings.front();
    request.given = fields.recording["file"].get<std::string>();
    request.replace = first.replace;
    // The name was checked with every board's settings above.
    std::string problem;
    // Built again from the given name, without a board in it, as the run file belongs to all of
    // them.
    std::string name =
        Record_Name_For(request.given, orvelo_tool::Format_Name(first.format), problem);
    std::string run = orvelo_tool::Run_File_Name(name);
    // A derived name is checked like a given one, since the change may have made it unusable.
    problem = Record_Name_Problem(run);
    if (!problem.empty()) Refuse(http::status::unprocessable_entity, problem);
    request.runFile = state.recordsDir + "\\" + run;
    // The same rule as for the boards' files: an existing run file is kept unless the page asked
    // to overwrite.
    if (!request.replace && Exists(request.runFile))
        Refuse(http::status::conflict,
               run + " exists in the records folder; tick overwrite to replace it");
    return request;
}

} // namespace orvelo_panel
