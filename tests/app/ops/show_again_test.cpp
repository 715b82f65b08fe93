// A page loaded anew after its display process ended: the latest completion
// event goes out again as it first went, then the word that the display
// restarted, with whether an operation still runs.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>
#include <mutex>

#include "app/show_again.hpp"
#include "support/corpus.hpp"
#include "tests/app/ops/ops_app.hpp"

namespace mlr::app {
namespace {

using testing::OpsApp;
using testing::TempDir;

const char* const kRestarted =
    "L'affichage s'est arrêté de façon inattendue et a redémarré ; les résultats et l'opération en cours sont conservés.";

// The events show_again() sent, by name, and its closing word.
struct Shown {
    std::vector<std::string> names;
    testing::RecordedEvent restarted;
};

Shown show_again_on(OpsApp& ops) {
    const std::size_t from = ops.events.events().size();
    show_again(ops.app);
    const auto all = ops.events.events();
    Shown shown{ops.event_names(from), all.back()};
    return shown;
}

TEST(ShowAgain, SendsTheLatestResultAsItWentThenSaysTheDisplayRestarted) {
    TempDir tmp;
    testing::write_file(tmp / "src" / "a", test::read_bytes(test::corpus_with_key("jpeg").front().path));
    OpsApp ops;

    // Nothing analysed yet: the word alone, keyed, and in the log.
    Shown shown = show_again_on(ops);
    EXPECT_EQ(shown.names, (std::vector<std::string>{"log", "display-restarted"}));
    EXPECT_EQ(shown.restarted.json(), (Json{{"text", kRestarted}, {"busy", false}, {"method", nullptr}, {"source", nullptr}}));
    EXPECT_EQ(shown.restarted.text_key["key"], "display_restarted");
    EXPECT_NE(testing::log_messages(ops).back().find(kRestarted), std::string::npos);

    ops.run("start_sort", {{"dir", (tmp / "src").string()}}, "sort-done");
    const std::string sent = ops.events.named("sort-done").back().payload;
    // Twice: the result is kept, not handed over once.
    for (int restart = 0; restart < 2; ++restart) {
        shown = show_again_on(ops);
        EXPECT_EQ(shown.names, (std::vector<std::string>{"sort-done", "log", "display-restarted"}));
        EXPECT_EQ(ops.events.named("sort-done").back().payload, sent);
        EXPECT_EQ(shown.restarted.json()["source"], (tmp / "src").string());
    }

    // A recovery keeps the result on the page; a new analysis that failed leaves none.
    ops.run("recover_sorted", {{"outDir", (tmp / "out").string()}, {"selection", Json::array()}}, "recover-done");
    EXPECT_EQ(show_again_on(ops).names.front(), "sort-done");
    ops.run("start_sort", {{"dir", (tmp / "absent").string()}}, "operation-error");
    shown = show_again_on(ops);
    EXPECT_EQ(shown.names, (std::vector<std::string>{"log", "display-restarted"}));
    EXPECT_TRUE(shown.restarted.json()["method"].is_null()) << "a failed analysis runs no more";
    EXPECT_TRUE(shown.restarted.json()["source"].is_null()) << "nothing is shown";
}

// Holds the worker in its first read of the medium until the returned
// function is called; waits until it is held.
std::function<void()> hold_first_read(OpsApp& ops) {
    auto inside = std::make_shared<std::promise<void>>();
    auto go = std::make_shared<std::promise<void>>();
    auto once = std::make_shared<std::once_flag>();
    std::shared_future<void> released = go->get_future().share();
    testing::MediumScript script;
    script.on_read = [inside, once, released](std::uint64_t) {
        std::call_once(*once, [&] {
            inside->set_value();
            released.wait();
        });
    };
    ops.media.script(script);
    auto held = inside->get_future().share();
    return [go, held] {
        held.wait();
        go->set_value();
    };
}

TEST(ShowAgain, NamesTheAnalysisThatStillRunsAndNoOther) {
    TempDir tmp;
    // A photo on a medium: the deep scan finds it, the recovery has it to write.
    std::vector<std::uint8_t> bytes(64 << 10, 0);
    const auto photo = test::read_bytes(test::corpus_with_key("jpeg").front().path);
    bytes.insert(bytes.end(), photo.begin(), photo.end());
    bytes.resize(bytes.size() + (64 << 10), 0);
    testing::write_file(tmp / "medium.img", bytes);
    const std::string medium = (tmp / "medium.img").string();
    struct Case {
        const char* command;
        Json args;
        const char* done;
        const char* method;
    };
    const Case cases[] = {
        {"start_scan", {{"target", medium}, {"categories", Json::array()}, {"alignment", 0}, {"nested", false}},
         "scan-done", "scan"},
        {"start_undelete", {{"target", medium}}, "undelete-done", "undelete"},
    };
    for (const Case& c : cases) {
        OpsApp ops;
        auto release = hold_first_read(ops);
        ASSERT_TRUE(ops.result(c.command, c.args).is_null()) << c.command;
        const Shown running = show_again_on(ops);
        release();
        ops.workers.join_all();
        EXPECT_EQ(running.restarted.json(),
                  (Json{{"text", kRestarted}, {"busy", true}, {"method", c.method}, {"source", medium}}))
            << c.command;
        EXPECT_EQ(ops.events.named(c.done).size(), 1u) << c.command;
        // Once it ended, none runs: its result is shown, no method named.
        const Shown after = show_again_on(ops);
        EXPECT_EQ(after.names.front(), c.done) << c.command;
        EXPECT_EQ(after.restarted.json()["busy"], false) << c.command;
        EXPECT_TRUE(after.restarted.json()["method"].is_null()) << c.command;
        EXPECT_EQ(after.restarted.json()["source"], medium) << c.command;
    }

    // A recovery that runs keeps the analysis it recovers from on the page;
    // it is no analysis to wait for.
    OpsApp ops;
    ops.run("start_scan", cases[0].args, "scan-done");
    auto release = hold_first_read(ops);
    ASSERT_TRUE(ops.result("recover", {{"outDir", (tmp / "out").string()}, {"selection", Json::array()},
                                       {"dedupe", true}}).is_null());
    const Shown recovering = show_again_on(ops);
    release();
    ops.workers.join_all();
    EXPECT_EQ(recovering.names.front(), "scan-done");
    EXPECT_EQ(recovering.restarted.json(),
              (Json{{"text", kRestarted}, {"busy", true}, {"method", nullptr}, {"source", medium}}));
}

}  // namespace
}  // namespace mlr::app
