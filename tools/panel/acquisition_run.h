// One acquisition on one open board, as `orvelo acquire` makes it: pattern,
// range, start, the fetch loop with its writer thread, stop, close, the
// output file (written under a temporary name, then renamed) and its
// metadata. The panel drives it; it stands in for the tool's own
// acquisition unit until the panel is moved onto that. Windows only.
#ifndef ORVELO_PANEL_ACQUISITION_RUN_H
#define ORVELO_PANEL_ACQUISITION_RUN_H

#include "library_info.h"
#include "sample_format.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvelo_panel {

struct Acquisition_Settings {
    short board = 0;
    std::optional<std::vector<int>> pattern; // nothing: the board keeps its own
    int word = 1, nibble = 0;
    std::optional<unsigned char> range;
    std::array<int, 4> start{};
    std::int64_t samples = 0;    // 0: no limit
    std::int64_t durationMs = 0; // 0: no limit
    int block = 65536;
    std::string output; // empty: no file, the live view only
    orvelo_tool::Format format = orvelo_tool::Format::csv;
    std::string formatName = "csv";
    int columns = 1;
};

struct Acquisition_Hooks {
    const std::atomic<bool> *stop = nullptr; // looked at before each fetch
    // Each block fetched, with the number fetched before it. Must not wait.
    std::function<void(const int *, std::size_t, std::int64_t)> tap;
    // Between fetches, on the fetching thread: other calls on the board.
    std::function<void()> betweenBlocks;
    // After each block: samples fetched so far.
    std::function<void(std::int64_t)> progress;
};

struct Acquisition_Result {
    int status = 0; // as acquire's exit status
    std::int64_t fetched = 0;
    bool interrupted = false;
    bool boardFailed = false;       // a call on the board failed
    std::vector<std::string> lines; // the error lines acquire prints
};

// Runs the acquisition on `settings.board`, which the caller has closed: it
// opens it, as acquire does. Returns once sampling is stopped, the board
// closed and the file (if any) complete under its name with its metadata
// beside it (FILE.json). An existing file is replaced: the caller checks
// first.
Acquisition_Result Run_Acquisition(const Acquisition_Settings &settings,
                                   const Acquisition_Hooks &hooks,
                                   const orvelo_tool::Library_Info &library);

} // namespace orvelo_panel

#endif
