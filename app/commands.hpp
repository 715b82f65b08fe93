#pragma once
// The command table and the dispatcher over it. A module adds its commands
// with one registration function: each command has a name, the keys it reads
// in order, and how it runs:
//   inline       the body answers on the calling thread;
//   task         the body runs on the blocking pool and answers when done;
//   preview      the same on the previews' own pool, so that reads that hang
//                on a failing disk never hold the device list or the probe;
//   answer_later the body answers through a callback (the pickers);
//   worker       the dispatcher claims the one operation (Operation::claim,
//                refusing when another runs), the body does its checks and
//                returns the work of the operation's thread, which runs in
//                that Operation's frame; a refusal or a thread that cannot
//                start releases it.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/args.hpp"
#include "app/bridge.hpp"
#include "app/json.hpp"
#include "app/texts.hpp"
#include "core/progress.hpp"

namespace mlr::app {

class App;
class Operation;

// What a body answers: a JSON value (null for "nothing"), or a French error.
// `texts` lists the keys of keyed texts that the value shows (null: none).
struct Outcome {
    Json value;
    std::optional<Text> error;
    Json texts = Json();

    static Outcome of(Json value) { return {std::move(value), std::nullopt}; }
    static Outcome shown(Json value, Json texts) { return {std::move(value), std::nullopt, std::move(texts)}; }
    static Outcome null() { return {Json(), std::nullopt}; }
    static Outcome fail(Text text) { return {Json(), std::move(text)}; }
};

// What a worker command's body decides once the operation is claimed: refuse
// with a French text, ask the user to accept a risk first (the call answers
// {"confirm": text} and starts nothing), or run `work` on the operation's own
// thread, which ends the operation through its frame.
struct Launch {
    std::optional<Text> refusal;
    std::function<void(Operation&)> work;
    std::optional<Text> question;
    // The phase of the progress at 0 that the worker sends first, so that the
    // page's bar never shows the previous operation's end.
    ProgressPhase phase = ProgressPhase::Scanning;

    static Launch refuse(Text text) { return {std::move(text), {}, {}}; }
    static Launch ask(Text text) { return {std::nullopt, {}, std::move(text)}; }
    static Launch start(std::function<void(Operation&)> work, ProgressPhase phase = ProgressPhase::Scanning) {
        return {std::nullopt, std::move(work), {}, phase};
    }
};

using Body = std::function<Outcome(App&, const Args&)>;
using Answer = std::function<void(Outcome)>;
using LaterBody = std::function<void(App&, const Args&, Answer)>;
using WorkerBody = std::function<Launch(App&, const Args&)>;

struct CommandSpec {
    struct Inline { Body body; };
    struct Task {
        Body body;
        bool preview = false;  // on the previews' pool
    };
    struct AnswerLater { LaterBody body; };
    struct Worker { WorkerBody body; };

    std::string name;
    std::vector<ArgSpec> args;  // in the order they are read
    std::variant<Inline, Task, AnswerLater, Worker> runs;

    static CommandSpec inline_(std::string_view name, std::vector<ArgSpec> args, Body body) {
        return {std::string(name), std::move(args), Inline{std::move(body)}};
    }
    static CommandSpec task(std::string_view name, std::vector<ArgSpec> args, Body body) {
        return {std::string(name), std::move(args), Task{std::move(body)}};
    }
    static CommandSpec preview_task(std::string_view name, std::vector<ArgSpec> args, Body body) {
        return {std::string(name), std::move(args), Task{std::move(body), true}};
    }
    static CommandSpec answer_later(std::string_view name, std::vector<ArgSpec> args, LaterBody body) {
        return {std::string(name), std::move(args), AnswerLater{std::move(body)}};
    }
    static CommandSpec worker(std::string_view name, std::vector<ArgSpec> args, WorkerBody body) {
        return {std::string(name), std::move(args), Worker{std::move(body)}};
    }
};

class CommandTable {
public:
    // Names are unique: adding a name twice is a wiring fault and ends the process.
    void add(CommandSpec spec);
    // Exact, case-sensitive match of the whole name.
    const CommandSpec* find(std::string_view name) const;
    std::vector<std::string> names() const;

private:
    std::map<std::string, CommandSpec, std::less<>> commands_;
};

// Every command of the application. Each module adds its own with one call here.
CommandTable build_command_table();

// The handler the window (or a test) calls.
class Dispatcher final : public CommandHandler {
public:
    Dispatcher(App& app, CommandTable table) : app_(app), table_(std::move(table)) {}
    void invoke(std::string_view command, Json args, ReplyFn reply) override;
    bool stop_operations(std::chrono::milliseconds bound) override;
    void page_restarted() override;

private:
    App& app_;
    CommandTable table_;
};

CommandReply to_reply(const Outcome& outcome);
CommandReply error_reply(const Text& text);

}  // namespace mlr::app
