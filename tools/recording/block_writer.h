// The writer of `orvelo acquire`: blocks of samples go through a bounded
// queue to a thread that formats them, and their text through another to a
// thread that writes it, so that the next fetch is issued while the previous
// block is formatted and the one before it written (the file's checksum is
// made on a thread of the destination's own). A failed write leaves whole
// rows (or samples) only. Portable.
#ifndef ORVELO_TOOL_BLOCK_WRITER_H
#define ORVELO_TOOL_BLOCK_WRITER_H

#include "block_times.h"
#include "sample_format.h"
#include "thread_sync.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace orvelo_tool {

// Why a write stopped short.
struct Write_Failure {
    enum Kind { none, disk_full, closed, other } kind = none;
    std::string text; // the system's words, for `other`
};

// Where the writer's bytes go: a file, or a pipe that cannot be cut.
class Byte_Sink {
  public:
    virtual ~Byte_Sink() = default;
    // Appends `size` bytes after whatever the destination holds; returns how
    // many it took: all, or fewer with Failure() saying why.
    virtual std::size_t Write(const char *data, std::size_t size) = 0;
    virtual Write_Failure Failure() const = 0;
    // The bytes the destination holds; nothing for a pipe.
    virtual std::optional<std::uint64_t> Size() = 0;
    // Keeps the first `size` bytes only; false when it cannot.
    virtual bool Cut(std::uint64_t size) = 0;
    // Writes `size` bytes over the first ones (the npy header); false when it
    // cannot.
    virtual bool Overwrite_Start(const char *data, std::size_t size) = 0;
};

// How the writing went, once finished.
struct Written {
    std::int64_t samples = 0; // in the destination, in whole rows after a failure
    std::uint64_t bytes = 0;  // the destination's length as the writer left it
    Write_Failure failure;    // kind `none` when every write went through
    bool headerStale = false; // an npy header that could not be corrected
    Block_Times times;        // the rows in the block-time file
};

class Block_Writer {
  public:
    // Writes to `sink`, which must outlive the writer, through `formatter`;
    // `depth` blocks of `capacity` samples each are in flight at most. The
    // header goes first. With `times`, each block's time goes there once its
    // samples are written (a block-time file); a failed write there fails the
    // recording as one of the samples does.
    Block_Writer(Byte_Sink &sink, Sample_Formatter formatter, std::size_t depth,
                 std::size_t capacity, Byte_Sink *times = nullptr);
    ~Block_Writer();
    Block_Writer(const Block_Writer &) = delete;
    Block_Writer &operator=(const Block_Writer &) = delete;

    // A free block of `capacity` samples to fetch into; waits while all
    // blocks are queued. Hand it back with Submit or Discard.
    int *Take();
    // Queues the first `count` samples of a block taken with Take, fetched
    // `when`.
    void Submit(int *block, std::size_t count, const Block_Time &when = {});
    // Returns a taken block unwritten.
    void Discard(int *block);

    // True once a write has failed; nothing more is written after it.
    bool Failed() const;
    // Writes everything queued, ends the last row, puts the npy header's real
    // row count over it and stops the thread. What it wrote; the same on
    // later calls.
    Written Finish();

  private:
    // A formatted piece on its way to the destination.
    struct Piece {
        std::vector<char> text;
        std::int64_t wholeAfter = 0; // samples in whole rows once it is written
        bool header = false;
        bool block = false; // a block's samples, written with its time
        Block_Time when;
    };
    // The formatting thread, and the writing one.
    void Format();
    void Run();
    // Hands a formatted piece to the writing thread; waits while all the
    // pieces in flight are queued.
    void Send(Piece &piece);
    // Writes one formatted piece; `wholeAfter` is the samples in whole rows
    // once it is written. False when it failed (the destination then cut).
    bool Put(const std::vector<char> &text, std::int64_t wholeAfter, bool header);
    void Fail(const char *data, std::size_t done, bool header);
    // Writes the block times held back; false when it failed (the recording
    // then ends with whole rows of both files).
    bool Flush_Times();

    Byte_Sink &sink_;
    Byte_Sink *times_;
    std::vector<Block_Time> pendingTimes_; // the writer thread's, until flushed
    std::uint64_t timesOffset_ = 0;
    Block_Times timesWritten_;
    Sample_Formatter formatter_;
    std::vector<std::vector<int>> blocks_;

    // The writer thread's own: bytes written, and the end of the last whole
    // row (or sample) with the samples up to it.
    std::uint64_t offset_ = 0, dataStart_ = 0, wholeOffset_ = 0;
    std::int64_t wholeSamples_ = 0;

    mutable Thread_Lock lock_;
    Thread_Condition changed_;
    std::vector<int *> free_;
    struct Queued {
        int *block;
        std::size_t count;
        Block_Time when;
    };
    std::deque<Queued> queued_;
    bool finishing_ = false;
    bool failed_ = false;
    Written written_;
    // The pieces from the formatting thread to the writing one; the last
    // formatted, the formatter is the writing thread's to read.
    Thread_Condition textChanged_;
    std::deque<Piece> pieces_;
    std::vector<std::vector<char>> spareTexts_;
    bool formatted_ = false;
    std::thread formatThread_, thread_;
};

} // namespace orvelo_tool

#endif
