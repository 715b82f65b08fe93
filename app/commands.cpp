/*
 * Holds the name-to-spec command table and dispatches each page call by the spec's kind. invoke
 * finds the name, decodes the arguments, then runs the body inline, queues it on the blocking pool
 * or the previews' pool, hands it a callback, or goes through run_worker. run_worker claims the
 * one Operation, lets the body refuse, ask for confirmation or return work, and starts that work
 * on a worker thread holding the Operation; each of its paths answers exactly once.
 */
#include "app/commands.hpp"

#include <cstdlib>
#include <memory>

#include "app/app.hpp"
#include "app/fail_text.hpp"
#include "app/json_text.hpp"
#include "app/operation.hpp"
#include "app/show_again.hpp"
#include "app/texts.hpp"

namespace mlr::app {

void CommandTable::add(CommandSpec spec) {
    std::string name = spec.name;
    // emplace leaves the map unchanged on a duplicate name and reports false, which aborts.
    if (!commands_.emplace(std::move(name), std::move(spec)).second) std::abort();
}

const CommandSpec* CommandTable::find(std::string_view name) const {
    const auto it = commands_.find(name);
    return it == commands_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandTable::names() const {
    std::vector<std::string> out;
    for (const auto& [name, spec] : commands_) out.push_back(name);
    return out;
}

namespace {

Json texts_of(const Text& text) {
    Json key = text.key_json();
    // A text with no key gives null rather than an empty array, as CommandReply::texts expects.
    return key.is_null() ? Json() : Json::array({std::move(key)});
}

}  // namespace

CommandReply error_reply(const Text& text) { return {CommandReply::Kind::error, text.french, texts_of(text)}; }

CommandReply to_reply(const Outcome& outcome) {
    if (outcome.error) return error_reply(*outcome.error);
    return {CommandReply::Kind::result, to_compact(outcome.value), outcome.texts};
}

namespace {

void run_worker(App& app, const CommandSpec::Worker& w, const Args& args, const ReplyFn& reply) {
    std::shared_ptr<Operation> op = Operation::claim(app);
    // When another operation holds the frame the claim fails, so the body never runs.
    if (!op) return reply(error_reply(texts::busy()));
    Launch launch = w.body(app, args);
    // Each refusal drops the frame, releasing busy, before the page hears of it.
    if (launch.refusal) {
        op.reset();
        return reply(error_reply(std::move(*launch.refusal)));
    }
    if (launch.question) {
        op.reset();
        // A question is answered as a normal result {"confirm": text}, not an error, with the
        // question's key as its texts.
        Json asked = Json::object();
        asked["confirm"] = launch.question->french;
        CommandReply answer = to_reply(Outcome::of(std::move(asked)));
        answer.texts = texts_of(*launch.question);
        return reply(std::move(answer));
    }
    op->begin();
    // The frame goes last, once the work and what it holds are gone.
    auto failure = app.workers().start([op, work = std::move(launch.work), phase = launch.phase]() mutable {
        op->progress_from_zero(phase);
        work(*op);
        work = nullptr;
    });
    // Once the dispatcher's own reference is gone, a started frame ends with the worker's copy,
    // not when this call returns.
    op.reset();
    if (failure) return reply(error_reply(texts::worker_not_started(fail_text(*failure))));
    // The call answers null as soon as the thread starts; the work's own result does not come
    // through this reply.
    reply(to_reply(Outcome::null()));
}

}  // namespace

bool Dispatcher::stop_operations(std::chrono::milliseconds bound) { return stop_all_operations(app_, bound); }

void Dispatcher::page_restarted() { show_again(app_); }

void Dispatcher::invoke(std::string_view command, Json args, ReplyFn reply) {
    const CommandSpec* spec = table_.find(command);
    // An unknown name answers not_handled with no text, so the shell refuses the call itself.
    if (!spec) return reply({CommandReply::Kind::not_handled, {}});
    DecodedArgs decoded = decode_args(command, spec->args, args);
    // Decoding comes before any body, so a worker command with bad arguments never claims the
    // operation.
    if (!decoded.args) return reply(error_reply(std::move(decoded.error)));
    App& app = app_;

    if (const auto* w = std::get_if<CommandSpec::Worker>(&spec->runs)) return run_worker(app, *w, *decoded.args, reply);
    if (const auto* i = std::get_if<CommandSpec::Inline>(&spec->runs)) return reply(to_reply(i->body(app, *decoded.args)));
    if (const auto* t = std::get_if<CommandSpec::Task>(&spec->runs)) {
        BlockingPool& pool = t->preview ? app.previews() : app.pool();
        // args and reply are moved into the job because invoke returns before it runs; app is
        // captured by reference and must outlive the pool's jobs.
        pool.run([&app, body = t->body, args = std::move(*decoded.args), reply = std::move(reply)] {
            reply(to_reply(body(app, args)));
        });
        return;
    }
    // std::get cannot throw here: the three earlier branches leave AnswerLater as the only
    // alternative.
    const auto& later = std::get<CommandSpec::AnswerLater>(spec->runs);
    // The body decides when and on which thread the callback fires; the reply is moved in so it
    // can outlive this call.
    later.body(app, *decoded.args, [reply = std::move(reply)](Outcome o) { reply(to_reply(o)); });
}

}  // namespace mlr::app
