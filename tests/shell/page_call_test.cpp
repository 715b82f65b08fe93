// One page call from message to answer: the reply envelope the page's
// script decodes, and exactly one answer whatever the handler does.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "app/commands.hpp"
#include "shell/page_call.hpp"

namespace mlr::shell {
namespace {

using app::CommandReply;

// Answers by the command's name; records what it was given.
class FakeHandler : public app::CommandHandler {
public:
    // Holds what the last invoke received, with the arguments re-serialised, so a test can see
    // whether the handler was reached and with what.
    std::string last_command, last_args;
    std::vector<std::thread> threads;
    // Joins the threads started by the "thread" command, so their replies have run before the
    // handler and the test's sink go away.
    ~FakeHandler() override {
        for (auto& t : threads) t.join();
    }
    // Each command name picks one way of answering: a result or error, two replies, throwing
    // before or after replying, not replying, replying from another thread, or keeping the reply.
    // Any other name answers not_handled.
    void invoke(std::string_view command, app::Json args, app::ReplyFn reply) override {
        last_command = command;
        last_args = args.dump();
        if (command == "ok") return reply({CommandReply::Kind::result, R"({"n":1})"});
        if (command == "null") return reply({CommandReply::Kind::result, "null"});
        if (command == "refuse") return reply({CommandReply::Kind::error, "Une opération est déjà en cours."});
        // Only the first of the two replies may reach the page; the test expects "R1".
        if (command == "twice") {
            reply({CommandReply::Kind::result, "1"});
            return reply({CommandReply::Kind::result, "2"});
        }
        if (command == "throw") throw std::runtime_error("disque parti");
        // Throws a non-std exception, which gives the internal_error_unknown text without a
        // reason.
        if (command == "throw_int") throw 7;
        // Returning without replying lets the last copy of `reply` end unanswered; the tests
        // expect a no_answer error then.
        if (command == "drop") return;
        if (command == "replied_then_throw") {
            reply({CommandReply::Kind::result, "true"});
            throw std::runtime_error("après");
        }
        if (command == "thread") {
            // The lambda holds its own copy of `reply`, so it can answer after invoke has
            // returned.
            threads.emplace_back([reply] { reply({CommandReply::Kind::result, "\"ailleurs\""}); });
            return;
        }
        if (command == "keep") {
            kept = reply;  // answered later by the test
            return;
        }
        reply({CommandReply::Kind::not_handled, {}});
    }
    // While any copy of the kept reply lives, no answer is sent.
    app::ReplyFn kept;
};

struct Answers {
    // Guards `texts`, because a reply may arrive on a handler's own thread.
    std::mutex mutex;
    std::vector<std::string> texts;
    std::function<void(std::string)> sink() {
        return [this](std::string t) {
            std::lock_guard lock(mutex);
            texts.push_back(std::move(t));
        };
    }
};

// The envelope of an error text with a key: the key, the parameters and the
// French beside the French itself.
std::string keyed(const char* key, app::Json params, const std::string& text) {
    // Produces "K" then a JSON object: a one-element "texts" array of key, params and text, and
    // "error" holding the plain text.
    return "K" + app::Json{{"texts", {{{"key", key}, {"params", std::move(params)}, {"text", text}}}}, {"error", text}}.dump();
}

// The first letter tags the kind: R is a result followed by its JSON, E an error followed by plain
// text, K a keyed error, T a result with texts. E holds even when the text is empty or itself
// starts with R. A not_handled reply's own text is dropped for the command name given to
// encode_reply.
TEST(PageCall, ReplyEnvelope) {
    const struct {
        CommandReply reply;
        std::string encoded;
    } cases[] = {
        {{CommandReply::Kind::result, R"({"a":[1,2]})"}, R"(R{"a":[1,2]})"},
        {{CommandReply::Kind::result, "null"}, "Rnull"},
        {{CommandReply::Kind::error, "Destination invalide"}, "EDestination invalide"},
        {{CommandReply::Kind::error, ""}, "E"},
        {{CommandReply::Kind::error, "R{}"}, "ER{}"},
        {{CommandReply::Kind::not_handled, "ignored"},
         keyed("unknown_command", {{"command", "frobnicate"}}, "Commande inconnue : frobnicate")},
        {app::error_reply(app::say("folder_not_found", {{"path", "/m/\"é\""}})),
         keyed("folder_not_found", {{"path", "/m/\"é\""}}, "Dossier introuvable : /m/\"é\"")},
        {{CommandReply::Kind::result, R"({"confirm":"x"})", app::Json::parse(R"([{"key":"k","params":{},"text":"x"}])")},
         R"(T{"texts":[{"key":"k","params":{},"text":"x"}],"value":{"confirm":"x"}})"},
    };
    for (const auto& c : cases) EXPECT_EQ(encode_reply(c.reply, "frobnicate"), c.encoded);
}

// Each case gets a fresh handler and sink, and exactly one text comes back. The first reply wins,
// and a reply before a throw stands. A std exception adds its what() as "reason", and no reply
// becomes no_answer.
TEST(PageCall, EachCommandIsAnsweredOnce) {
    const std::pair<const char*, std::string> cases[] = {
        {"ok", R"(R{"n":1})"},
        {"null", "Rnull"},
        {"refuse", "EUne opération est déjà en cours."},
        {"twice", "R1"},
        {"throw", keyed("internal_error", {{"command", "throw"}, {"reason", "disque parti"}},
                        "Erreur interne de la commande throw : disque parti")},
        {"throw_int", keyed("internal_error_unknown", {{"command", "throw_int"}}, "Erreur interne de la commande throw_int.")},
        {"drop", keyed("no_answer", {{"command", "drop"}}, "La commande drop n'a pas répondu.")},
        {"replied_then_throw", "Rtrue"},
        {"nope", keyed("unknown_command", {{"command", "nope"}}, "Commande inconnue : nope")},
    };
    for (const auto& [command, expected] : cases) {
        FakeHandler handler;
        Answers answers;
        dispatch_page_call(handler, std::string(R"({"command":")") + command + R"(","args":{}})", answers.sink());
        ASSERT_EQ(answers.texts.size(), 1u) << command;
        EXPECT_EQ(answers.texts[0], expected) << command;
    }
}

TEST(PageCall, AnswerFromAnotherThread) {
    Answers answers;
    {
        FakeHandler handler;
        // dispatch_page_call can return before the other thread replies. Leaving the block runs
        // ~FakeHandler, which joins it before the sink is read.
        dispatch_page_call(handler, R"({"command":"thread"})", answers.sink());
    }  // joins the replying thread
    ASSERT_EQ(answers.texts.size(), 1u);
    EXPECT_EQ(answers.texts[0], "R\"ailleurs\"");
}

TEST(PageCall, KeptReplyAnswersWhenCalledAndNotBefore) {
    FakeHandler handler;
    Answers answers;
    dispatch_page_call(handler, R"({"command":"keep"})", answers.sink());
    // Nothing is sent while the handler still holds the reply.
    EXPECT_TRUE(answers.texts.empty());
    app::ReplyFn copy = handler.kept;
    // Clearing the handler's copy leaves `copy` as the last one, so still nothing is sent.
    handler.kept = nullptr;
    EXPECT_TRUE(answers.texts.empty());
    copy({CommandReply::Kind::result, "42"});
    copy = nullptr;  // the last copy goes: no second answer
    EXPECT_EQ(answers.texts, std::vector<std::string>{"R42"});
}

// Args that are missing or null reach the handler as an empty object. Present ones keep their key
// order ("b" before "a") and their non-ASCII text.
TEST(PageCall, ArgumentsReachTheHandlerAsAnObject) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"command":"ok","args":{"outDir":"/tmp/é","byType":true}})", R"({"outDir":"/tmp/é","byType":true})"},
        {R"({"command":"ok"})", "{}"},
        {R"({"command":"ok","args":null})", "{}"},
        {R"({"args":{"b":1,"a":2},"command":"ok"})", R"({"b":1,"a":2})"},
    };
    for (const auto& [message, args] : cases) {
        FakeHandler handler;
        Answers answers;
        dispatch_page_call(handler, message, answers.sink());
        EXPECT_EQ(handler.last_command, "ok");
        EXPECT_EQ(handler.last_args, args) << message;
    }
}

// These calls are refused before invoke runs, so last_command stays empty. They cover empty or
// broken JSON, a non-object, a missing, numeric or null command, and args that are an array or a
// string. Each gets one malformed_call answer with empty params.
TEST(PageCall, MalformedCallsAreRefusedWithoutReachingTheHandler) {
    const char* messages[] = {
        "", "not json", "[]", "{}", R"({"command":7})", R"({"command":"ok","args":[1]})",
        R"({"command":"ok","args":"x"})", R"({"command":null})", R"({"command":"ok")",
    };
    for (const char* message : messages) {
        FakeHandler handler;
        Answers answers;
        dispatch_page_call(handler, message, answers.sink());
        EXPECT_TRUE(handler.last_command.empty()) << message;
        EXPECT_EQ(answers.texts, std::vector<std::string>{keyed("malformed_call", app::Json::object(),
                                                                "Appel de commande mal formé.")})
            << message;
    }
}

}  // namespace
}  // namespace mlr::shell
