// Several boards recorded in one run: each board's own Acquisition on a
// thread of its own, all opened and configured before any starts, one stop
// for all, and one run file that lists what each board's recording holds.
#ifndef ORVELO_RECORDING_RIG_H
#define ORVELO_RECORDING_RIG_H

#include "acquisition.h"
#include "metadata.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orvelo_tool {

struct Rig_Result {
    int status = 0; // the first board's that failed by itself, in the order given; 0: none
    std::vector<Acquisition_Result> boards; // in the order given
    std::vector<std::string> lines;         // the run file's own, after the boards'
};

// The boards of `wanted` that open now, each closed again (for `all`); the
// last failed open's result in `failure`.
std::vector<std::int64_t> Boards_That_Open(const std::vector<std::int64_t> &wanted, short *failure);

class Rig {
  public:
    // One recording a board, each with its own output file; the run file
    // goes to `runFile`. With `allOrNothing`, a board that fails stops
    // every other (and none starts when one's set-up failed).
    Rig(std::vector<Acquisition_Settings> boards, std::string runFile, bool replace,
        bool allOrNothing);
    ~Rig();
    Rig(const Rig &) = delete;
    Rig &operator=(const Rig &) = delete;

    // What a front end that shows each board sees of it, set before Run:
    // each board's own hooks (its `beforeStart` is the rig's), in the order
    // given, and `ended`, on the board's thread once its recording ended.
    void Set_Hooks(std::vector<Acquisition::Hooks> boards,
                   std::function<void(std::size_t, const Acquisition_Result &)> ended);

    Rig_Result Run(const std::function<void()> &progress = {});
    // As Acquisition::Request_Stop, for every board.
    int Request_Stop(const std::string &userReason = {});
    std::int64_t Samples() const;
    double Seconds() const;

    struct State;

  private:
    std::unique_ptr<State> state_;
};

} // namespace orvelo_tool

#endif
