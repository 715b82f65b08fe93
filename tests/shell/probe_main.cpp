// The real window and start-up with a command handler of the tests' own, so
// the bridge is driven end to end whatever the application core answers:
//   echo ARGS            -> ARGS
//   fail {text}          -> rejected with text
//   throw                -> the handler throws
//   drop                 -> the handler never replies
//   later ARGS           -> ARGS, answered from another thread
//   burst {threads,count}-> each thread emits "tick" {thread, seq} count times, then {sent}
//   reveal {path}        -> the opener's answer for path
//   large {rows}         -> from a thread: "tick" {seq 0}, "large" {files: rows
//                           rows, note}, "tick" {seq 1}; then {sent}
//   hold ARGS            -> ARGS, once released (the calls held are numbered from 0)
//   release {which}      -> answers held call `which`, then {released: which}
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "app/json.hpp"
#include "shell/shell.hpp"

namespace {

using mlr::app::CommandReply;
using mlr::app::Json;

class ProbeHandler : public mlr::app::CommandHandler {
public:
    explicit ProbeHandler(mlr::app::ShellServices services) : services_(services) {}

    void invoke(std::string_view command, Json args, mlr::app::ReplyFn reply) override {
        if (command == "echo") return reply({CommandReply::Kind::result, args.dump()});
        if (command == "fail") return reply({CommandReply::Kind::error, args.value("text", "")});
        if (command == "throw") throw std::runtime_error("boum");
        if (command == "drop") return;
        if (command == "later") {
            std::thread([reply, text = args.dump()] { reply({CommandReply::Kind::result, text}); }).detach();
            return;
        }
        if (command == "burst") {
            const int threads = args.value("threads", 1), count = args.value("count", 1);
            std::vector<std::thread> workers;
            for (int t = 0; t < threads; ++t)
                workers.emplace_back([this, t, count] {
                    for (int i = 0; i < count; ++i)
                        services_.events->emit("tick", Json{{"thread", t}, {"seq", i}}.dump());
                });
            for (auto& w : workers) w.join();
            return reply({CommandReply::Kind::result, Json{{"sent", threads * count}}.dump()});
        }
        if (command == "large") {
            const int rows = args.value("rows", 1);
            std::thread([this, reply, rows] {
                // Names that look like the payload's own punctuation.
                Json files = Json::array();
                for (int i = 0; i < rows; ++i)
                    files.push_back({{"index", i}, {"name", "fichier ],{\"" + std::to_string(i) + "\n.jpg"}, {"size", i * 512}});
                services_.events->emit("tick", Json{{"seq", 0}}.dump());
                services_.events->emit("large", Json{{"files", std::move(files)}, {"note", "fin"}}.dump());
                services_.events->emit("tick", Json{{"seq", 1}}.dump());
                reply({CommandReply::Kind::result, Json{{"sent", rows}}.dump()});
            }).detach();
            return;
        }
        if (command == "hold") {
            std::lock_guard lock(mutex_);
            held_.push_back([reply, text = args.dump()] { reply({CommandReply::Kind::result, text}); });
            return;
        }
        if (command == "release") {
            const std::size_t which = args.value("which", std::size_t{0});
            std::function<void()> answer;
            {
                std::lock_guard lock(mutex_);
                if (which < held_.size()) answer = std::exchange(held_[which], nullptr);
            }
            if (!answer) return reply({CommandReply::Kind::error, "rien à libérer"});
            answer();
            return reply({CommandReply::Kind::result, Json{{"released", which}}.dump()});
        }
        if (command == "reveal") {
            const auto error = services_.opener->open_folder(args.value("path", ""));
            return reply(error ? CommandReply{CommandReply::Kind::error, *error} : CommandReply{CommandReply::Kind::result, "null"});
        }
        reply({CommandReply::Kind::not_handled, {}});
    }

private:
    mlr::app::ShellServices services_;
    std::mutex mutex_;
    std::vector<std::function<void()>> held_;
};

}  // namespace

int main(int argc, char** argv) {
    return mlr::shell::run(argc, argv, [](mlr::app::ShellServices services) {
        return std::make_unique<ProbeHandler>(services);
    });
}
