// The writer thread of `orvelo acquire`: blocks of samples go through a
// bounded queue to a thread that formats and writes them, so that the next
// fetch is issued while the previous block is written. Portable.
#ifndef ORVELO_TOOL_BLOCK_WRITER_H
#define ORVELO_TOOL_BLOCK_WRITER_H

#include "sample_format.h"
#include "thread_sync.h"

#include <cstdio>
#include <deque>
#include <thread>
#include <vector>

namespace orvelo_tool {

class Block_Writer {
  public:
    // Writes to `out` (left open) through `formatter`; `depth` blocks of
    // `capacity` samples each are in flight at most. The header goes first.
    Block_Writer(std::FILE *out, Sample_Formatter formatter, std::size_t depth,
                 std::size_t capacity);
    ~Block_Writer();
    Block_Writer(const Block_Writer &) = delete;
    Block_Writer &operator=(const Block_Writer &) = delete;

    // A free block of `capacity` samples to fetch into; waits while all
    // blocks are queued. Hand it back with Submit or Discard.
    int *Take();
    // Queues the first `count` samples of a block taken with Take.
    void Submit(int *block, std::size_t count);
    // Returns a taken block unwritten.
    void Discard(int *block);

    // True once a write has failed; what failed is in Error().
    bool Failed() const;
    // Writes everything queued, ends the last row, flushes and stops the
    // thread. Returns false when any write failed (errno value in Error()).
    bool Finish();
    int Error() const;

  private:
    void Run();

    std::FILE *out_;
    Sample_Formatter formatter_;
    std::vector<std::vector<int>> blocks_;

    mutable Thread_Lock lock_;
    Thread_Condition changed_;
    std::vector<int *> free_;
    std::deque<std::pair<int *, std::size_t>> queued_;
    bool finishing_ = false;
    bool failed_ = false;
    int error_ = 0;
    std::thread thread_;
};

} // namespace orvelo_tool

#endif
