/*
 * Builds the test application core over its doubles and turns the asynchronous dispatch into
 * blocking calls that give up after a timeout. The constructors wire every double into the App,
 * taking an override only where one is given. The destructor joins the workers before any member
 * goes.
 */
#include "tests/app/support/test_app.hpp"

#include <future>
#include <gtest/gtest.h>

namespace mlr::app::testing {

TestApp::TestApp() : TestApp(build_command_table()) {}

// A null override falls back to the member double of the same role.
TestApp::TestApp(CommandTable table, WorkerStarter* other_workers, SourceOpener* other_sources,
                 DeviceLister* other_devices)
    : app(Services{&events, &dialogs, &opener, other_sources ? other_sources : &sources,
                   other_devices ? other_devices : &devices, &system, &env, &pool_,
                   &previews_, other_workers ? other_workers : &workers, &clock, &storage}),
      dispatcher(app, std::move(table)) {}

// Joining here, before the members are destroyed, keeps worker threads from touching the App or
// its doubles after they are gone.
TestApp::~TestApp() { workers.join_all(); }

CommandReply TestApp::call_raw(std::string_view command, std::string_view args_json,
                               std::chrono::milliseconds timeout) {
    // Text that is not JSON reaches the handler as a value that is no object.
    return call(command, Json::parse(args_json, nullptr, /*allow_exceptions=*/false), timeout);
}

CommandReply TestApp::call(std::string_view command, const Json& args, std::chrono::milliseconds timeout) {
    // The promise is shared with the reply callback, so a reply that arrives after the timeout
    // still has a live promise to set.
    auto promise = std::make_shared<std::promise<CommandReply>>();
    auto future = promise->get_future();
    dispatcher.invoke(command, args, [promise](CommandReply r) { promise->set_value(std::move(r)); });
    if (future.wait_for(timeout) != std::future_status::ready) {
        ADD_FAILURE() << "no reply to " << command;
        return {CommandReply::Kind::error, "<no reply>"};
    }
    return future.get();
}


Json TestApp::result(std::string_view command, const Json& args) {
    CommandReply r = call(command, args);
    EXPECT_EQ(r.kind, CommandReply::Kind::result) << command << ": " << r.text;
    // EXPECT_EQ does not stop the test, so a failed call yields a null Json here instead of
    // parsing error text.
    if (r.kind != CommandReply::Kind::result) return Json();
    return Json::parse(r.text);
}

std::string TestApp::error(std::string_view command, const Json& args) {
    CommandReply r = call(command, args);
    EXPECT_EQ(r.kind, CommandReply::Kind::error) << command << " answered " << r.text;
    return r.text;
}

}  // namespace mlr::app::testing
