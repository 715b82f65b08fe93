#include "shell/page_call.hpp"

#include <atomic>
#include <memory>

#include "app/json.hpp"

namespace mlr::shell {

namespace {

// Shared by every copy of one call's ReplyFn: the first reply wins, and a
// call whose every copy is dropped unanswered still settles the page's promise.
class OnceAnswer {
public:
    OnceAnswer(std::string command, std::function<void(std::string)> answer)
        : command_(std::move(command)), answer_(std::move(answer)) {}
    ~OnceAnswer() {
        send({app::CommandReply::Kind::error, "La commande " + command_ + " n'a pas répondu."});
    }
    void send(const app::CommandReply& reply) {
        if (!sent_.exchange(true)) answer_(encode_reply(reply, command_));
    }

private:
    std::string command_;
    std::function<void(std::string)> answer_;
    std::atomic<bool> sent_{false};
};

}  // namespace

std::string encode_reply(const app::CommandReply& reply, std::string_view command) {
    switch (reply.kind) {
        case app::CommandReply::Kind::result:
            return "R" + reply.text;
        case app::CommandReply::Kind::error:
            return "E" + reply.text;
        case app::CommandReply::Kind::not_handled:
            break;
    }
    return "ECommande inconnue : " + std::string(command);
}

void dispatch_page_call(app::CommandHandler& handler, std::string_view message,
                        std::function<void(std::string)> answer) {
    std::string command, args;
    try {
        const app::Json call = app::Json::parse(message);
        const app::Json& name = call.at("command");
        const auto found = call.find("args");
        const bool args_ok = found == call.end() || found->is_null() || found->is_object();
        if (!name.is_string() || !args_ok) throw std::invalid_argument("shape");
        command = name.get<std::string>();
        args = found == call.end() || found->is_null() ? "{}" : found->dump();
    } catch (const std::exception&) {
        answer(encode_reply({app::CommandReply::Kind::error, "Appel de commande mal formé."}, {}));
        return;
    }
    auto once = std::make_shared<OnceAnswer>(command, std::move(answer));
    try {
        handler.invoke(command, args, [once](app::CommandReply reply) { once->send(reply); });
    } catch (const std::exception& e) {
        once->send({app::CommandReply::Kind::error, "Erreur interne de la commande " + command + " : " + e.what()});
    } catch (...) {
        once->send({app::CommandReply::Kind::error, "Erreur interne de la commande " + command + "."});
    }
}

}  // namespace mlr::shell
