#pragma once
// The application handle that every command body and every worker carries:
// the one AppState and the services that touch the machine or the window.
// It outlives every worker that it starts (the process, or the test).
#include <chrono>
#include <mutex>
#include <optional>

#include "app/bridge.hpp"
#include "app/dialogs.hpp"
#include "app/services.hpp"
#include "app/state.hpp"

namespace mlr::app {

// None may be null; each must outlive the App.
struct Services {
    EventSink* events = nullptr;
    Dialogs* dialogs = nullptr;
    Opener* opener = nullptr;
    SourceOpener* sources = nullptr;
    DeviceLister* devices = nullptr;
    SystemFacts* system = nullptr;
    Environment* env = nullptr;
    BlockingPool* pool = nullptr;
    BlockingPool* previews = nullptr;  // the previews' own, apart from `pool`
    WorkerStarter* workers = nullptr;
    LogClock* clock = nullptr;
    StorageFacts* storage = nullptr;
};

class App {
public:
    explicit App(Services services);
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    AppState state;

    EventSink& events() const { return *services_.events; }
    Dialogs& dialogs() const { return *services_.dialogs; }
    Opener& opener() const { return *services_.opener; }
    SourceOpener& sources() const { return *services_.sources; }
    DeviceLister& devices() const { return *services_.devices; }
    SystemFacts& system() const { return *services_.system; }
    Environment& env() const { return *services_.env; }
    BlockingPool& pool() const { return *services_.pool; }
    BlockingPool& previews() const { return *services_.previews; }
    WorkerStarter& workers() const { return *services_.workers; }
    LogClock& clock() const { return *services_.clock; }
    StorageFacts& storage() const { return *services_.storage; }

    // The instant of the first log line, taken once by whoever logs first.
    std::chrono::steady_clock::time_point log_start();

private:
    Services services_;
    std::once_flag log_start_once_;
    std::chrono::steady_clock::time_point log_start_{};
};

}  // namespace mlr::app
