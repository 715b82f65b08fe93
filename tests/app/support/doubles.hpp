#pragma once
// Test doubles of the application's services, and the recording event sink
// that lets a test wait for an event instead of sleeping.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/bridge.hpp"
#include "app/dialogs.hpp"
#include "app/json.hpp"
#include "app/services.hpp"

namespace mlr::app::testing {

using namespace std::chrono_literals;
inline constexpr std::chrono::milliseconds kWait = 60s;  // generous: sanitizer builds are slow

struct RecordedEvent {
    std::string name;
    std::string payload;  // compact JSON as sent
    Json json() const { return Json::parse(payload); }
    Json text_key = Json();  // the shown text's key sent beside it, or null
};

class RecordingSink final : public EventSink {
public:
    bool emit(std::string_view event, std::string payload_json) override;
    bool emit_shown(std::string_view event, std::string payload_json, const Json& text_key) override;

    std::vector<RecordedEvent> events() const;
    std::vector<RecordedEvent> named(std::string_view event) const;
    // Waits until `count` events of that name have been sent; the last of
    // them, or nullopt after the timeout.
    std::optional<RecordedEvent> wait_for(std::string_view event, std::size_t count = 1,
                                          std::chrono::milliseconds timeout = kWait) const;
    void clear();
    // While false, emit() records nothing and answers false, as a shell that
    // cannot deliver.
    void set_delivering(bool on);
    // Called with each event's name before it is recorded, on the sending
    // thread (to press "cancel" when the first progress arrives, say).
    void on_emit(std::function<void(std::string_view event)> hook);

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<RecordedEvent> events_;
    bool delivering_ = true;
    std::function<void(std::string_view event)> hook_;
};

// Starts each operation on a thread that the test joins.
class JoinableWorkers final : public WorkerStarter {
public:
    ~JoinableWorkers() override { join_all(); }
    std::optional<Error> start(std::function<void()> work) override;
    void join_all();
    std::size_t started() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::thread> threads_;
    std::size_t started_ = 0;
};

// A system that refuses every new thread.
class RefusingWorkers final : public WorkerStarter {
public:
    std::optional<Error> start(std::function<void()>) override {
        return Error::make(ErrorKind::Other, "Resource temporarily unavailable");
    }
};

// Opens real files, unless told to fail with a given error.
class ScriptedSources final : public SourceOpener {
public:
    Result<std::unique_ptr<ReadAt>> open(const std::string& path) override;
    std::optional<Error> fail_with;
    std::vector<std::string> opened() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> opened_;
};

class FakeDevices final : public DeviceLister {
public:
    std::vector<DeviceInfo> list() override { return devices; }
    std::vector<DeviceInfo> devices;
};

class FakeEnvironment final : public Environment {
public:
    std::optional<std::string> get(const std::string& name) const override;
    std::map<std::string, std::string> vars;
};

class FakeSystemFacts final : public SystemFacts {
public:
    SystemSnapshot snapshot() override { return facts; }
    SystemSnapshot facts;
};

// A clock that moves only when the test moves it.
class ManualClock final : public LogClock {
public:
    std::chrono::steady_clock::time_point now() override;
    void advance(std::chrono::nanoseconds d);

private:
    std::mutex mutex_;
    std::chrono::steady_clock::time_point now_{std::chrono::hours(1)};
};

// Answers every dialog at once with the next scripted answer (nullopt when
// none is left: the user cancelled), and records what was asked.
class FakeDialogs final : public Dialogs {
public:
    struct Request {
        std::string title;
        std::vector<FileFilter> filters;
        bool file = false;
    };
    void choose_folder(std::string title, PathReply done) override;
    void choose_file(std::string title, std::vector<FileFilter> filters, PathReply done) override;
    void answer_next(std::optional<std::string> path);
    std::vector<Request> requests() const;

private:
    std::optional<std::string> next();
    mutable std::mutex mutex_;
    std::vector<std::optional<std::string>> answers_;
    std::vector<Request> requests_;
};

class FakeOpener final : public Opener {
public:
    std::optional<Text> open_folder(const std::string& path) override;
    std::optional<std::string> fail_with;
    std::vector<std::string> opened() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> opened_;
};

}  // namespace mlr::app::testing
