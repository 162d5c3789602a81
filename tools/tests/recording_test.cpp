// The recording engine's decisions that need no board: the one check of the
// settings both front ends use, and how a recording's ending is decided.
#include "metadata.h"
#include "outcome.h"
#include "results.h"
#include "settings.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <vector>

namespace orvelo_tool {
namespace {

// A baseline that Settings_Problem accepts, as the "as given" case checks. Each test changes a
// copy of it, so a reported problem comes from that change. The four start values are A, B, C and
// MODE in that order, which is why the cases below index 0, 2 and 3.
Acquisition_Settings Good() {
    Acquisition_Settings s;
    s.start = std::array<std::int64_t, 4>{1, 1, 1, 0};
    s.samples = 1000;
    s.output = "run.csv";
    return s;
}

// One edit of Good() and the exact text expected for it.
struct Settings_Case {
    const char *name;
    std::function<void(Acquisition_Settings &)> change;
    const char *problem; // the command line's words; "" when it may be recorded
};

// The whole message is compared, so the option's name, the printed value, the valid range and the
// library function in brackets are all fixed here. Changing any wording in Settings_Problem means
// changing these strings too.
TEST(Settings, OneCheckSaysTheFirstProblemInTheToolsWords) {
    // Most values lie just outside a limit, such as 16 for boards 0-15 or 65537 for 1-65536. The
    // block of 1LL << 32 would become 0 if cut to 32 bits, so the message must show the full
    // 4294967296.
    const std::vector<Settings_Case> cases = {
        {"as given", [](Acquisition_Settings &) {}, ""},
        {"board 16", [](Acquisition_Settings &s) { s.board = 16; },
         "BOARD 16 is outside 0-15 (Orvelo_Device_Open)"},
        {"board -1", [](Acquisition_Settings &s) { s.board = -1; },
         "BOARD -1 is outside 0-15 (Orvelo_Device_Open)"},
        {"nine entries", [](Acquisition_Settings &s) { s.pattern = std::vector<int>(9, 1); },
         "--pattern's number of entries 9 is outside 1-8 (Orvelo_Set_Pattern)"},
        {"no entries", [](Acquisition_Settings &s) { s.pattern = std::vector<int>(); },
         "--pattern's number of entries 0 is outside 1-8 (Orvelo_Set_Pattern)"},
        {"word 0",
         [](Acquisition_Settings &s) {
             // The pattern has to be set, or the bad word would be passed over as in "word without
             // pattern" below.
             s.pattern = std::vector<int>{1};
             s.word = 0;
         },
         "--word 0 is outside 1-65536 (Orvelo_Set_Pattern)"},
        {"nibble 9",
         [](Acquisition_Settings &s) {
             // Set for the same reason: the nibble counts only along with a pattern.
             s.pattern = std::vector<int>{1};
             s.nibble = 9;
         },
         "--nibble 9 is outside 0-8 (Orvelo_Set_Pattern)"},
        // Without a pattern nothing is sent: word and nibble are not looked at.
        {"word without pattern", [](Acquisition_Settings &s) { s.word = 0; }, ""},
        {"range 4", [](Acquisition_Settings &s) { s.range = 4; },
         "--range 4 is outside 0-3 (Orvelo_Set_Range)"},
        {"start A 0", [](Acquisition_Settings &s) { (*s.start)[0] = 0; },
         "--start A 0 is outside 1-65536 (Orvelo_Start_Adc)"},
        {"start C 65537", [](Acquisition_Settings &s) { (*s.start)[2] = 65537; },
         "--start C 65537 is outside 1-65536 (Orvelo_Start_Adc)"},
        {"mode 3", [](Acquisition_Settings &s) { (*s.start)[3] = 3; },
         "--start MODE 3 is outside 0-2 (Orvelo_Start_Adc)"},
        {"block 0", [](Acquisition_Settings &s) { s.block = 0; },
         "--block 0 is outside 1-65536 (Orvelo_Get_Datas)"},
        {"block beyond 32 bits", [](Acquisition_Settings &s) { s.block = 1LL << 32; },
         "--block 4294967296 is outside 1-65536 (Orvelo_Get_Datas)"},
        {"columns 65537", [](Acquisition_Settings &s) { s.columns = 65537; },
         "--columns 65537 is outside 1-65536"},
        {"negative samples", [](Acquisition_Settings &s) { s.samples = -1; },
         "--samples -1 is below 0"},
    };
    for (const auto &c : cases) {
        // A fresh copy for each case, so one edit cannot leak into the next.
        Acquisition_Settings s = Good();
        c.change(s);
        EXPECT_EQ(Settings_Problem(s), c.problem) << c.name;
    }

    // Formats, their columns and outputs: Good() with these.
    const std::int64_t npyBlock = Default_Block(Format::npy, 3);
    // These rules join several settings, so each row gives all of them. The two npy rows that fail
    // on whole rows break one thing each: 1000 samples with a block of whole rows, then 999
    // samples, which is 333 rows of 3, with a block of 65536, which leaves one over.
    const struct {
        const char *name;
        Format format;
        std::int64_t columns, samples, block;
        // "-" is standard output and "" a live view without a file.
        const char *output;
        // With npy to standard output, a duration is refused even beside a sample count, since the
        // run could end before the rows its header promised.
        std::int64_t durationMs;
        bool replace;
        const char *problem;
    } shapes[] = {
        // name, format, columns, samples, block, output, duration, replace
        {"columns with raw16", Format::raw16, 3, 1000, 65536, "run.csv", 0, false,
         "--columns does nothing for --format raw16, which is one sample after another"},
        // A live view's columns are only how it is shown.
        {"columns of a live view", Format::int32, 3, 1000, 65536, "", 0, false, ""},
        // The panel's npy recording of 1,000 samples in 3 columns once wrote 999.
        {"npy, samples cut", Format::npy, 3, 1000, npyBlock, "run.csv", 0, false,
         "--samples 1000 is not a whole number of rows of 3 (--columns), as --format npy needs"},
        {"npy, blocks cut", Format::npy, 3, 999, 65536, "run.csv", 0, false,
         "--block 65536 is not a whole number of rows of 3 (--columns), as --format npy needs"},
        {"npy until stopped, whole rows", Format::npy, 3, 0, npyBlock, "run.csv", 0, false, ""},
        {"npy to standard output for a time", Format::npy, 1, 1000, 65536, "-", 1000, false,
         "--format npy to standard output needs --samples N alone: its header, written first, "
         "counts the rows"},
        {"npy to standard output until stopped", Format::npy, 1, 0, 65536, "-", 0, false,
         "--format npy to standard output needs --samples N alone: its header, written first, "
         "counts the rows"},
        {"replace standard output", Format::csv, 1, 1000, 65536, "-", 0, true,
         "--force does nothing for standard output"},
    };
    // Overwrites these seven fields and leaves the board, the start values and the rest as Good()
    // has them.
    for (const auto &c : shapes) {
        Acquisition_Settings s = Good();
        s.format = c.format;
        s.columns = c.columns;
        s.samples = c.samples;
        s.block = c.block;
        s.output = c.output;
        s.durationMs = c.durationMs;
        s.replace = c.replace;
        EXPECT_EQ(Settings_Problem(s), c.problem) << c.name;
    }
}

// Another front end passes its own names for the settings, and the sentence around them stays the
// same. The names carry their own quotes, so Settings_Problem must insert them as they are.
TEST(Settings, TheProblemIsSaidInTheFrontEndsWords) {
    Setting_Words words;
    words.block = "'block'";
    words.columns = "'columns'";
    words.format = "'format'";
    words.samples = "'samples'";
    Acquisition_Settings s = Good();
    s.format = Format::npy;
    s.columns = 3;
    s.block = Default_Block(Format::npy, 3);
    // 1000 is 333 rows of 3 and one sample over. The block already holds whole rows, so the
    // samples are what is reported, with three of the replaced names in one message.
    EXPECT_EQ(Settings_Problem(s, words),
              "'samples' 1000 is not a whole number of rows of 3 ('columns'), as 'format' npy "
              "needs");
    // 999 is 333 whole rows, which clears the earlier problem. Block 0 also divides by 3 without
    // remainder, so it has to be caught by its range.
    s.samples = 999;
    s.block = 0;
    EXPECT_EQ(Settings_Problem(s, words), "'block' 0 is outside 1-65536 (Orvelo_Get_Datas)");
}

// For npy the limit of 65536 is rounded down to a multiple of the columns: 3 * 21845 = 65535 and 7
// * 9362 = 65534. CSV keeps 65536 even with 3 columns, as its rows may run on across blocks.
TEST(Settings, TheDefaultBlockIsTheMostAFetchTakesInWholeRows) {
    EXPECT_EQ(Default_Block(Format::csv, 3), 65536);
    EXPECT_EQ(Default_Block(Format::npy, 1), 65536);
    EXPECT_EQ(Default_Block(Format::npy, 3), 65535);
    EXPECT_EQ(Default_Block(Format::npy, 7), 65534);
}

// The facts to set on a fresh Outcome_Facts, and the ending, exit status and printed lines they
// must lead to.
struct Outcome_Case {
    const char *name;
    std::function<void(Outcome_Facts &)> facts;
    Ending ending;
    int status;
    std::vector<std::string> lines;
};

// Fixes which fact wins when several hold. A count that was reached beats a Ctrl+C that came at
// the same moment, while the same Ctrl+C before the count makes the ending interrupted. Without a
// count or other end of its own, one Ctrl+C is the normal way to finish and gives status 0.
TEST(Outcome, EveryEndingHasItsStatusAndLines) {
    // Passed through to the outcome's lines unchanged, so its wording does not matter here.
    const std::string failed = "board 3: Orvelo_Get_Datas gave 2: ...";
    const std::vector<Outcome_Case> cases = {
        {"count reached",
         [](Outcome_Facts &f) { f.reached = f.endsByItself = true; },
         Ending::done,
         kExitOk,
         {}},
        {"Ctrl+C before the count",
         [](Outcome_Facts &f) { f.stops = 1, f.endsByItself = true; },
         Ending::interrupted,
         kExitInterrupted,
         {"board 3: interrupted; sampling stopped and the board closed"}},
        {"Ctrl+C as the count was reached",
         [](Outcome_Facts &f) { f.stops = 1, f.endsByItself = f.reached = true; },
         Ending::done,
         kExitOk,
         {}},
        {"Ctrl+C of a recording until stopped",
         [](Outcome_Facts &f) { f.stops = 1; },
         Ending::stopped,
         kExitOk,
         {"board 3: stopped; sampling stopped and the board closed"}},
        {"the panel's Stop before the count",
         [](Outcome_Facts &f) {
             // The same facts as "Ctrl+C before the count" but for the reason below, which alone
             // turns interrupted into stopped with status 0.
             f.stops = 1, f.endsByItself = true;
             // This text is also the line said, in place of the usual one that names the board.
             f.stopReason = "stopped from the panel";
         },
         Ending::stopped,
         kExitOk,
         {"stopped from the panel"}},
        {"a second Ctrl+C",
         [](Outcome_Facts &f) { f.stops = 2, f.abandoned = true; },
         Ending::abandoned,
         kExitInterrupted,
         {"board 3: the call under way was abandoned; the board is stopped and closed only if "
          "it returns before the program ends"}},
        {"a fetch failed after Ctrl+C of a recording until stopped",
         [&](Outcome_Facts &f) {
             // The failed fetch keeps this from being a normal stop, yet the stop still decides
             // the status: 4, not the board's 22. The failure's line comes before the
             // interruption's.
             f.stops = 1;
             f.boardLines = {failed};
             f.boardStatus = 22;
         },
         Ending::interrupted,
         kExitInterrupted,
         {failed, "board 3: interrupted; sampling stopped and the board closed"}},
        {"a fetch failed",
         [&](Outcome_Facts &f) {
             // Without a stop the board's own status is passed on: 22 is kExitOperationBase plus
             // the result 2.
             f.boardLines = {failed};
             f.boardStatus = 22;
         },
         Ending::board_failed,
         22,
         {failed}},
        {"full disk, also stopped",
         [](Outcome_Facts &f) {
             // A failed write outranks the stop set below, so the status is kExitOutput. The
             // outcome has no lines of its own for it.
             f.writeFailure.kind = Write_Failure::disk_full;
             f.stops = 1;
         },
         Ending::write_failed,
         kExitOutput,
         {}},
        {"closed pipe",
         [](Outcome_Facts &f) { f.writeFailure.kind = Write_Failure::closed; },
         Ending::output_closed,
         kExitInterrupted,
         {}},
    };
    for (const auto &c : cases) {
        Outcome_Facts f;
        // The board number that the expected lines name.
        f.board = 3;
        c.facts(f);
        Outcome o = Decide_Outcome(f);
        // One side is made a std::string so that the texts are compared, not two pointers, and a
        // mismatch prints the endings' names.
        EXPECT_EQ(Ending_Name(o.ending), std::string(Ending_Name(c.ending))) << c.name;
        EXPECT_EQ(o.status, c.status) << c.name;
        EXPECT_EQ(o.lines, c.lines) << c.name;
    }
}

// The extension starts at the last dot of the file name proper. Dots in a folder's name do not
// count, with either kind of slash, and neither does a dot that begins the name, so ".hidden" is
// kept whole. In "rig.v2.npy" only ".npy" gives way.
TEST(Run, EachBoardsFileHasTheBoardBeforeItsExtension) {
    // For each file given: its name for board 5, and the name of the run file, which takes .json
    // in place of the extension, or adds it when there is none.
    const struct {
        const char *file, *board5, *run;
    } cases[] = {
        {"run.csv", "run-b5.csv", "run.json"},
        {"C:\\data\\rig.v2.npy", "C:\\data\\rig.v2-b5.npy", "C:\\data\\rig.v2.json"},
        {"run", "run-b5", "run.json"},
        {"data.d/run", "data.d/run-b5", "data.d/run.json"},
        {"C:\\x.y\\.hidden", "C:\\x.y\\.hidden-b5", "C:\\x.y\\.hidden.json"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Board_File_Name(c.file, 5), c.board5) << c.file;
        EXPECT_EQ(Run_File_Name(c.file), c.run) << c.file;
    }
}

// The second board failed without leaving a file: its empty strings must come out as null, not as
// "", while its number and ending are still listed.
TEST(Run, TheRunFileListsEveryBoardAndWhatItHolds) {
    std::vector<Run_Board> boards = {
        {0, "run-b0.csv", "run-b0.csv.json", "ab12", "2026-01-01T00:00:00.000Z", "done"},
        {5, "", "", "", "", "board failed"}};
    // Parsed before comparing, so the order of keys and the spacing may change without failing the
    // test; the order of the boards may not.
    auto j = nlohmann::json::parse(
        Run_Json(boards, "2026-01-01T00:00:00.000Z", "2026-01-01T00:00:02.000Z"));
    EXPECT_EQ(j, nlohmann::json::parse(R"({"orvelo_run": 1, "boards": [
        {"board": 0, "file": "run-b0.csv", "metadata": "run-b0.csv.json", "sha256": "ab12",
         "start_time": "2026-01-01T00:00:00.000Z", "ended": "done"},
        {"board": 5, "file": null, "metadata": null, "sha256": null, "start_time": null,
         "ended": "board failed"}],
        "start_time": "2026-01-01T00:00:00.000Z", "end_time": "2026-01-01T00:00:02.000Z"})"));
}

} // namespace
} // namespace orvelo_tool
