// The metadata file beside every recording (run.csv.json): what the file
// holds and how it was made. JSON, versioned by "orvelo_recording"; the user
// guide describes each field. Portable.
#ifndef ORVELO_TOOL_METADATA_H
#define ORVELO_TOOL_METADATA_H

#include "sample_format.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvelo_tool {

// Raised when a field's meaning changes or one goes; new fields keep it. 2:
// "columns" became a list of names and entries (in 1, the count).
constexpr int kMetadataVersion = 2;

struct Recording_Facts {
    std::string toolVersion;
    std::string libraryPath, libraryVersion, libraryDescription;
    bool simulated = false;

    int board = 0;
    std::optional<int> statusWordAtStart; // nothing when the run ended before it was read
    // Nothing: not sent, the board kept what it had.
    std::optional<std::vector<int>> pattern;
    std::optional<int> word, nibble, range;
    std::optional<std::array<int, 4>> start;
    int block = 0;
    std::int64_t samplesAsked = 0; // 0: until stopped
    std::int64_t durationMs = 0;   // 0: no limit

    std::string file, format;
    std::vector<Column> columns;
    std::int64_t samples = 0, rows = 0;
    std::string sha256;
    // The block-time file beside it, and what its rows show.
    std::string blockTimesFile, blockTimesSha256;
    std::int64_t blocks = 0;
    std::optional<double> deliveredRateHz, largestGapS;

    std::string startTime, endTime; // UTC, ISO 8601
    std::string ended;              // how the run ended: "done", "interrupted", ...
    std::string message;            // the line that said why, or empty
};

// The metadata file's text, ending in LF.
std::string Metadata_Json(const Recording_Facts &facts);

// The file of each board of a run to FILE: the board inserted before the
// extension ("run.csv", 5: "run-b5.csv"); and the run file's ("run.json").
std::string Board_File_Name(const std::string &file, int board);
std::string Run_File_Name(const std::string &file);

// One board's line of a run file (run.json); the names empty and the start
// time empty where the board recorded nothing.
struct Run_Board {
    int board = 0;
    std::string file, metadata, sha256, startTime, ended;
};
// The run file of several boards recorded together, ending in LF; versioned
// by "orvelo_run".
std::string Run_Json(const std::vector<Run_Board> &boards, const std::string &startTime,
                     const std::string &endTime);

// `ms` milliseconds after 1970-01-01 00:00 UTC as ISO 8601:
// "2024-05-01T12:00:00.123Z".
std::string Utc_Time(std::int64_t ms);

} // namespace orvelo_tool

#endif
