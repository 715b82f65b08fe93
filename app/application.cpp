#include "app/application.hpp"

#include "app/app.hpp"
#include "app/commands.hpp"
#include "app/platform/linux_services.hpp"

namespace mlr::app {

namespace {

// Owns the Linux services, the one App and the dispatcher. The pool is the
// last member so that it is torn down first: its queued jobs still reach the App.
class Application final : public CommandHandler {
public:
    explicit Application(ShellServices shell)
        : app_(Services{shell.events, shell.dialogs, shell.opener, &sources_, &devices_, &system_, &env_, &pool_,
                        &workers_, &clock_}),
          dispatcher_(app_, build_command_table()) {}

    void invoke(std::string_view command, std::string_view args_json, ReplyFn reply) override {
        dispatcher_.invoke(command, args_json, std::move(reply));
    }
    bool stop_operations(std::chrono::milliseconds bound) override { return dispatcher_.stop_operations(bound); }

private:
    LinuxSourceOpener sources_;
    LinuxDeviceLister devices_;
    LinuxSystemFacts system_;
    LinuxEnvironment env_;
    DetachedWorkers workers_;
    SteadyLogClock clock_;
    App app_;
    Dispatcher dispatcher_;
    ThreadPool pool_;
};

}  // namespace

std::unique_ptr<CommandHandler> make_application(ShellServices shell) { return std::make_unique<Application>(shell); }

}  // namespace mlr::app
