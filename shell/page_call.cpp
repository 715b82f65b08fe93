/*
 * Parses a page call, runs it through the command handler, and encodes the reply as the one text
 * the page script reads. dispatch_page_call answers malformed messages itself. Otherwise it wraps
 * the answer in one OnceAnswer shared by every copy of the reply callback. A reply, a throw or the
 * last copy's destruction each try to send, and only the first goes through.
 */
#include "shell/page_call.hpp"

#include <atomic>
#include <memory>

#include "app/commands.hpp"
#include "app/json.hpp"
#include "app/json_text.hpp"

namespace mlr::shell {

namespace {

// Shared by every copy of one call's ReplyFn: the first reply wins, and a
// call whose every copy is dropped unanswered still settles the page's promise.
class OnceAnswer {
public:
    OnceAnswer(std::string command, std::function<void(std::string)> answer)
        : command_(std::move(command)), answer_(std::move(answer)) {}
    // Runs when the last copy of the callback is gone. After a real reply sent_ is already set, so
    // this sends nothing.
    ~OnceAnswer() { send(app::error_reply(app::say("no_answer", {{"command", command_}}))); }
    void send(const app::CommandReply& reply) {
        // The atomic exchange lets only one of two replies racing on different threads call
        // answer_.
        if (!sent_.exchange(true)) answer_(encode_reply(reply, command_));
    }

private:
    std::string command_;
    std::function<void(std::string)> answer_;
    std::atomic<bool> sent_{false};
};

}  // namespace

std::string encode_reply(const app::CommandReply& reply, std::string_view command) {
    // An unhandled command is answered as an unknown_command error naming it.
    if (reply.kind == app::CommandReply::Kind::not_handled)
        return encode_reply(app::error_reply(app::say("unknown_command", {{"command", std::string(command)}})), command);
    const bool result = reply.kind == app::CommandReply::Kind::result;
    // Without texts, the text is spliced in as it is, so a result must already be JSON: text "42"
    // gives "R42".
    if (reply.texts.is_null()) return (result ? "R" : "E") + reply.text;
    if (result) return "T{\"texts\":" + app::to_compact(reply.texts) + ",\"value\":" + reply.text + "}";
    return "K" + app::to_compact(app::Json{{"texts", reply.texts}, {"error", reply.text}});
}

void dispatch_page_call(app::CommandHandler& handler, std::string_view message,
                        std::function<void(std::string)> answer) {
    std::string command;
    app::Json args;
    try {
        app::Json call = app::Json::parse(message);
        const app::Json& name = call.at("command");
        const auto found = call.find("args");
        // Missing or null args become {}; arrays, strings and numbers make the call malformed.
        const bool args_ok = found == call.end() || found->is_null() || found->is_object();
        if (!name.is_string() || !args_ok) throw std::invalid_argument("shape");
        command = name.get<std::string>();
        args = found == call.end() || found->is_null() ? app::Json::object() : std::move(*found);
    } catch (const std::exception&) {
        // The command is not known yet, so the error is encoded with no name.
        answer(encode_reply(app::error_reply(app::say("malformed_call")), {}));
        return;
    }
    auto once = std::make_shared<OnceAnswer>(command, std::move(answer));
    try {
        handler.invoke(command, std::move(args), [once](app::CommandReply reply) { once->send(reply); });
    } catch (const std::exception& e) {
        // A throw after the handler has already replied changes nothing, because send ignores it.
        once->send(app::error_reply(app::say("internal_error", {{"command", command}, {"reason", e.what()}})));
    } catch (...) {
        once->send(app::error_reply(app::say("internal_error_unknown", {{"command", command}})));
    }
}

}  // namespace mlr::shell
