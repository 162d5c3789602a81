// One recording, from the board's open to the metadata file, with no command
// line in it: `orvelo acquire` drives it, and so does the panel. Settings go
// in (checked with Settings_Problem first); progress, a stop request and how
// it ended come out.
#ifndef ORVELO_RECORDING_ACQUISITION_H
#define ORVELO_RECORDING_ACQUISITION_H

#include "outcome.h"
#include "settings.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orvelo_tool {

struct Acquisition_Result {
    Ending ending = Ending::done;
    int status = 0;           // the tool's exit status for it
    std::int64_t samples = 0; // in the output
    double seconds = 0;       // from the start of sampling to the end
    // A file kept: its name, its metadata's and its checksum; when sampling
    // started (UTC, ISO 8601; empty when it never did).
    std::string file, metadataFile, sha256, startTime;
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
    // A first stop ends a recording until stopped as `stopped`, one with a
    // count or time not yet reached as `interrupted`; `userReason`, when
    // given, says the user asked for this end ("stopped from the panel"):
    // it is then `stopped` whatever was asked, and that line says why.
    int Request_Stop(const std::string &userReason = {});

    // What a second front end sees of the fetch loop, set before Run; both
    // run on the board's thread. `tap` gets each block fetched, with the
    // number of samples fetched before it, and must never wait: the loop and
    // the writer do not wait for a viewer. `between` runs before each fetch,
    // for other calls on the board, which must not overlap a fetch.
    // An open probes every board not open yet, so a front end with other
    // boards in use runs this one's open and close through `openClose`,
    // which makes the call it is given. `beforeStart` runs once the board is
    // open and configured, just before sampling starts (false when set-up
    // failed): several boards wait there for each other, to start together.
    struct Hooks {
        std::function<void(const int *, std::size_t, std::int64_t)> tap;
        std::function<void()> between;
        std::function<void(const std::function<void()> &)> openClose;
        std::function<void(bool)> beforeStart;
    };
    void Set_Hooks(Hooks hooks);

    std::int64_t Board() const;
    const std::string &Output() const;

    // Samples fetched so far, and seconds since sampling started.
    std::int64_t Samples() const;
    double Seconds() const;

    // The state the board's thread shares with Run (acquisition_state.h).
    struct Shared;

  private:
    std::shared_ptr<Shared> shared_;
};

} // namespace orvelo_tool

#endif
