/*
 * Test doubles for the app's outside services: an event sink that records what is emitted and lets
 * tests wait for it, a worker starter that keeps its threads to join later, a source opener that
 * logs paths and can be made to fail, a fixed environment, a clock moved by hand, dialogs answered
 * from a queue, and a folder opener that logs and can fail. Most of them guard their recorded
 * state with a mutex, so worker threads and the test thread can use them at once.
 */
#include "tests/app/support/doubles.hpp"

#include "core/source.hpp"

namespace mlr::app::testing {

// Plain emits are recorded with a null text key.
bool RecordingSink::emit(std::string_view event, std::string payload_json) {
    return emit_shown(event, std::move(payload_json), Json());
}

// The hook is copied under the lock but called outside it, so a hook can call back into the sink
// without deadlocking. It runs even when delivery is off.
bool RecordingSink::emit_shown(std::string_view event, std::string payload_json, const Json& text_key) {
    std::function<void(std::string_view)> hook;
    {
        std::lock_guard lock(mutex_);
        hook = hook_;
    }
    if (hook) hook(event);
    {
        std::lock_guard lock(mutex_);
        // With delivery off, the event is dropped and false is returned, as a failed send would
        // be.
        if (!delivering_) return false;
        events_.push_back({std::string(event), std::move(payload_json), text_key});
    }
    changed_.notify_all();
    return true;
}

std::vector<RecordedEvent> RecordingSink::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<RecordedEvent> RecordingSink::named(std::string_view event) const {
    std::lock_guard lock(mutex_);
    std::vector<RecordedEvent> out;
    for (const auto& e : events_)
        if (e.name == event) out.push_back(e);
    return out;
}

// Waits up to timeout for the count-th event with this name, counting from 1, and returns it, or
// nullopt on timeout. For example, with progress, scan-done, progress recorded, count 2 returns
// the second progress. A count of 0 never matches.
std::optional<RecordedEvent> RecordingSink::wait_for(std::string_view event, std::size_t count,
                                                     std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    std::optional<RecordedEvent> found;
    changed_.wait_for(lock, timeout, [&] {
        std::size_t seen = 0;
        for (const auto& e : events_) {
            if (e.name != event) continue;
            if (++seen == count) {
                found = e;
                return true;
            }
        }
        return false;
    });
    return found;
}

void RecordingSink::on_emit(std::function<void(std::string_view event)> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
}

void RecordingSink::clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
}

void RecordingSink::set_delivering(bool on) {
    std::lock_guard lock(mutex_);
    delivering_ = on;
}

// Never fails. The thread is kept until join_all, and started_ counts every start and is never
// reset.
std::optional<Error> JoinableWorkers::start(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    threads_.emplace_back(std::move(work));
    ++started_;
    return std::nullopt;
}

// Swaps the list out under the lock and joins outside it, so work being joined can still call
// start. It loops until a swap finds no new threads.
void JoinableWorkers::join_all() {
    for (;;) {
        std::vector<std::thread> batch;
        {
            std::lock_guard lock(mutex_);
            batch.swap(threads_);
        }
        if (batch.empty()) return;
        for (auto& t : batch) t.join();
    }
}

std::size_t JoinableWorkers::started() const {
    std::lock_guard lock(mutex_);
    return started_;
}

// Each path is logged, even when fail_with makes the open fail before the file is touched.
// Otherwise the real file is opened.
Result<std::unique_ptr<ReadAt>> ScriptedSources::open(const std::string& path) {
    {
        std::lock_guard lock(mutex_);
        opened_.push_back(path);
    }
    if (fail_with) return *fail_with;
    auto source = Source::open(path);
    if (!source) return source.error();
    return std::unique_ptr<ReadAt>(std::make_unique<Source>(std::move(source).value()));
}

std::vector<std::string> ScriptedSources::opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
}

std::optional<std::string> FakeEnvironment::get(const std::string& name) const {
    const auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
}

// Time only moves when advance is called.
std::chrono::steady_clock::time_point ManualClock::now() {
    std::lock_guard lock(mutex_);
    return now_;
}

void ManualClock::advance(std::chrono::nanoseconds d) {
    std::lock_guard lock(mutex_);
    now_ += d;
}

void FakeDialogs::choose_folder(std::string title, PathReply done) {
    {
        std::lock_guard lock(mutex_);
        requests_.push_back({std::move(title), {}, false});
    }
    // The callback runs before choose_folder returns, taking the next queued answer.
    done(next());
}

void FakeDialogs::choose_file(std::string title, std::vector<FileFilter> filters, PathReply done) {
    {
        std::lock_guard lock(mutex_);
        requests_.push_back({std::move(title), std::move(filters), true});
    }
    done(next());
}

void FakeDialogs::answer_next(std::optional<std::string> path) {
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(path));
}

std::vector<FakeDialogs::Request> FakeDialogs::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

// Answers are used first in, first out. When none is queued, the reply is nullopt.
std::optional<std::string> FakeDialogs::next() {
    std::lock_guard lock(mutex_);
    if (answers_.empty()) return std::nullopt;
    auto answer = std::move(answers_.front());
    answers_.erase(answers_.begin());
    return answer;
}

// The path is logged whether or not the open fails. A nullopt fail_with means success.
std::optional<Text> FakeOpener::open_folder(const std::string& path) {
    std::lock_guard lock(mutex_);
    opened_.push_back(path);
    return fail_with;
}

std::vector<std::string> FakeOpener::opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
}

}  // namespace mlr::app::testing
