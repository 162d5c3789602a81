#include "scanner.h"

namespace orvelo_panel {

Scanner::~Scanner() {
    if (thread_.joinable()) thread_.join();
}

void Scanner::Scan(std::vector<short> ids, Done done) {
    waiting_.push_back(std::move(done));
    if (waiting_.size() > 1) return;
    // The last scan's thread has handed its answer over and is ending.
    if (thread_.joinable()) thread_.join();
    thread_ = std::thread([this, ids = std::move(ids)] {
        std::vector<short> found = probe_(ids);
        post_([this, found] {
            std::vector<Done> waiting = std::move(waiting_);
            waiting_.clear();
            for (Done &done : waiting)
                done(found);
        });
    });
}

} // namespace orvelo_panel
