// One recording, from the board's open to the metadata file, with no command
// line in it: `orvelo acquire` drives it, and so can any other front end.
// Settings go in; progress, a stop request and how it ended come out.
#ifndef ORVELO_TOOL_ACQUISITION_H
#define ORVELO_TOOL_ACQUISITION_H

#include "sample_format.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvelo_tool {

// What to record. Each optional setting, when absent, is not sent: the board
// keeps what it had. The values must lie within the library's valid values.
struct Acquisition_Settings {
    short board = 0;
    std::optional<std::vector<int>> pattern; // with `word` and `nibble`
    int word = 1, nibble = 0;
    std::optional<unsigned char> range;
    std::optional<std::array<int, 4>> start; // A, B, C, MODE for Orvelo_Start_Adc
    std::int64_t samples = 0;                // 0: until stopped, or for `durationMs`
    std::int64_t durationMs = 0;             // 0: no limit of time
    int block = 65536;                       // samples a fetch
    std::string output = "-"; // a file name (UTF-8), "-" for standard output, "" for none
    bool replace = false;     // an existing file may be replaced
    Format format = Format::csv;
    int columns = 1; // CSV and npy
};

enum class Ending {
    done,          // every sample asked for, or the time was up
    interrupted,   // a stop after the fetch under way
    abandoned,     // a second stop: the call under way left to itself
    output_closed, // the program reading standard output went away
    board_failed,  // a library call failed
    write_failed,  // the output could not be written
    refused,       // nothing called: the output cannot be made or replaced
};
const char *Ending_Name(Ending ending);

struct Acquisition_Result {
    Ending ending = Ending::done;
    int status = 0;           // the tool's exit status for it
    std::int64_t samples = 0; // in the output
    double seconds = 0;       // from the start of sampling to the end
    // What to tell the user, in order, without the "orvelo: " prefix: failed
    // calls, what the output holds, the summary last.
    std::vector<std::string> lines;
};

class Acquisition {
  public:
    explicit Acquisition(Acquisition_Settings settings);
    ~Acquisition();
    Acquisition(const Acquisition &) = delete;
    Acquisition &operator=(const Acquisition &) = delete;

    // Records; returns once done, failed, stopped or abandoned. `progress` is
    // called about five times a second on this thread.
    Acquisition_Result Run(const std::function<void()> &progress = {});

    // From any thread. The first stop lets the fetch under way finish and
    // returns the seconds it may still take; a second abandons it (returns
    // -1): the recording ends at once with what was written, and the board
    // is stopped and closed only once its call returns.
    int Request_Stop();

    // What a second front end sees of the fetch loop, set before Run; both
    // run on the board's thread. `tap` gets each block fetched, with the
    // number of samples fetched before it, and must never wait: the loop and
    // the writer do not wait for a viewer. `between` runs before each fetch,
    // for other calls on the board, which must not overlap a fetch.
    // An open probes every board not open yet, so a front end with other
    // boards in use runs this one's open and close through `openClose`,
    // which makes the call it is given.
    struct Hooks {
        std::function<void(const int *, std::size_t, std::int64_t)> tap;
        std::function<void()> between;
        std::function<void(const std::function<void()> &)> openClose;
    };
    void Set_Hooks(Hooks hooks);

    // Samples fetched so far, and seconds since sampling started.
    std::int64_t Samples() const;
    double Seconds() const;

    // The state the board's thread shares with Run (acquisition.cpp's own).
    struct Shared;

  private:
    std::shared_ptr<Shared> shared_;
};

} // namespace orvelo_tool

#endif
