// The command frame: argument decoding by key and type, exact names, and the
// one-operation rule as the dispatcher applies it to worker commands.
#include <atomic>
#include <barrier>
#include <gtest/gtest.h>
#include <latch>
#include <thread>

#include "app/commands.hpp"
#include "app/operation.hpp"
#include "app/texts.hpp"
#include "tests/app/support/test_app.hpp"

namespace mlr::app {
namespace {

using testing::TestApp;

// A command that reads one key of each type, in this order, and answers what it read.
CommandSpec echo_command() {
    // The spec's list fixes both the keys and the order in which they are read. The handler echoes
    // each decoded value, so a round trip shows what decoding produced.
    return CommandSpec::inline_("echo",
                                {{"outDir", ArgType::text},
                                 {"selection", ArgType::unsigned_list},
                                 {"alignment", ArgType::unsigned_int},
                                 {"nested", ArgType::boolean},
                                 {"categories", ArgType::text_list}},
                                [](App&, const Args& a) {
                                    Json j = Json::object();
                                    j["outDir"] = a.text("outDir");
                                    j["selection"] = a.unsigned_list("selection");
                                    j["alignment"] = a.unsigned_int("alignment");
                                    j["nested"] = a.boolean("nested");
                                    j["categories"] = a.text_list("categories");
                                    return Outcome::of(j);
                                });
}

CommandTable echo_table() {
    CommandTable t;
    t.add(echo_command());
    return t;
}

// One valid value for each type. The selection [2,0] checks that list order is kept.
Json good_args() {
    return Json::parse(R"({"outDir":"/tmp/x","selection":[2,0],"alignment":4096,"nested":true,"categories":["image"]})");
}

// The echo must equal good_args exactly, so extra keys, including "Alignment" that differs only by
// case, are neither rejected nor echoed.
TEST(ArgumentDecoding, AcceptsEveryTypeAndIgnoresExtraKeys) {
    TestApp t(echo_table());
    Json args = good_args();
    args["extra"] = "ignored";
    args["Alignment"] = "keys are case-sensitive: this one is extra";
    EXPECT_EQ(t.result("echo", args), good_args());
}

TEST(ArgumentDecoding, UnsignedIntegersAreNonNegativeWholeNumbersWithoutFractionOrExponent) {
    struct Case {
        const char* alignment;
        bool accepted;
    };
    // 18446744073709551615 is 2^64−1, the largest accepted value. Quoted numbers, booleans and
    // null are refused like fractions and exponents.
    const Case cases[] = {
        {"0", true},      {"4096", true},   {"18446744073709551615", true},
        {"-1", false},    {"4096.5", false}, {"4096.0", false},
        {"1e3", false},   {"18446744073709551616", false},  // past 2^64-1
        {"\"4096\"", false}, {"true", false}, {"null", false},
    };
    TestApp t(echo_table());
    for (const auto& c : cases) {
        // Every other key is valid, so only alignment can fail.
        std::string args = R"({"outDir":"d","selection":[],"nested":false,"categories":[],"alignment":)" +
                           std::string(c.alignment) + "}";
        CommandReply r = t.call_raw("echo", args);
        if (c.accepted) {
            ASSERT_EQ(r.kind, CommandReply::Kind::result) << c.alignment << ": " << r.text;
            // An accepted value must come back with exactly the same text, so 4096 is not turned
            // into a fraction on the way.
            EXPECT_EQ(Json::parse(r.text)["alignment"].dump(), c.alignment);
        } else {
            ASSERT_EQ(r.kind, CommandReply::Kind::error) << c.alignment;
            EXPECT_EQ(r.text, texts::argument_mistyped("echo", "alignment", "un entier positif ou nul"));
        }
    }
}

TEST(ArgumentDecoding, TheFirstFailingKeyInReadingOrderIsReported) {
    struct Case {
        const char* what;
        const char* args;
        std::string error;
    };
    // Keys are checked in the spec's order, so a missing outDir hides the bad selection after it.
    // Text that does not parse, or is not an object, is reported as unreadable before any key is
    // checked.
    const Case cases[] = {
        {"everything missing", "{}", texts::argument_missing("echo", "outDir")},
        {"outDir missing before a bad selection", R"({"selection":[-1]})", texts::argument_missing("echo", "outDir")},
        {"null element in a list of integers",
         R"({"outDir":"d","selection":[1,null],"alignment":0,"nested":true,"categories":[]})",
         texts::argument_mistyped("echo", "selection", "une liste d'entiers positifs ou nuls")},
        {"fractional element", R"({"outDir":"d","selection":[1.5],"alignment":0,"nested":true,"categories":[]})",
         texts::argument_mistyped("echo", "selection", "une liste d'entiers positifs ou nuls")},
        {"null element in a list of texts",
         R"({"outDir":"d","selection":[],"alignment":0,"nested":true,"categories":["image",null]})",
         texts::argument_mistyped("echo", "categories", "une liste de textes")},
        {"a number for a bool", R"({"outDir":"d","selection":[],"alignment":0,"nested":1,"categories":[]})",
         texts::argument_mistyped("echo", "nested", "un booléen")},
        {"a list for a text", R"({"outDir":["d"],"selection":[],"alignment":0,"nested":true,"categories":[]})",
         texts::argument_mistyped("echo", "outDir", "un texte")},
        {"not an object", R"([1,2])", texts::arguments_unreadable("echo")},
        {"not JSON", R"({"outDir":)", texts::arguments_unreadable("echo")},
    };
    TestApp t(echo_table());
    for (const auto& c : cases) {
        CommandReply r = t.call_raw("echo", c.args);
        EXPECT_EQ(r.kind, CommandReply::Kind::error) << c.what;
        EXPECT_EQ(r.text, c.error) << c.what;
    }
}

// A name that is not an exact match is reported as not_handled, which is kept apart from an error.
TEST(CommandNames, MatchWholeAndCaseSensitive) {
    TestApp t;
    for (const char* name : {"Cancel", "cancel ", " cancel", "cance", "cancelx", ""})
        EXPECT_EQ(t.call(name).kind, CommandReply::Kind::not_handled) << '"' << name << '"';
    EXPECT_EQ(t.call("cancel").kind, CommandReply::Kind::result);
}

// get_logs declares no keys. An unknown key, or even an empty text that is not JSON, still gives
// its result, an empty list here.
TEST(CommandNames, CommandsWithoutArgumentsTakeAnyArgumentObject) {
    TestApp t;
    EXPECT_EQ(t.call_raw("get_logs", "{\"x\":1}").text, "[]");
    EXPECT_EQ(t.call_raw("get_logs", "").text, "[]");
}

// A worker command whose body refuses when asked to, and whose worker waits
// for the test before it clears `busy`.
struct GatedWorker {
    // The worker blocks on release until the test counts it down. Tests that need no gating count
    // it down first, so their worker ends at once.
    std::latch release{1};
    // Counts how many times the body has run, so the tests can prove that a refused start never
    // reached it.
    std::atomic<int> bodies{0};

    CommandSpec spec() {
        return CommandSpec::worker("start_gate", {{"refuse", ArgType::boolean}}, [this](App& app, const Args& a) {
            ++bodies;
            if (a.boolean("refuse")) return Launch::refuse("refusé");
            (void)app;
            // The worker stays running, and the operation busy, until the latch is released.
            return Launch::start([this](Operation&) { release.wait(); });
        });
    }
};

// The first start answers null and leaves busy set while the worker waits. A second start gets
// kBusy without running the body. Only after the worker ends and is joined does a new start go
// through.
TEST(OneOperationRule, ASecondStartIsRefusedUntilTheWorkerClearsBusy) {
    GatedWorker gate;
    CommandTable table;
    table.add(gate.spec());
    TestApp t(std::move(table));

    EXPECT_EQ(t.result("start_gate", {{"refuse", false}}), Json());
    EXPECT_TRUE(t.app.state.is_busy());
    EXPECT_EQ(t.error("start_gate", {{"refuse", false}}), texts::kBusy);
    EXPECT_EQ(gate.bodies, 1) << "a refused start must not run its body";

    gate.release.count_down();
    t.join_workers();
    EXPECT_FALSE(t.app.state.is_busy());
    EXPECT_EQ(t.result("start_gate", {{"refuse", false}}), Json());
    // Joined so the worker thread does not outlive the gate it waits on.
    t.join_workers();
}

// A refusal from the body gives the body's own text and clears busy. A mistyped argument is
// rejected before the body runs, so bodies stays at 1.
TEST(OneOperationRule, RefusalsReleaseBusy) {
    GatedWorker gate;
    gate.release.count_down();
    CommandTable table;
    table.add(gate.spec());
    TestApp t(std::move(table));

    EXPECT_EQ(t.error("start_gate", {{"refuse", true}}), "refusé");
    EXPECT_FALSE(t.app.state.is_busy());
    // A rejected argument never reaches the body nor touches busy.
    EXPECT_EQ(t.error("start_gate", {{"refuse", "yes"}}), texts::argument_mistyped("start_gate", "refuse", "un booléen"));
    EXPECT_FALSE(t.app.state.is_busy());
    EXPECT_EQ(gate.bodies, 1);
    EXPECT_EQ(t.result("start_gate", {{"refuse", false}}), Json());
    t.join_workers();
    EXPECT_EQ(t.workers.started(), 1u);
}

TEST(OneOperationRule, AQuestionReleasesBusyStartsNothingAndIsAnsweredByAFlag) {
    CommandTable table;
    // A flag that is missing reads as false here, so the empty object asks the question. A
    // non-boolean value such as 1 is still mistyped.
    table.add(CommandSpec::worker("start_risky", {{"acceptRisk", ArgType::flag}}, [](App&, const Args& a) {
        if (!a.boolean("acceptRisk")) return Launch::ask("Écrire quand même ?");
        return Launch::start([](Operation&) {});
    }));
    TestApp t(std::move(table));
    // Without the flag: the question comes back as the call's answer, and nothing runs.
    EXPECT_EQ(t.result("start_risky", Json::object()), Json::parse(R"({"confirm":"Écrire quand même ?"})"));
    EXPECT_FALSE(t.app.state.is_busy());
    EXPECT_EQ(t.workers.started(), 0u);
    EXPECT_EQ(t.error("start_risky", {{"acceptRisk", 1}}),
              texts::argument_mistyped("start_risky", "acceptRisk", "un booléen"));
    EXPECT_EQ(t.result("start_risky", {{"acceptRisk", true}}), Json());
    t.join_workers();
    EXPECT_EQ(t.workers.started(), 1u);
}

// RefusingWorkers makes starting the thread fail. The error carries the system's reason, and busy
// must be released.
TEST(OneOperationRule, AThreadThatCannotStartReleasesBusyAndSaysSo) {
    GatedWorker gate;
    gate.release.count_down();
    CommandTable table;
    table.add(gate.spec());
    testing::RefusingWorkers refusing;
    TestApp t(std::move(table), &refusing);

    EXPECT_EQ(t.error("start_gate", {{"refuse", false}}),
              texts::worker_not_started("Resource temporarily unavailable"));
    EXPECT_FALSE(t.app.state.is_busy()) << "every later start would be refused";
}

// The barrier lines the eight callers up so their calls start together. The latch is released only
// after every caller has returned, so the accepted worker holds busy through the whole race and no
// second start can slip in after it ends.
TEST(OneOperationRule, StartsRacingFromManyThreadsLetExactlyOneProceed) {
    GatedWorker gate;
    CommandTable table;
    table.add(gate.spec());
    TestApp t(std::move(table));

    constexpr int kThreads = 8;
    std::barrier start_line(kThreads);
    std::atomic<int> accepted{0}, refused{0};
    std::vector<std::thread> callers;
    for (int i = 0; i < kThreads; ++i)
        callers.emplace_back([&] {
            start_line.arrive_and_wait();
            CommandReply r = t.call("start_gate", {{"refuse", false}});
            if (r.kind == CommandReply::Kind::result) ++accepted;
            else if (r.text == texts::kBusy) ++refused;
        });
    for (auto& c : callers) c.join();
    EXPECT_EQ(accepted, 1);
    EXPECT_EQ(refused, kThreads - 1);
    EXPECT_EQ(t.workers.started(), 1u);
    gate.release.count_down();
    t.join_workers();
    EXPECT_FALSE(t.app.state.is_busy());
}

}  // namespace
}  // namespace mlr::app
