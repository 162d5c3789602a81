// The scan for boards, off the thread that serves the network: a board that
// does not answer may hold a call for the library's read limit, and that
// thread must go on serving every other page and live view meanwhile. The
// probes run on a thread of the scanner's own; the answer is handed back to
// the serving thread. Portable, so the host build tests it with a probe that
// blocks.
#ifndef ORVELO_PANEL_SCANNER_H
#define ORVELO_PANEL_SCANNER_H

#include <functional>
#include <thread>
#include <vector>

namespace orvelo_panel {

class Scanner {
  public:
    // The IDs of `ids` that opened; called on the scanner's thread.
    using Probe = std::function<std::vector<short>(const std::vector<short> &ids)>;
    // Runs a task on the serving thread.
    using Post = std::function<void(std::function<void()>)>;
    using Done = std::function<void(const std::vector<short> &found)>;

    Scanner(Probe probe, Post post) : probe_(std::move(probe)), post_(std::move(post)) {}
    // Waits for a scan under way.
    ~Scanner();
    Scanner(const Scanner &) = delete;
    Scanner &operator=(const Scanner &) = delete;

    // On the serving thread: probes `ids` and returns at once; `done` gets
    // what opened, on the serving thread. A scan asked for while one is
    // under way is answered by that one.
    void Scan(std::vector<short> ids, Done done);

  private:
    Probe probe_;
    Post post_;
    std::thread thread_;
    std::vector<Done> waiting_; // serving thread only
};

} // namespace orvelo_panel

#endif
