#pragma once
// The whole program behind its command handler, without a window, for the
// benches that drive it as the page would.
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "app/application.hpp"

namespace mlr::bench {

// Keeps the last payload of each event (as keep() makes it) and lets a
// caller wait for the next one.
class WaitingSink : public app::EventSink {
public:
    bool emit(std::string_view event, std::string payload) override {
        if (event == "operation-error") std::fprintf(stderr, "operation-error: %s\n", payload.c_str());
        std::string kept = keep(std::move(payload));
        std::lock_guard lock(mutex_);
        last_[std::string(event)] = std::move(kept);
        ++count_[std::string(event)];
        changed_.notify_all();
        return true;
    }
    // What is kept of the `count`th event `event`, once it came.
    std::string wait(const std::string& event, std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return count_[event] >= count || count_["operation-error"] > 0; });
        return last_[event];
    }

protected:
    virtual std::string keep(std::string payload) { return payload; }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, std::string> last_;
    std::map<std::string, std::size_t> count_;
};

struct NoDialogs final : app::Dialogs {
    void choose_folder(std::string, app::PathReply done) override { done(std::nullopt); }
    void choose_file(std::string, std::vector<app::FileFilter>, app::PathReply done) override { done(std::nullopt); }
};
struct NoOpener final : app::Opener {
    std::optional<app::Text> open_folder(const std::string&) override { return std::nullopt; }
};

// Runs one command and waits for its answer.
inline void invoke(app::CommandHandler& h, std::string_view cmd, const std::string& args) {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    h.invoke(cmd, app::Json::parse(args), [&](app::CommandReply r) {
        if (r.kind != app::CommandReply::Kind::result) std::fprintf(stderr, "%.*s: %s\n", int(cmd.size()), cmd.data(), r.text.c_str());
        std::lock_guard lock(m);
        done = true;
        cv.notify_all();
    });
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return done; });
}

}  // namespace mlr::bench
