/*
 * Moves blocks of samples from a fetching thread to a thread that formats and writes them. A fixed
 * set of buffers circulates from the free list to the taker, the queue, the writer and back, so
 * slow output makes Take wait instead of using more memory. One lock guards both lists, the flags
 * and the error value. Blocks must be submitted before Finish, which drains the queue and joins
 * the thread.
 */
#include "block_writer.h"

#include <cerrno>

namespace orvelo_tool {

Block_Writer::Block_Writer(std::FILE *out, Sample_Formatter formatter, std::size_t depth,
                           std::size_t capacity)
    : out_(out), formatter_(formatter), blocks_(depth < 1 ? 1 : depth) {
    for (auto &block : blocks_) {
        block.resize(capacity);
        free_.push_back(block.data());
    }
    thread_ = std::thread(&Block_Writer::Run, this);
}

Block_Writer::~Block_Writer() {
    Finish();
}

int *Block_Writer::Take() {
    std::unique_lock<Thread_Lock> hold(lock_);
    changed_.wait(hold, [this] { return !free_.empty(); });
    int *block = free_.back();
    free_.pop_back();
    return block;
}

void Block_Writer::Submit(int *block, std::size_t count) {
    {
        std::lock_guard<Thread_Lock> hold(lock_);
        queued_.emplace_back(block, count);
    }
    // Takers and the writer wait on the same condition for different things, so all are woken and
    // each checks its own.
    changed_.notify_all();
}

void Block_Writer::Discard(int *block) {
    {
        std::lock_guard<Thread_Lock> hold(lock_);
        free_.push_back(block);
    }
    changed_.notify_all();
}

bool Block_Writer::Failed() const {
    std::lock_guard<Thread_Lock> hold(lock_);
    return failed_;
}

int Block_Writer::Error() const {
    std::lock_guard<Thread_Lock> hold(lock_);
    return error_;
}

bool Block_Writer::Finish() {
    // No longer joinable after the first call, so the destructor may follow an explicit Finish.
    if (thread_.joinable()) {
        {
            std::lock_guard<Thread_Lock> hold(lock_);
            finishing_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    return !Failed();
}

void Block_Writer::Run() {
    std::vector<char> text;
    bool ok = true;
    auto write = [&] {
        // After a failure the blocks are still taken off the queue, so that
        // the fetching side never waits for a free block in vain.
        if (ok && !text.empty() && std::fwrite(text.data(), 1, text.size(), out_) != text.size()) {
            ok = false;
            std::lock_guard<Thread_Lock> hold(lock_);
            failed_ = true;
            error_ = errno;
        }
        text.clear();
    };
    formatter_.Header(text);
    write();
    for (;;) {
        std::pair<int *, std::size_t> next;
        {
            std::unique_lock<Thread_Lock> hold(lock_);
            changed_.wait(hold, [this] { return finishing_ || !queued_.empty(); });
            // Finishing alone does not end the loop: blocks still queued are written first.
            if (queued_.empty()) break;
            next = queued_.front();
            queued_.pop_front();
        }
        // Runs without the lock, so Take and Submit do not wait for the output.
        if (ok) formatter_.Append(next.first, next.second, text);
        write();
        {
            std::lock_guard<Thread_Lock> hold(lock_);
            free_.push_back(next.first);
        }
        changed_.notify_all();
    }
    formatter_.Finish(text);
    write();
    // fwrite may only have filled the buffer, so a full disk can first show here.
    if (ok && std::fflush(out_) != 0) {
        std::lock_guard<Thread_Lock> hold(lock_);
        failed_ = true;
        error_ = errno;
    }
}

} // namespace orvelo_tool
