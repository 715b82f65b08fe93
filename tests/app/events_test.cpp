// Progress reporters (their throttling and their answer after a cancel), the
// shared payloads byte for byte, and the error frame of a failed worker.
#include <gtest/gtest.h>

#include "app/events.hpp"
#include "app/log.hpp"
#include "support/sizes.hpp"
#include "tests/app/support/test_app.hpp"

namespace mlr::app {
namespace {

using testing::TestApp;
using test::kKiB;
using test::kMiB;

// Gathers the bytes_done field of each recorded "progress" event, in the order sent, so a case can
// compare the whole sequence against the bytes it expects to see.
std::vector<std::uint64_t> progress_done(const TestApp& t) {
    std::vector<std::uint64_t> out;
    for (const auto& e : t.events.named("progress")) out.push_back(e.json()["bytes_done"].get<std::uint64_t>());
    return out;
}

// Each case feeds bytes_done values to a fresh reporter and expects an event only when a value
// lands in another step than the last one sent. Scan steps are 16 MiB, recovery steps 4 MiB, and
// the memory starts at step 0. For scan, 8 and 15 MiB stay in step 0, 16 MiB enters step 1 (sent),
// 31 MiB stays there, and 40 MiB enters step 2 (sent). A step back also counts: 32 MiB is step 2
// and 16 MiB is step 1, so both are sent.
TEST(ByteReporters, SendOneEventPerStepChange) {
    struct Case {
        const char* what;
        bool scan;
        std::vector<std::uint64_t> done;
        std::vector<std::uint64_t> sent;
    };
    const Case cases[] = {
        {"scan: 16 MiB steps", true, {8 * kMiB, 15 * kMiB, 16 * kMiB, 31 * kMiB, 40 * kMiB}, {16 * kMiB, 40 * kMiB}},
        {"scan: a small medium sends nothing", true, {1 * kMiB, 16 * kMiB - 1}, {}},
        {"scan: a step back also sends", true, {32 * kMiB, 16 * kMiB}, {32 * kMiB, 16 * kMiB}},
        {"recovery: 4 MiB steps", false, {1 * kMiB, 4 * kMiB, 7 * kMiB, 8 * kMiB, 13 * kMiB}, {4 * kMiB, 8 * kMiB, 13 * kMiB}},
        {"recovery under 4 MiB sends nothing", false, {100, 4 * kMiB - 1}, {}},
    };
    for (const auto& c : cases) {
        TestApp t;
        auto report = c.scan ? scan_progress_reporter(t.app) : recover_progress_reporter(t.app);
        // No cancel is requested, so every call must answer true. Total, files and phase stay
        // fixed, so only bytes_done drives the throttling.
        for (auto d : c.done) EXPECT_TRUE(report(ProgressUpdate{d, 64 * kMiB, 1, ProgressPhase::Scanning})) << c.what;
        EXPECT_EQ(progress_done(t), c.sent) << c.what;
    }
}

// Both reporters see 20 MiB, step 1, as their first value. Two events prove that the second
// reporter does not inherit the first one's step memory.
TEST(ByteReporters, EachEngineCallStartsWithAFreshStepMemory) {
    TestApp t;
    auto first = scan_progress_reporter(t.app);
    (void)first(ProgressUpdate{20 * kMiB, 0, 0, ProgressPhase::Scanning});
    auto second = scan_progress_reporter(t.app);
    (void)second(ProgressUpdate{20 * kMiB, 0, 0, ProgressPhase::Scanning});
    EXPECT_EQ(t.events.named("progress").size(), 2u);
}

// 6 MiB of 24 MiB gives percent 25.0 and 6291456 bytes, with sizes written to one decimal in
// "Mio". The second update crosses into step 2 at 8 MiB, so it is sent too. Its zero total is
// written "0 o", without a decimal.
TEST(ByteReporters, PayloadByteForByte) {
    TestApp t;
    auto report = recover_progress_reporter(t.app);
    (void)report(ProgressUpdate{6 * kMiB, 24 * kMiB, 7, ProgressPhase::Extracting});
    (void)report(ProgressUpdate{8 * kMiB, 0, 9, ProgressPhase::Scanning});
    const auto sent = t.events.named("progress");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].payload,
              R"({"phase":"extracting","percent":25.0,"bytes_done":6291456,"bytes_total":25165824,)"
              R"("done_human":"6.0 Mio","total_human":"24.0 Mio","files":7})");
    // A zero total gives 0 percent, never a division by zero.
    EXPECT_EQ(sent[1].payload,
              R"({"phase":"scanning","percent":0.0,"bytes_done":8388608,"bytes_total":0,)"
              R"("done_human":"8.0 Mio","total_human":"0 o","files":9})");
}

TEST(Reporters, AnswerStopOnceCancelIsRequestedEvenWithoutSendingAnEvent) {
    TestApp t;
    auto scan = scan_progress_reporter(t.app);
    auto recover = recover_progress_reporter(t.app);
    auto sort = sort_progress_reporter(t.app);
    EXPECT_TRUE(scan(ProgressUpdate{1, 10, 0, ProgressPhase::Scanning}));
    EXPECT_TRUE(sort(1, 10));
    // t.result invokes the "cancel" command, which answers null. From then on every reporter must
    // answer false.
    EXPECT_EQ(t.result("cancel"), Json());
    const auto sent_before = t.events.named("progress").size();
    // The value 2 is still in step 0, so no event leaves, yet the answer is already stop.
    EXPECT_FALSE(scan(ProgressUpdate{2, 10, 0, ProgressPhase::Scanning}));
    EXPECT_FALSE(recover(ProgressUpdate{3, 10, 0, ProgressPhase::Extracting}));
    EXPECT_EQ(t.events.named("progress").size(), sent_before) << "below one step: no event, still stop";
    EXPECT_FALSE(sort(2, 10));
    t.app.state.reset_cancel();
    // Once the cancel is reset, the same reporter answers true again.
    EXPECT_TRUE(scan(ProgressUpdate{4, 10, 0, ProgressPhase::Scanning}));
}

// The sort reporter sends on every call, with no steps, and counts files: files and bytes_done
// both equal done. Percent is done/total printed at full double precision, so 1/3 gives
// 33.333333333333336. A zero total gives 100.0, where the byte reporters give 0.0.
TEST(SortReporter, CountsFilesOnEveryCall) {
    struct Case {
        std::uint64_t done, total;
        const char* payload;
    };
    const Case cases[] = {
        {5, 10,
         R"({"phase":"scanning","percent":50.0,"bytes_done":5,"bytes_total":10,"done_human":"5 fichiers","total_human":"10 fichiers","files":5})"},
        {1, 3,
         R"({"phase":"scanning","percent":33.333333333333336,"bytes_done":1,"bytes_total":3,"done_human":"1 fichiers","total_human":"3 fichiers","files":1})"},
        {0, 0,
         R"({"phase":"scanning","percent":100.0,"bytes_done":0,"bytes_total":0,"done_human":"0 fichiers","total_human":"0 fichiers","files":0})"},
    };
    TestApp t;
    auto sort = sort_progress_reporter(t.app);
    for (const auto& c : cases) EXPECT_TRUE(sort(c.done, c.total));
    const auto sent = t.events.named("progress");
    ASSERT_EQ(sent.size(), std::size(cases));
    for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(sent[i].payload, cases[i].payload);
}

// Only five fields are given. Every other field comes out zero, false or empty. 1536 bytes reads
// "1.5 Kio", and the quotes in out_dir are escaped while the accented letter stays as it is.
TEST(RecoverDone, PayloadByteForByte) {
    TestApp t;
    emit_recover_done(t.app, {3, 1, 1536, "/media/clé \"usb\"", ""});
    const auto sent = t.events.wait_for("recover-done");
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->payload,
              R"({"written":3,"skipped":1,"bytes":1536,"bytes_human":"1.5 Kio","out_dir":"/media/clé \"usb\"","report":"",)"
              R"("cancelled":false,"duplicates":0,"not_attempted":0,"unreadable":0,"encrypted":0,"failed":0,"incomplete":0,)"
              R"("unread_bytes":0,"unread_human":"0 o","overwritten":0,"medium_written":false,"error":""})");
}

TEST(Events, NamesFromAMediumWithInvalidUtf8AreReplacedNotFatal) {
    TestApp t;
    Json row = Json::object();
    // The bytes 0xFF and 0xFE are not valid UTF-8, and 0x01 is a control character.
    row["name"] = std::string("photo\xff\xfe\x01.jpg");
    emit_event(t.app, "scan-done", row);
    EXPECT_EQ(t.events.named("scan-done").at(0).payload, "{\"name\":\"photo\xEF\xBF\xBD\xEF\xBF\xBD\\u0001.jpg\"}");
}

// The probe records is_busy at each emit and forwards the event to the recording sink. Seeing
// false for both events proves busy was cleared before the log line and before the error frame
// left.
TEST(ErrorFrame, ClearsBusyThenLogsThenReportsTheSameText) {
    TestApp t;
    // The sink sees busy as it is when each event leaves.
    struct BusyProbe final : EventSink {
        const AppState* state = nullptr;
        testing::RecordingSink* inner = nullptr;
        std::vector<bool> busy_seen;
        bool emit(std::string_view event, std::string payload) override {
            busy_seen.push_back(state->is_busy());
            return inner->emit(event, std::move(payload));
        }
    };
    BusyProbe probe;
    probe.inner = &t.events;
    // The App is built with the probe as its event sink and every other service from the TestApp,
    // including its pool and previews.
    App app(Services{&probe, &t.dialogs, &t.opener, &t.sources, &t.devices, &t.system, &t.env,
                     &t.app.pool(), &t.app.previews(), &t.workers, &t.clock, &t.storage});
    // The probe can point at app.state only once the App exists. It must be set before any event
    // is emitted, since emit dereferences it.
    probe.state = &app.state;
    // Busy is claimed first so the test can observe report_operation_error releasing it.
    ASSERT_TRUE(app.state.try_claim_busy());

    report_operation_error(app, app.state.busy, "Introuvable : /img/absent.dd");
    const auto events = t.events.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name, "log");
    EXPECT_EQ(events[0].payload, R"("[+    0.0s] [erreur] Introuvable : /img/absent.dd")");
    EXPECT_EQ(events[1].name, "operation-error");
    EXPECT_EQ(events[1].payload, R"("Introuvable : /img/absent.dd")");
    EXPECT_EQ(probe.busy_seen, (std::vector<bool>{false, false}));
    // The error is kept as one stored log line, in addition to being sent as an event.
    EXPECT_EQ(app.state.logs.copy().size(), 1u);
}

}  // namespace
}  // namespace mlr::app
