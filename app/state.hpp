#pragma once
// The one record of shared application state: the last results of each kind
// of analysis, the retained log lines and the two flags of the one-operation
// rule. Every field sits behind its own lock, held only to copy a value in or
// out; long work always runs on copies, and no path holds two locks at once.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/log.hpp"
#include "core/backup/ios.hpp"
#include "core/carver/deep_scan.hpp"
#include "core/fs/volumes.hpp"
#include "core/medium_identity.hpp"
#include "core/sorter/sorter.hpp"

namespace mlr::app {

// A flag shared between the state and the workers that must test or clear it:
// each worker keeps its own reference, so the flag outlives whoever drops theirs.
using SharedFlag = std::shared_ptr<std::atomic<bool>>;

// A value behind its own lock. Nothing hands out a reference into it.
template <class T>
class Locked {
public:
    T copy() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    void set(T value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }
    // Runs `f` on the value under the lock; `f` must not take another lock.
    template <class F>
    auto with(F&& f) {
        std::lock_guard lock(mutex_);
        return f(value_);
    }
    template <class F>
    auto with(F&& f) const {
        std::lock_guard lock(mutex_);
        return f(value_);
    }

private:
    mutable std::mutex mutex_;
    T value_{};
};

// The rows of one kind of analysis with the source they were read from, so a
// recovery or a preview reads rows only from the medium that produced them;
// `medium` tells that medium from another found behind the same path later
// (none taken for a folder).
template <class Row>
struct Analysis {
    std::string source;
    std::vector<Row> rows;
    MediumIdentity medium{};
    bool finished = false;  // the analysis ended with these rows, none perhaps
};

struct BackupAnalysis {
    std::string source;
    std::vector<BackupEntry> rows;
    bool encrypted = false;
    bool finished = false;
};

// The workers of long operations still alive, so that closing the program can
// stop them and wait for them: no static object is torn down under a worker.
class LiveWorkers {
public:
    // Counts one more; refused once the program is closing.
    bool enter() {
        std::lock_guard lock(mutex_);
        if (closing_.load()) return false;
        ++count_;
        return true;
    }
    void leave() {
        std::lock_guard lock(mutex_);
        --count_;
        if (count_ == 0) ended_.notify_all();
    }
    bool closing() const { return closing_.load(); }
    // Refuses every later enter(); true when none is alive within `bound`.
    bool close_and_wait(std::chrono::milliseconds bound) {
        std::unique_lock lock(mutex_);
        closing_.store(true);
        return ended_.wait_for(lock, bound, [this] { return count_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable ended_;
    std::uint64_t count_ = 0;
    std::atomic<bool> closing_{false};
};

// The completion event of the latest analysis as the page received it: a page
// loaded anew after its display process ended is shown it again. Empty while
// an analysis runs and after one failed (the page shows no result then).
struct ShownResult {
    std::string event;
    std::shared_ptr<const std::string> payload;
    // The method of the analysis that runs ("scan", …), from its start on:
    // a page loaded anew meanwhile shows its waiting screen under that method.
    std::string analysing;

    static ShownResult while_analysing(std::string method) {
        ShownResult running;
        running.analysing = std::move(method);
        return running;
    }
};

struct AppState {
    Locked<Analysis<Hit>> scan_results;
    Locked<Analysis<DeletedFile>> undelete_results;
    Locked<Analysis<SortedFile>> sort_results;
    Locked<BackupAnalysis> backup_files;  // the entries and the encrypted flag together
    Locked<std::string> source_path;      // the source of the latest analysis of any kind
    Locked<ShownResult> shown_result;
    SharedFlag cancel_requested = std::make_shared<std::atomic<bool>>(false);
    SharedFlag busy = std::make_shared<std::atomic<bool>>(false);
    Locked<std::vector<LogLine>> logs;
    LiveWorkers live;

    // Busy test-and-set: true when this caller now owns the one operation.
    bool try_claim_busy() { return !busy->exchange(true); }
    void release_busy() { busy->store(false); }
    bool is_busy() const { return busy->load(); }

    void request_cancel() { cancel_requested->store(true); }
    void reset_cancel() { cancel_requested->store(false); }
    bool cancel_is_requested() const { return cancel_requested->load(); }
};

}  // namespace mlr::app
