#pragma once
// Inside the workbook reader: the threads that parse pieces, the flow of one part's pieces
// through them, and the cutter that cuts a part into pieces while it unpacks.
#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "xlsx/reader_internal.h"

namespace torva::xlsx::detail {

// Bytes of one part's pieces waiting for a thread or being parsed.
inline constexpr std::size_t kBytesInFlight = 32u << 20;

// Whole megabytes, rounded up, for messages.
std::string megabytes(std::uint64_t bytes);
// The cores this process may run on.
unsigned usable_cores();

// A few threads for the pieces; jobs of the first rank (the shared strings, which every sheet
// piece may need) go before those of the second.
class Workers {
public:
    explicit Workers(unsigned threads) {
        for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
    }
    ~Workers() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        for (auto& t : threads_) t.join();
    }
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    std::size_t size() const { return threads_.size(); }

    void post(bool second_rank, std::function<void()> job) {
        {
            std::lock_guard lock(mutex_);
            (second_rank ? second_ : first_).push_back(std::move(job));
        }
        wake_.notify_one();
    }

private:
    void work() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return stop_ || !first_.empty() || !second_.empty(); });
                auto& queue = !first_.empty() ? first_ : second_;
                if (queue.empty()) return;  // stopping
                job = std::move(queue.front());
                queue.pop_front();
            }
            job();  // jobs catch their own failures
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> first_, second_;
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

// Runs fn(0) .. fn(n - 1) on the workers and the calling thread; fn catches its own failures.
void parallel_for(Workers* workers, std::size_t n, const std::function<void(std::size_t)>& fn);

// Piece buffers handed back once their piece is parsed, so that a read reuses the same memory
// for its pieces instead of touching fresh pages for every one.
class BufferPool {
public:
    std::string take(std::size_t capacity) {
        std::string s;
        {
            std::lock_guard lock(mutex_);
            if (!free_.empty()) {
                s = std::move(free_.back());
                free_.pop_back();
                held_ -= s.capacity();
            }
        }
        s.clear();
        s.reserve(capacity);
        return s;
    }
    void give(std::string&& s) {
        std::string gone;
        std::lock_guard lock(mutex_);
        if (held_ + s.capacity() > kBytesInFlight) {
            gone = std::move(s);
            return;
        }
        held_ += s.capacity();
        free_.push_back(std::move(s));
    }

private:
    std::mutex mutex_;
    std::vector<std::string> free_;
    std::size_t held_ = 0;
};

// The pieces of one part on their way through the threads: results kept in piece order, the
// bytes in flight bounded, the failure of the earliest piece kept. Without workers every
// piece is parsed when it is handed over.
template <class Result>
class PieceFlow {
public:
    using Parse = std::function<Result(std::string_view piece, bool last)>;
    PieceFlow(Workers* workers, BufferPool& buffers, bool second_rank, Parse parse)
        : workers_(workers), buffers_(buffers), second_rank_(second_rank), parse_(std::move(parse)) {}
    ~PieceFlow() { wait(); }
    PieceFlow(const PieceFlow&) = delete;
    PieceFlow& operator=(const PieceFlow&) = delete;

    // Hands a piece over, waiting while too many bytes are in flight; false once the part has
    // failed, so reading it may stop.
    bool submit(std::string bytes, bool last) {
        std::size_t index;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] {
                return failed_at_ != kNone || in_flight_ == 0 || in_flight_ + bytes.capacity() <= kBytesInFlight;
            });
            if (failed_at_ != kNone) return false;
            index = base_ + results_.size();
            results_.emplace_back();
            done_.push_back(false);
            in_flight_ += bytes.capacity();
            ++pending_;
        }
        auto job = [this, index, last, b = std::move(bytes)]() mutable { run(index, std::move(b), last); };
        if (workers_)
            workers_->post(second_rank_, std::move(job));
        else
            job();
        return !failed();
    }
    // A failure met after the pieces handed over so far.
    void fail(std::exception_ptr error) {
        std::lock_guard lock(mutex_);
        record(base_ + results_.size(), std::move(error));
    }
    // The first piece not yet taken, once it is parsed and no earlier piece failed; it leaves
    // the flow. For a reader that hands the pieces on in order while later ones are parsed.
    std::optional<Result> take_ready() {
        std::lock_guard lock(mutex_);
        if (results_.empty() || !done_.front() || failed_at_ <= base_) return std::nullopt;
        std::optional<Result> out(std::move(results_.front()));
        results_.pop_front();
        done_.pop_front();
        ++base_;
        return out;
    }
    bool failed() const {
        std::lock_guard lock(mutex_);
        return failed_at_ != kNone;
    }
    // Waits for every piece handed over.
    void wait() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return pending_ == 0; });
    }
    // Waits, then raises the earliest failure.
    void finish() {
        wait();
        if (error_) std::rethrow_exception(error_);
    }
    // After wait(): the earliest failure and the index of its piece (the number of pieces handed
    // over for a failure met between pieces); none when nothing failed. Indexes count the
    // pieces taken by take_ready() too; results() holds those not taken.
    std::exception_ptr error() const { return error_; }
    std::size_t failed_at() const { return failed_at_; }
    std::deque<Result>& results() { return results_; }

private:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    void run(std::size_t index, std::string bytes, bool last) {
        bool skip;
        {
            std::lock_guard lock(mutex_);
            skip = failed_at_ < index;  // an earlier piece failed: its failure is the one told
        }
        std::optional<Result> result;
        std::exception_ptr error;
        if (!skip) {
            try {
                result.emplace(parse_(bytes, last));
            } catch (...) {
                error = std::current_exception();
            }
        }
        const std::size_t size = bytes.capacity();
        buffers_.give(std::move(bytes));
        std::lock_guard lock(mutex_);
        if (result && index < failed_at_) results_[index - base_] = std::move(*result);
        done_[index - base_] = true;
        if (error) record(index, std::move(error));
        in_flight_ -= size;
        --pending_;
        changed_.notify_all();
    }
    void record(std::size_t index, std::exception_ptr error) {
        if (index >= failed_at_) return;
        failed_at_ = index;
        error_ = std::move(error);
        // Later pieces no longer matter.
        for (std::size_t i = index + 1; i < base_ + results_.size(); ++i) results_[i - base_] = Result();
        changed_.notify_all();
    }

    Workers* workers_;
    BufferPool& buffers_;
    bool second_rank_;
    Parse parse_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Result> results_;
    std::deque<bool> done_;  // per piece of results_: parsed (or failed)
    std::size_t base_ = 0;   // pieces taken from the front
    std::size_t in_flight_ = 0, pending_ = 0;
    std::size_t failed_at_ = kNone;
    std::exception_ptr error_;
};

// Cuts a part into pieces while it unpacks: first its head up to the container's start tag
// (checked by the scanner), then the container's content just before item start tags (rows,
// string items) that follow the end of an item, outside comments, CDATA sections and
// processing instructions; from the container's end tag on, the rest goes into the last piece.
// A piece never holds less than piece_bytes unless it is the last. Pieces over 32 MB (a head,
// a single row or string) and parts in another encoding than UTF-8 over 64 MB fail as too large.
class Cutter {
public:
    // Takes a piece, with the head that the part's pieces are read under; false once the part
    // has failed, so reading it may stop.
    using Submit = std::function<bool(std::string&& piece, bool last, const PartHead& head)>;
    Cutter(PartKind kind, const std::string& part, const ReadLimits& limits, ReadBudget& budget, BufferPool& buffers,
           Submit submit);
    ~Cutter();
    Cutter(const Cutter&) = delete;
    Cutter& operator=(const Cutter&) = delete;

    // More bytes of the part; false once the part's reading may stop.
    bool feed(const char* data, std::size_t n);
    // The end of the part: the rest is the last piece.
    void finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace torva::xlsx::detail
