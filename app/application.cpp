#include "app/application.hpp"

#include "app/app.hpp"
#include "app/commands.hpp"
#include "app/granted_sources.hpp"
#include "app/platform/linux_services.hpp"
#include "app/platform/udisks_authority.hpp"

namespace mlr::app {

namespace {

// The page keeps at most three thumbnails in flight, and the preview window
// asks for one more: on a disk whose reads hang, all four wait on their own
// threads and the device list and the probe stay free.
constexpr unsigned kPreviewThreads = 4;

// Owns the Linux services, the one App and the dispatcher. The pools are the
// last members so that they are torn down first: their queued jobs still reach the App.
class Application final : public CommandHandler {
public:
    explicit Application(ShellServices shell)
        : app_(Services{shell.events, shell.dialogs, shell.opener, &sources_, &devices_, &system_, &env_, &pool_,
                        &previews_, &workers_, &clock_, &storage_}),
          dispatcher_(app_, build_command_table()) {}

    void invoke(std::string_view command, Json args, ReplyFn reply) override {
        dispatcher_.invoke(command, std::move(args), std::move(reply));
    }
    bool stop_operations(std::chrono::milliseconds bound) override { return dispatcher_.stop_operations(bound); }
    void page_restarted() override { dispatcher_.page_restarted(); }

private:
    UdisksAuthority authority_;
    GrantedSources sources_{authority_};
    LinuxDeviceLister devices_;
    LinuxSystemFacts system_;
    LinuxEnvironment env_;
    DetachedWorkers workers_;
    SteadyLogClock clock_;
    LinuxStorageFacts storage_;
    App app_;
    Dispatcher dispatcher_;
    ThreadPool pool_;
    ThreadPool previews_{kPreviewThreads};
};

}  // namespace

std::unique_ptr<CommandHandler> make_application(ShellServices shell) { return std::make_unique<Application>(shell); }

}  // namespace mlr::app
