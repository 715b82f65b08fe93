#pragma once
// A whole application core over test doubles: real commands, real dispatch,
// real files, joinable workers. A test calls commands, waits for their
// replies and events, and joins the workers; nothing sleeps.
#include <chrono>
#include <string>
#include <string_view>

#include "app/app.hpp"
#include "app/commands.hpp"
#include "app/json.hpp"
#include "app/platform/linux_services.hpp"
#include "tests/app/support/doubles.hpp"

namespace mlr::app::testing {

class TestApp {
public:
    // `table` defaults to the application's own command table.
    TestApp();
    // `workers` replaces the joinable worker starter (e.g. one that refuses),
    // `sources` the opener of real files (e.g. media that fail mid-read),
    // `devices` the device list (e.g. the machine's own).
    explicit TestApp(CommandTable table, WorkerStarter* workers = nullptr, SourceOpener* sources = nullptr,
                     DeviceLister* devices = nullptr);
    ~TestApp();

    // Calls a command and waits for its reply (the test fails on timeout).
    CommandReply call(std::string_view command, const Json& args = Json::object(),
                      std::chrono::milliseconds timeout = kWait);
    CommandReply call_raw(std::string_view command, std::string_view args_json,
                          std::chrono::milliseconds timeout = kWait);
    // The result of a call that must succeed, parsed.
    Json result(std::string_view command, const Json& args = Json::object());
    // The error text of a call that must fail.
    std::string error(std::string_view command, const Json& args = Json::object());
    // Waits for every worker started so far (and those they start) to end.
    void join_workers() { workers.join_all(); }

    RecordingSink events;
    FakeDialogs dialogs;
    FakeOpener opener;
    ScriptedSources sources;
    FakeDevices devices;
    FakeSystemFacts system;
    FakeEnvironment env;
    JoinableWorkers workers;
    ManualClock clock;
    LinuxStorageFacts storage;
    App app;
    Dispatcher dispatcher;

private:
    ThreadPool pool_{2};  // last, so that they are drained while the App still stands
    ThreadPool previews_{2};
};

}  // namespace mlr::app::testing
