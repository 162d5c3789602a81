/*
 * Turns the facts of a finished recording, or of a run over several boards, into JSON text, and
 * derives the names of the files that belong to such a run. Nothing here touches the disk: the
 * functions take values and return strings, and they share no state. The JSON type keeps keys in
 * insertion order, so the order of the assignments is the order in the file. Both names come from
 * one split of the path into stem and extension, so they agree on what counts as an extension.
 */
#include "metadata.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <ctime>

namespace orvelo_tool {

namespace {

using Json = nlohmann::ordered_json;

// Stands where a number or list would otherwise be, so a reader of the settings must accept a
// string there.
const char kKept[] = "kept from before";

// Tests for presence, not for zero: a setting sent as 0 is written as 0.
template <class T> Json Given(const std::optional<T> &value) {
    return value ? Json(*value) : Json(kKept);
}

} // namespace

std::string Metadata_Json(const Recording_Facts &f) {
    Json settings;
    settings["pattern"] = Given(f.pattern);
    settings["word"] = Given(f.word);
    settings["nibble"] = Given(f.nibble);
    settings["range"] = Given(f.range);
    settings["start"] = Given(f.start);
    settings["block"] = f.block;
    // Zero means no limit here and in the next line, but is written differently: as words for the
    // samples, as null for the duration. 1500 ms becomes 1.5.
    settings["samples"] = f.samplesAsked ? Json(f.samplesAsked) : Json("until stopped");
    settings["duration_s"] = f.durationMs ? Json(f.durationMs / 1e3) : Json(nullptr);

    Json j;
    j["orvelo_recording"] = kMetadataVersion;
    j["file"] = f.file;
    j["format"] = f.format;
    // Made an array explicitly, so that an empty list comes out as [] and not as null.
    Json columns = Json::array();
    for (const Column &c : f.columns)
        columns.push_back({{"name", c.name}, {"entry", c.entry ? Json(*c.entry) : Json(nullptr)}});
    j["columns"] = columns;
    j["column_names"] = Column_Names(f.columns);
    j["rows"] = f.rows;
    j["samples"] = f.samples;
    j["sha256"] = f.sha256;
    // Without a block-time file these three keys are absent altogether; with one, a rate or gap
    // that is not known is null.
    if (!f.blockTimesFile.empty()) {
        j["block_times"] = {
            {"file", f.blockTimesFile}, {"sha256", f.blockTimesSha256}, {"blocks", f.blocks}};
        j["delivered_rate_hz"] = f.deliveredRateHz ? Json(*f.deliveredRateHz) : Json(nullptr);
        j["largest_gap_s"] = f.largestGapS ? Json(*f.largestGapS) : Json(nullptr);
    }
    j["start_time"] = f.startTime;
    j["end_time"] = f.endTime;
    j["ended"] = f.ended;
    j["message"] = f.message;
    j["board"] = {
        {"id", f.board},
        {"status_word_at_start", f.statusWordAtStart ? Json(*f.statusWordAtStart) : Json(nullptr)}};
    j["settings"] = settings;
    j["tool"] = {{"name", "orvelo"}, {"version", f.toolVersion}};
    j["library"] = {{"path", f.libraryPath},
                    {"version", f.libraryVersion},
                    {"description", f.libraryDescription},
                    {"simulated", f.simulated}};
    // Invalid UTF-8 (a path from a broken conversion) as U+FFFD, never an
    // exception at the end of a recording.
    return j.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

namespace {

// Splits at the last dot of the file name itself, after either kind of slash. "run.csv" gives
// "run" and ".csv"; in "data.d/run" the dot (4) lies before the name (7), so the whole path is the
// stem and the extension is empty.
std::string Extension_Apart(const std::string &file, std::string *extension) {
    std::size_t slash = file.find_last_of("/\\");
    std::size_t dot = file.rfind('.');
    std::size_t name = slash == std::string::npos ? 0 : slash + 1;
    // No extension: none, or a name that only starts with a dot.
    if (dot == std::string::npos || dot <= name) {
        extension->clear();
        return file;
    }
    *extension = file.substr(dot);
    return file.substr(0, dot);
}

} // namespace

std::string Board_File_Name(const std::string &file, int board) {
    // The order of the declarators matters: `extension` must be constructed before the initialiser
    // of `stem` writes to it.
    std::string extension, stem = Extension_Apart(file, &extension);
    return stem + "-b" + std::to_string(board) + extension;
}

std::string Run_File_Name(const std::string &file) {
    std::string extension;
    return Extension_Apart(file, &extension) + ".json";
}

std::string Run_Json(const std::vector<Run_Board> &boards, const std::string &startTime,
                     const std::string &endTime) {
    // A board that recorded nothing has empty strings, which become null.
    auto text = [](const std::string &s) { return s.empty() ? Json(nullptr) : Json(s); };
    Json list = Json::array();
    for (const Run_Board &b : boards)
        list.push_back({{"board", b.board},
                        {"file", text(b.file)},
                        {"metadata", text(b.metadata)},
                        {"sha256", text(b.sha256)},
                        {"start_time", text(b.startTime)},
                        {"ended", b.ended}});
    Json j;
    // A version of its own, independent of kMetadataVersion.
    j["orvelo_run"] = 1;
    j["boards"] = list;
    j["start_time"] = text(startTime);
    j["end_time"] = text(endTime);
    return j.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::string Utc_Time(std::int64_t ms) {
    std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm utc{};
#ifdef _WIN32
    // The two functions take their arguments in opposite order: the result first here, the time
    // first in gmtime_r.
    gmtime_s(&utc, &seconds);
#else
    gmtime_r(&seconds, &utc);
#endif
    char text[96];
    // tm_year counts from 1900 and tm_mon from 0. The milliseconds come from the remainder that
    // the division above dropped: 1500 gives 1970-01-01T00:00:01.500Z.
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<int>(ms % 1000));
    return text;
}

} // namespace orvelo_tool
