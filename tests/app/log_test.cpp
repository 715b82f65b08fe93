// The activity log: its line format whatever the locale, its one clock, its
// 4000/1000 trimming, and the "log" event of every line.
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>

#include "app/log.hpp"
#include "support/temp_dir.hpp"
#include "support/requirement.hpp"
#include "tests/app/support/test_app.hpp"

namespace mlr::app {
namespace {

using namespace std::chrono_literals;
using testing::TestApp;

TEST(LogLine, TimeFieldIsOneDecimalRightAlignedInSevenCharacters) {
    struct Case {
        double seconds;
        const char* field;
    };
    const Case cases[] = {
        {0.0, "[+    0.0s]"},       {0.04, "[+    0.0s]"},      {2.5, "[+    2.5s]"},
        {12.36, "[+   12.4s]"},     {99999.94, "[+99999.9s]"},  {123456.7, "[+123456.7s]"},
        {1234567.0, "[+1234567.0s]"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(format_log_line(c.seconds, LogLevel::info, "m"), std::string(c.field) + " [info] m") << c.seconds;
}

TEST(LogLine, LevelsAndMessageStandAsGiven) {
    // Error is tagged "[erreur]" and warning "[avert.]". The message is copied unchanged, with its
    // spaces and tab kept.
    EXPECT_EQ(format_log_line(2.5, LogLevel::error, "Introuvable : /dev/sdz"), "[+    2.5s] [erreur] Introuvable : /dev/sdz");
    EXPECT_EQ(format_log_line(2.5, LogLevel::warning, "  a\tb  "), "[+    2.5s] [avert.]   a\tb  ");
}

TEST(LogLine, DecimalPointIgnoresTheUsersLocale) {
    // The window adopts the user's locale, and a French one writes "2,5" with
    // printf. A locale with a decimal comma is compiled for this test.
    mlr::test::TempDir dir;
    // Only LC_NUMERIC is defined, with a comma as decimal point. The categories in the loop are
    // copied from POSIX so that localedef gets a complete definition.
    std::string source = "LC_NUMERIC\ndecimal_point \",\"\nthousands_sep \"\"\ngrouping -1\nEND LC_NUMERIC\n";
    for (const char* c : {"LC_CTYPE", "LC_COLLATE", "LC_MONETARY", "LC_TIME", "LC_MESSAGES"})
        source += std::string(c) + "\ncopy \"POSIX\"\nEND " + c + "\n";
    const auto definition = dir.write("comma.def", source);
    // The -c flag makes localedef write output despite warnings. Its exit status is ignored, so
    // success is judged by the compiled LC_NUMERIC file existing.
    const std::string make = "localedef -c -i " + definition.string() + " -f ANSI_X3.4-1968 " +
                             (dir / "comma").string() + " >/dev/null 2>&1";
    (void)std::system(make.c_str());
    if (!std::filesystem::exists(dir / "comma/LC_NUMERIC")) MLR_MISSING_REQUIREMENT("localedef cannot make a locale here");

    // The current locale name is copied into a string before switching, because the pointer
    // setlocale returns may be overwritten by the next call.
    const std::string restore = std::setlocale(LC_NUMERIC, nullptr);
    ::setenv("LOCPATH", dir.path().c_str(), 1);
    // LOCPATH lets setlocale find "comma" in the temporary directory. It is removed right after,
    // so nothing else resolves locales there.
    const bool set = std::setlocale(LC_NUMERIC, "comma") != nullptr;
    ::unsetenv("LOCPATH");
    ASSERT_TRUE(set);
    char printf_text[16];
    std::snprintf(printf_text, sizeof printf_text, "%.1f", 2.5);
    const std::string line = format_log_line(2.5, LogLevel::info, "m");
    // The locale is restored before any assertion, so a failing ASSERT cannot leave the comma
    // locale in force for later tests.
    std::setlocale(LC_NUMERIC, restore.c_str());
    // This confirms the comma locale really took effect; otherwise the final check would prove
    // nothing.
    ASSERT_STREQ(printf_text, "2,5") << "the locale in force must write a decimal comma";
    EXPECT_EQ(line, "[+    2.5s] [info] m");
}

// The clock starts at the first line, so the 5 s before it are not counted. clear_logs keeps that
// start: 2.5 s plus the later 10 s gives 12.5 s.
TEST(Log, ClockStartsAtTheFirstLineAndSurvivesClearLogs) {
    TestApp t;
    t.clock.advance(5s);  // time before the first line does not count
    log_message(t.app, LogLevel::info, "premier");
    t.clock.advance(2500ms);
    log_message(t.app, LogLevel::info, "second");
    EXPECT_EQ(t.result("get_logs"), Json::parse(R"(["[+    0.0s] [info] premier","[+    2.5s] [info] second"])"));

    EXPECT_EQ(t.result("clear_logs"), Json());
    EXPECT_EQ(t.call("get_logs").text, "[]");
    t.clock.advance(10s);
    log_message(t.app, LogLevel::warning, "après");
    EXPECT_EQ(t.result("get_logs"), Json::parse(R"(["[+   12.5s] [avert.] après"])"));
}

TEST(Log, EveryLineIsSentAsALogEventAndClearingSendsNothing) {
    TestApp t;
    log_message(t.app, LogLevel::error, "échec \"x\"");
    // Clearing the logs must send no event of its own, so exactly one "log" event remains.
    t.call("clear_logs");
    const auto events = t.events.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "log");
    EXPECT_EQ(events[0].payload, R"("[+    0.0s] [erreur] échec \"x\"")");
}

TEST(Log, AFailedDeliveryStillKeepsTheLine) {
    TestApp t;
    // The sink now refuses delivery, yet the line must still be stored.
    t.events.set_delivering(false);
    log_message(t.app, LogLevel::info, "gardée");
    EXPECT_EQ(t.result("get_logs").size(), 1u);
}

// Adding a line that brings the count to 4001 drops the oldest 1000. With 3999 held, the new line
// makes 4000 and nothing is dropped. With 4000 held, it makes 4001, and dropping l0 to l999 leaves
// 3001, starting at l1000.
TEST(Log, KeepsAtMost4000LinesDroppingTheOldest1000AtOnce) {
    struct Case {
        std::size_t held;
        std::size_t after;
        std::string first_after;
    };
    const Case cases[] = {
        {3999, 4000, "l0"},
        {4000, 3001, "l1000"},
    };
    for (const auto& c : cases) {
        TestApp t;
        // The lines are pushed directly under the log's lock, to fill it without sending events or
        // formatting lines.
        t.app.state.logs.with([&](auto& logs) {
            for (std::size_t i = 0; i < c.held; ++i) logs.push_back("l" + std::to_string(i));
        });
        log_message(t.app, LogLevel::info, "nouvelle");
        const auto logs = t.app.state.logs.copy();
        ASSERT_EQ(logs.size(), c.after) << c.held;
        EXPECT_EQ(logs.front(), c.first_after);
        EXPECT_EQ(logs.back(), "[+    0.0s] [info] nouvelle");
        // system_info reports the same count as the stored log.
        EXPECT_EQ(t.result("system_info")["log_lines"], c.after);
    }
}

TEST(Log, LinesFromSeveralThreadsAreTrimmedLikeLinesFromOne) {
    TestApp t;
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w)
        writers.emplace_back([&, w] {
            for (int i = 0; i < 1500; ++i) log_message(t.app, LogLevel::info, std::to_string(w));
        });
    for (auto& w : writers) w.join();
    // 6000 lines: trims at the 4001st and the 5001st line leave 4000.
    EXPECT_EQ(t.app.state.logs.copy().size(), 4000u);
    // Four writers of 1500 lines each make 6000 lines. Every one is sent as an event, even those
    // later trimmed.
    EXPECT_EQ(t.events.named("log").size(), 6000u);
}

}  // namespace
}  // namespace mlr::app
