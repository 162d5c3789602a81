#include "block_writer.h"

#include <algorithm>
#include <cstring>

namespace orvelo_tool {

namespace {

// Block times written together: a row is some 45 bytes.
constexpr std::size_t kTimesHeldBack = 1024;
// Formatted pieces waiting to be written, at most: enough for a slow write
// not to hold up the formatting, each as large as a CSV block (under 1 MB).
constexpr std::size_t kPiecesInFlight = 4;

} // namespace

Block_Writer::Block_Writer(Byte_Sink &sink, Sample_Formatter formatter, std::size_t depth,
                           std::size_t capacity, Byte_Sink *times)
    : sink_(sink), times_(times), formatter_(std::move(formatter)), blocks_(depth < 1 ? 1 : depth) {
    for (auto &block : blocks_) {
        block.resize(capacity);
        free_.push_back(block.data());
    }
    formatThread_ = std::thread(&Block_Writer::Format, this);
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

void Block_Writer::Submit(int *block, std::size_t count, const Block_Time &when) {
    {
        std::lock_guard<Thread_Lock> hold(lock_);
        queued_.push_back({block, count, when});
    }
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

Written Block_Writer::Finish() {
    if (thread_.joinable()) {
        {
            std::lock_guard<Thread_Lock> hold(lock_);
            finishing_ = true;
        }
        changed_.notify_all();
        formatThread_.join();
        thread_.join();
    }
    std::lock_guard<Thread_Lock> hold(lock_);
    return written_;
}

void Block_Writer::Send(Piece &piece) {
    {
        std::unique_lock<Thread_Lock> hold(lock_);
        textChanged_.wait(hold, [this] { return pieces_.size() < kPiecesInFlight; });
        pieces_.push_back(std::move(piece));
        piece = Piece();
        if (!spareTexts_.empty()) {
            piece.text = std::move(spareTexts_.back());
            spareTexts_.pop_back();
        }
    }
    textChanged_.notify_all();
}

void Block_Writer::Format() {
    Piece piece;
    formatter_.Header(piece.text);
    piece.header = true;
    if (!piece.text.empty()) Send(piece);
    piece.header = false;
    for (;;) {
        Queued next;
        {
            std::unique_lock<Thread_Lock> hold(lock_);
            changed_.wait(hold, [this] { return finishing_ || !queued_.empty(); });
            if (queued_.empty()) break;
            next = queued_.front();
            queued_.pop_front();
        }
        // After a failure the blocks are still taken off the queue, so that
        // the fetching side never waits for a free block in vain.
        bool format = !Failed();
        if (format) {
            piece.text.clear();
            formatter_.Append(next.block, next.count, piece.text);
            piece.wholeAfter = formatter_.In_Whole_Rows();
            piece.block = true;
            piece.when = next.when;
        }
        {
            std::lock_guard<Thread_Lock> hold(lock_);
            free_.push_back(next.block);
        }
        changed_.notify_all();
        if (format) Send(piece);
    }
    piece.text.clear();
    formatter_.Finish(piece.text);
    piece.wholeAfter = formatter_.Appended();
    if (!piece.text.empty()) Send(piece);
    {
        std::lock_guard<Thread_Lock> hold(lock_);
        formatted_ = true;
    }
    textChanged_.notify_all();
}

bool Block_Writer::Put(const std::vector<char> &text, std::int64_t wholeAfter, bool header) {
    const char *data = text.data();
    std::size_t size = text.size(), done = sink_.Write(data, size);
    if (done < size) {
        // Once more for the rest: a short write need not be a failure, and if
        // it is, this one says why (a first short write often says nothing).
        if (auto held = sink_.Size())
            done = static_cast<std::size_t>(
                std::min<std::uint64_t>(size, *held > offset_ ? *held - offset_ : 0));
        done += sink_.Write(data + done, size - done);
        if (done < size) {
            if (auto held = sink_.Size())
                done = static_cast<std::size_t>(
                    std::min<std::uint64_t>(size, *held > offset_ ? *held - offset_ : 0));
            Fail(data, done, header);
            return false;
        }
    }
    offset_ += size;
    if (header) {
        dataStart_ = wholeOffset_ = offset_;
    } else if (std::size_t row = formatter_.Row_Bytes()) {
        wholeOffset_ = dataStart_ + (offset_ - dataStart_) / row * row;
        wholeSamples_ =
            static_cast<std::int64_t>((wholeOffset_ - dataStart_) / formatter_.Sample_Bytes());
    } else {
        const void *lf = nullptr;
        for (std::size_t i = size; i-- > 0;)
            if (data[i] == '\n') {
                lf = data + i;
                break;
            }
        if (lf) {
            wholeOffset_ = offset_ - size + (static_cast<const char *>(lf) - data) + 1;
            wholeSamples_ = wholeAfter;
        }
    }
    return true;
}

void Block_Writer::Fail(const char *data, std::size_t done, bool header) {
    std::uint64_t keep = wholeOffset_;
    std::int64_t samples = wholeSamples_;
    if (header) {
        keep = 0;
    } else if (std::size_t row = formatter_.Row_Bytes()) {
        keep = dataStart_ + (offset_ + done - dataStart_) / row * row;
        samples = static_cast<std::int64_t>((keep - dataStart_) / formatter_.Sample_Bytes());
    } else {
        // Every LF written ends a row of `columns` samples; a short last row
        // is ended only by Finish, whose piece holds no sample.
        std::size_t ends = 0, last = 0;
        for (std::size_t i = 0; i < done; ++i)
            if (data[i] == '\n') ++ends, last = i + 1;
        if (ends) {
            keep = offset_ + last;
            samples += static_cast<std::int64_t>(ends) * formatter_.columns();
        }
    }
    Write_Failure failure = sink_.Failure();
    std::uint64_t bytes = offset_ + done;
    if (sink_.Cut(keep)) bytes = keep;
    std::lock_guard<Thread_Lock> hold(lock_);
    failed_ = true;
    written_.samples = samples;
    written_.bytes = bytes;
    written_.failure = failure;
}

bool Block_Writer::Flush_Times() {
    if (!times_ || (pendingTimes_.empty() && timesOffset_ > 0)) return true;
    std::vector<char> text;
    if (timesOffset_ == 0)
        text.assign(Block_Times::kHeader,
                    Block_Times::kHeader + std::char_traits<char>::length(Block_Times::kHeader));
    for (const Block_Time &t : pendingTimes_)
        Block_Times::Format(t, text);
    if (times_->Write(text.data(), text.size()) == text.size()) {
        timesOffset_ += text.size();
        for (const Block_Time &t : pendingTimes_)
            timesWritten_.Add(t);
        pendingTimes_.clear();
        return true;
    }
    // Whole rows only, as before this write.
    Write_Failure failure = times_->Failure();
    times_->Cut(timesOffset_);
    pendingTimes_.clear();
    // After a failed write of samples, that failure is the one said.
    if (Failed()) return false;
    std::uint64_t keep = wholeOffset_;
    if (sink_.Cut(keep)) offset_ = keep;
    std::lock_guard<Thread_Lock> hold(lock_);
    failed_ = true;
    written_.samples = wholeSamples_;
    written_.bytes = keep;
    written_.failure = failure;
    return false;
}

void Block_Writer::Run() {
    bool ok = true, timesBegun = false;
    for (;;) {
        Piece next;
        {
            std::unique_lock<Thread_Lock> hold(lock_);
            textChanged_.wait(hold, [this] { return formatted_ || !pieces_.empty(); });
            if (pieces_.empty()) break;
            next = std::move(pieces_.front());
            pieces_.pop_front();
        }
        textChanged_.notify_all();
        // The block times' header goes after the samples' header, before any
        // block.
        if (ok && !next.header && !timesBegun) {
            ok = Flush_Times();
            timesBegun = true;
        }
        if (ok) {
            ok = Put(next.text, next.wholeAfter, next.header);
            if (ok && next.block && times_) {
                pendingTimes_.push_back(next.when);
                if (pendingTimes_.size() >= kTimesHeldBack) ok = Flush_Times();
            }
        }
        std::lock_guard<Thread_Lock> hold(lock_);
        if (spareTexts_.size() < kPiecesInFlight) spareTexts_.push_back(std::move(next.text));
    }
    // The formatting thread is done: the formatter is this thread's.
    std::int64_t samples;
    // The times of the blocks written, whatever ended the writing.
    ok = Flush_Times() && ok;
    if (ok) {
        samples = formatter_.Appended();
    } else {
        std::lock_guard<Thread_Lock> hold(lock_);
        samples = written_.samples;
    }
    bool stale = false;
    // The npy header counts the rows kept, however the writing ended; a short
    // last row has no place in the array's shape.
    if (formatter_.format() == Format::npy && dataStart_ > 0) {
        std::int64_t rows = samples / formatter_.columns();
        if (ok && rows * formatter_.columns() != samples) {
            samples = rows * formatter_.columns();
            std::uint64_t keep = dataStart_ + static_cast<std::uint64_t>(samples) * 2;
            if (sink_.Cut(keep)) offset_ = keep;
        }
        std::vector<char> start;
        formatter_.Header(start);
        std::string header = Npy_Header(rows, formatter_.columns());
        if (std::string(start.begin(), start.end()) != header)
            stale = !sink_.Overwrite_Start(header.data(), header.size());
    }
    std::lock_guard<Thread_Lock> hold(lock_);
    written_.samples = samples;
    if (ok) written_.bytes = offset_;
    written_.headerStale = stale;
    written_.times = timesWritten_;
}

} // namespace orvelo_tool
