// Stop and close, end to end through the command handler: a stop obeyed
// inside a large file of each recovery, nothing half-written left under any
// name, the completion payload and log line telling what happened and why,
// and the closing of the program waiting for its workers within its bound.
#include <gtest/gtest.h>

#include <future>

#include "app/operation.hpp"
#include "support/sizes.hpp"
#include "tests/app/ops/ops_app.hpp"

namespace mlr::app {
namespace {

using testing::OpsApp;
using testing::TempDir;
using test::kKiB;
using test::kMiB;

// Builds n bytes from i * 13 + seed + (i >> 12), truncated to 8 bits, so each file's content
// depends on its seed and on where each byte sits. Without the i >> 12 term, every 256-byte run
// would repeat, since 256 * 13 is a multiple of 256. With it, each 4096-byte block is shifted by
// one: with seed 3, byte 0 is 3 and byte 4096 is 4.
std::vector<std::uint8_t> counting(std::size_t n, std::uint8_t seed) {
    std::vector<std::uint8_t> v(n);
    // The cast keeps only the low 8 bits, so the sum may wrap freely.
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 13 + seed + (i >> 12));
    return v;
}

// Every file under `root` (hidden ones included), relative, sorted.
std::vector<std::string> everything_under(const std::filesystem::path& root) {
    std::vector<std::string> out;
    // The error_code form ends the loop at once when root does not exist. An output directory that
    // was never created therefore lists as empty instead of throwing.
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec); it != decltype(it)(); ++it)
        if (it->is_regular_file()) out.push_back(std::filesystem::relative(it->path(), root).string());
    // Sorting makes the comparison with an expected vector independent of the order the directory
    // walk yields.
    std::sort(out.begin(), out.end());
    return out;
}

// Reads the text of the last "log" event. It cuts everything before the second bracket of the
// first "] [", so the expected strings start at the level tag such as "[info]".
std::string last_log(const OpsApp& ops) {
    const std::string line = ops.events.named("log").back().json().get<std::string>();
    return line.substr(line.find("] [") + 2);
}

// Describes a deleted file whose data is one contiguous run of size bytes starting at offset on
// the medium, with the declared size equal to that run.
DeletedFile deleted(std::string name, std::uint64_t offset, std::uint64_t size) {
    DeletedFile f;
    f.name = std::move(name);
    f.data = Contiguous{offset, size};
    f.size = size;
    return f;
}

// A medium of two small files and one of 12 kMiB between them; the user stops
// once the reading has passed 5 kMiB into the large one.
struct StoppedRestore : ::testing::Test {
    // Declared before image and out, which are built from it, so it is initialised first.
    TempDir tmp;
    OpsApp ops;
    // 16 * kMiB is enough to hold film.mp4, which runs from 2 * kMiB to 14 * kMiB.
    std::vector<std::uint8_t> medium = counting(16 * kMiB, 3);
    std::filesystem::path image = tmp / "medium.img";
    std::filesystem::path out = tmp / "out";

    // The three results overlap on the medium (a.txt at 0, b.txt at 4096). Only film.mp4 is large
    // enough to be caught mid-copy.
    void SetUp() override {
        testing::write_file(image, medium);
        ops.app.state.undelete_results.set(
            {image.string(), {deleted("a.txt", 0, 1000), deleted("film.mp4", 2 * kMiB, 12 * kMiB), deleted("b.txt", 4096, 500)}});
        testing::MediumScript script;
        script.on_read = [this](std::uint64_t offset) {
            // 7 * kMiB is film.mp4's start at 2 * kMiB plus 5 * kMiB. Reads for a.txt, which lies
            // far below, never trigger the stop. Reads made when no copy into out is under way do
            // not count.
            if (offset >= 7 * kMiB && testing::copying_into(out)) ops.app.state.request_cancel();
        };
        ops.media.script(script);
    }
};

TEST_F(StoppedRestore, TheLargeFileGoesAndThePayloadSaysWhy) {
    ops.app.state.request_cancel();  // stale: forgotten by the start
    // The empty selection takes every result: the three files come back as 1 written plus 2
    // skipped.
    const Json done = ops.run("recover_deleted", {{"outDir", out.string()}, {"selection", Json::array()}, {"byType", false}},
                              "recover-done");
    // a.txt is done before the stop. film.mp4 is abandoned mid-copy and b.txt is never reached;
    // both are counted as not attempted, which makes 2 skipped.
    EXPECT_EQ(done["written"], 1);
    EXPECT_EQ(done["skipped"], 2);
    EXPECT_TRUE(done["cancelled"].get<bool>());
    EXPECT_EQ(done["not_attempted"], 2);
    EXPECT_EQ(done["duplicates"], 0);
    EXPECT_EQ(done["bytes"], 1000);
    EXPECT_EQ(everything_under(out), std::vector<std::string>{"a.txt"}) << "no half film, no temporary";
    // a.txt starts at offset 0, so its content is the first 1000 bytes of the medium.
    EXPECT_EQ(testing::file_bytes(out / "a.txt"), std::vector<std::uint8_t>(medium.begin(), medium.begin() + 1000));
    EXPECT_EQ(last_log(ops), "[info] Restauration interrompue : 1 écrits, 2 écartés, 1000 o — 2 non traités après l'arrêt");
    // Once the done event is out, the operation no longer holds the app busy.
    EXPECT_FALSE(ops.app.state.is_busy());
}

TEST(StoppedCopy, TheLargeFileGoesAndThePayloadSaysWhy) {
    TempDir tmp;
    OpsApp ops;
    std::vector<SortedFile> files;
    const auto add = [&](const std::string& name, std::size_t size) {
        testing::write_file(tmp / "src" / name, counting(size, 9));
        SortedFile f;
        f.path = tmp / "src" / name;
        f.rel = name;
        // With new_name set, a finished copy would appear as grand.bin or petit.bin, so the empty
        // listing below covers both names.
        f.ext = "bin";
        f.new_name = name + ".bin";
        f.size = size;
        files.push_back(std::move(f));
    };
    add("grand", 12 * kMiB);
    add("petit", 3000);
    // grand is listed first, so the stop inside it leaves petit untouched.
    ops.app.state.sort_results.set({(tmp / "src").string(), std::move(files)});
    // The user stops when the bar first moves: 4 kMiB into the large file
    // (its start from nothing comes first).
    int progress_seen = 0;
    // The first progress event is the start at 0; the second is the first step into grand. The
    // pre-increment makes the stop land on that second one.
    ops.events.on_emit([&ops, &progress_seen](std::string_view event) {
        if (event == "progress" && ++progress_seen == 2) ops.app.state.request_cancel();
    });
    const auto out = tmp / "out";
    const Json done = ops.run("recover_sorted", {{"outDir", out.string()}, {"selection", Json::array()}}, "recover-done");
    // grand is abandoned and petit never begins, so nothing is written and both files count as not
    // attempted.
    EXPECT_EQ(done["written"], 0);
    EXPECT_TRUE(done["cancelled"].get<bool>());
    EXPECT_EQ(done["not_attempted"], 2);
    EXPECT_EQ(done["bytes"], 0);
    EXPECT_TRUE(everything_under(out).empty()) << "no half file, no temporary";
    EXPECT_EQ(last_log(ops), "[info] Copie triée interrompue : 0 copiés, 2 écartés, 0 o — 2 non traités après l'arrêt");
    // Progress goes by bytes, inside the file, from nothing; the last stays where the stop left it.
    const auto progress = ops.events.named("progress");
    // Exactly two events show the stop was heard before another step was reported.
    ASSERT_EQ(progress.size(), 2u);
    EXPECT_EQ(progress[0].json()["percent"], 0.0);
    EXPECT_EQ(progress[0].json()["phase"], "extracting");
    EXPECT_EQ(progress[1].json()["bytes_done"], 4 * kMiB);
    // The total is the sum of both chosen sizes, 12 * kMiB for grand plus 3000 for petit, even
    // though only the first was reached.
    EXPECT_EQ(progress[1].json()["bytes_total"], 12 * kMiB + 3000);
}

TEST(StoppedExtraction, MissingDataAndTheStopAreToldApart) {
    TempDir tmp;
    OpsApp ops;
    // Only the content for entry id "bbbb" is stored. Nothing exists for "aaaa", so the first
    // entry has no data in the backup.
    testing::write_file(tmp / "backup" / "bb" / "bbbb", counting(6 * kMiB, 1));
    const BackupEntry missing{"CameraRollDomain", "Media/absent.jpg", "aaaa", 10, false};
    const BackupEntry big{"CameraRollDomain", "Media/clip.mov", "bbbb", 6 * kMiB, false};
    ops.app.state.backup_files.set({(tmp / "backup").string(), {missing, big}, false});

    const auto whole = tmp / "whole";
    // First a run with no stop, to separate the missing-data count from the stop count seen in the
    // second run.
    const Json all = ops.run("recover_backup", {{"outDir", whole.string()}, {"selection", Json::array()}}, "recover-done");
    EXPECT_EQ(all["written"], 1);
    EXPECT_FALSE(all["cancelled"].get<bool>());
    EXPECT_EQ(all["unreadable"], 1) << "data missing from the backup, not a duplicate";
    EXPECT_EQ(all["duplicates"], 0);
    EXPECT_EQ(last_log(ops), "[info] Extraction terminée : 1 extraits, 1 écartés, 6.0 Mio — 1 illisibles ou absents de la source");
    // The bar follows the bytes in 4 kMiB steps as the sorted copy's does:
    // from nothing, then the clip's bytes, heard while it is being copied.
    std::vector<double> percents;
    for (const auto& e : ops.events.named("progress")) percents.push_back(e.json()["percent"].get<double>());
    ASSERT_EQ(percents.size(), 2u);
    EXPECT_EQ(percents[0], 0.0);
    EXPECT_EQ(percents[1], 100.0);
    const auto logs = ops.events.named("log");
    // The warning naming the missing entry is the second-to-last log line. The last one is the
    // summary already checked through last_log.
    const std::string missing_line = logs[logs.size() - 2].json().get<std::string>();
    EXPECT_TRUE(missing_line.ends_with("[avert.] 1 entrées non extraites — contenu absent de la sauvegarde : "
                                       "CameraRollDomain/Media/absent.jpg"))
        << missing_line;

    // The user stops when the bar first moves, past the missing entry.
    int progress_seen = 0;
    // Registered only after the first run, so that run's progress events are not counted toward
    // this stop.
    ops.events.on_emit([&ops, &progress_seen](std::string_view event) {
        if (event == "progress" && ++progress_seen == 2) ops.app.state.request_cancel();
    });
    const auto out = tmp / "out";
    // A separate output directory keeps the first run's extracted clip out of the emptiness check.
    const Json stopped = ops.run("recover_backup", {{"outDir", out.string()}, {"selection", Json::array()}}, "recover-done");
    EXPECT_EQ(stopped["written"], 0);
    EXPECT_TRUE(stopped["cancelled"].get<bool>());
    // The missing entry is tallied as unreadable before the stop. The clip, cut off mid-copy, is
    // the one entry not attempted.
    EXPECT_EQ(stopped["unreadable"], 1);
    EXPECT_EQ(stopped["not_attempted"], 1);
    EXPECT_TRUE(everything_under(out).empty());
}

// Built tallies are checked against both the exact payload string and the summary line. Key order,
// number formatting and the non-ASCII out_dir therefore all matter.
TEST(RecoverDonePayload, ReasonsAddUpToSkippedAndNameThemselves) {
    struct Case {
        const char* what;
        RecoveryTally tally;
        bool stopped;
        const char* payload;
        const char* line;
        const char* error = nullptr;  // the failure that ended it part-way
    };
    // Every case shares 3 * kMiB written bytes (3145728, shown as "3.0 Mio") and the same out_dir,
    // so the cases differ only in their counts.
    const auto tally = [](std::uint64_t chosen, std::uint64_t written, std::uint64_t dup, std::uint64_t unread,
                          std::uint64_t failed) {
        RecoveryTally t;
        t.chosen = chosen;
        t.written = written;
        t.bytes = 3 * kMiB;
        t.duplicates = dup;
        t.unreadable = unread;
        t.failed = failed;
        t.out_dir = "/mnt/clé";
        return t;
    };
    // Files with holes count in incomplete, not in written or skipped. unread holds the bytes that
    // could not be read, e.g. 4096 shown as "4.0 Kio".
    const auto incomplete = [](RecoveryTally t, std::uint64_t files, std::uint64_t unread) {
        t.incomplete = files;
        t.unread = unread;
        return t;
    };
    // Marking the medium as written adds the closing warning that files may differ.
    const auto over = [](RecoveryTally t, std::uint64_t files) {
        t.overwritten = files;
        t.medium_written = true;
        return t;
    };
    // In each case, skipped equals chosen minus written, incomplete and overwritten; the reasons
    // plus not_attempted then add up to skipped. A stop with nothing left reads as finished, and
    // an error reports the remainder as not attempted: 10 − 4 − 1 = 5.
    const Case cases[] = {
        {"complete", tally(4, 4, 0, 0, 0), false,
         R"({"written":4,"skipped":0,"bytes":3145728,"bytes_human":"3.0 Mio","out_dir":"/mnt/clé","report":"","cancelled":false,"duplicates":0,"not_attempted":0,"unreadable":0,"encrypted":0,"failed":0,"incomplete":0,"unread_bytes":0,"unread_human":"0 o","overwritten":0,"medium_written":false,"error":""})",
         "Restauration terminée : 4 écrits, 0 écartés, 3.0 Mio"},
        {"every reason", tally(10, 4, 3, 2, 1), false,
         R"({"written":4,"skipped":6,"bytes":3145728,"bytes_human":"3.0 Mio","out_dir":"/mnt/clé","report":"","cancelled":false,"duplicates":3,"not_attempted":0,"unreadable":2,"encrypted":0,"failed":1,"incomplete":0,"unread_bytes":0,"unread_human":"0 o","overwritten":0,"medium_written":false,"error":""})",
         "Restauration terminée : 4 écrits, 6 écartés, 3.0 Mio — 3 doublons écartés, 2 illisibles ou absents de la source, 1 en échec"},
        // Files stored encrypted (EFS) under their own reason, beside all the others.
        {"every reason and a stop", [&] {
             // Of the 8 skipped, duplicates 3, unreadable 2, encrypted 1 and failed 1 make 7,
             // leaving 1 not attempted after the stop.
             RecoveryTally t = tally(12, 4, 3, 2, 1);
             t.encrypted = 1;
             return t;
         }(), true,
         R"({"written":4,"skipped":8,"bytes":3145728,"bytes_human":"3.0 Mio","out_dir":"/mnt/clé","report":"","cancelled":true,"duplicates":3,"not_attempted":1,"unreadable":2,"encrypted":1,"failed":1,"incomplete":0,"unread_bytes":0,"unread_human":"0 o","overwritten":0,"medium_written":false,"error":""})",
         "Restauration interrompue : 4 écrits, 8 écartés, 3.0 Mio — 3 doublons écartés, 2 illisibles ou absents de la "
         "source, 1 chiffrés (EFS) non restaurables, 1 en échec, 1 non traités après l'arrêt"},
        {"stopped right after the start", tally(886, 4, 0, 0, 0), true,
         R"({"written":4,"skipped":882,"bytes":3145728,"bytes_human":"3.0 Mio","out_dir":"/mnt/clé","report":"","cancelled":true,"duplicates":0,"not_attempted":882,"unreadable":0,"encrypted":0,"failed":0,"incomplete":0,"unread_bytes":0,"unread_human":"0 o","overwritten":0,"medium_written":false,"error":""})",
         "Restauration interrompue : 4 écrits, 882 écartés, 3.0 Mio — 882 non traités après l'arrêt"},
        {"a stop heard once all was done", tally(5, 4, 1, 0, 0), true,
         R"({"written":4,"skipped":1,"bytes":3145728,"bytes_human":"3.0 Mio","out_dir":"/mnt/clé","report":"","cancelled":false,"duplicates":1,"not_attempted":0,"unreadable":0,"encrypted":0,"failed":0,"incomplete":0,"unread_bytes":0,"unread_human":"0 o","overwritten":0,"medium_written":false,"error":""})",
         "Restauration terminée : 4 écrits, 1 écartés, 3.0 Mio — 1 doublons écartés"},
        {"files with holes are not whole ones", incomplete(tally(6, 3, 0, 1, 0), 2, 4096), false,
         R"({"written":3,"skipped":1,"bytes":3145728,"bytes_human":"3.0 Mio","out_dir":"/mnt/clé","report":"","cancelled":false,"duplicates":0,"not_attempted":0,"unreadable":1,"encrypted":0,"failed":0,"incomplete":2,"unread_bytes":4096,"unread_human":"4.0 Kio","overwritten":0,"medium_written":false,"error":""})",
         "Restauration terminée : 3 écrits et 2 incomplets (4.0 Kio illisibles), 1 écartés, 3.0 Mio — 1 illisibles ou absents de la source"},
        // The medium written since the analysis: files written over are never whole.
        {"files written over since the analysis", over(incomplete(tally(7, 3, 0, 0, 0), 1, 512), 3), false,
         R"({"written":3,"skipped":0,"bytes":3145728,"bytes_human":"3.0 Mio","out_dir":"/mnt/clé","report":"","cancelled":false,"duplicates":0,"not_attempted":0,"unreadable":0,"encrypted":0,"failed":0,"incomplete":1,"unread_bytes":512,"unread_human":"512 o","overwritten":3,"medium_written":true,"error":""})",
         "Restauration terminée : 3 écrits et 1 incomplets (512 o illisibles) et 3 écrasés depuis l'analyse, 0 écartés, "
         "3.0 Mio — le support a été écrit depuis l'analyse : des fichiers peuvent différer"},
        {"a destination full part-way", tally(10, 4, 0, 0, 1), false,
         R"({"written":4,"skipped":6,"bytes":3145728,"bytes_human":"3.0 Mio","out_dir":"/mnt/clé","report":"","cancelled":false,"duplicates":0,"not_attempted":5,"unreadable":0,"encrypted":0,"failed":1,"incomplete":0,"unread_bytes":0,"unread_human":"0 o","overwritten":0,"medium_written":false,"error":"Plus de place"})",
         "Restauration arrêtée par une erreur : 4 écrits, 6 écartés, 3.0 Mio — 1 en échec, 5 non traités après l'arrêt",
         "Plus de place"},
    };
    for (const Case& c : cases) {
        TempDir unused;
        // A fresh app per case, so back() of "recover-done" is the event emitted for this case
        // only.
        OpsApp ops;
        // A null error pointer becomes no error; otherwise the text ended the run part-way.
        const std::optional<Text> error = c.error ? std::optional<Text>(Text(c.error)) : std::nullopt;
        emit_recover_done(ops.app, recover_done_payload(c.tally, c.stopped, error));
        EXPECT_EQ(ops.events.named("recover-done").back().payload, c.payload) << c.what;
        EXPECT_EQ(recovery_summary(c.tally, c.stopped, error), c.line) << c.what;
    }
}

TEST(Closing, StopsTheRunningRestoreRemovesItsFileAndRefusesNewOperations) {
    TempDir tmp;
    OpsApp ops;
    // A single 16 * kMiB file fills the whole medium, so only one restore is running when the
    // program closes.
    testing::write_file(tmp / "medium.img", counting(16 * kMiB, 5));
    ops.app.state.undelete_results.set({(tmp / "medium.img").string(), {deleted("film.mp4", 0, 16 * kMiB)}});
    // The worker is held inside the file, past its first megabytes, until the test lets it go.
    std::promise<void> inside, go;
    // The once_flag and the shared_future are held by value in the callback, so copies of the
    // script share the same signal state.
    auto once = std::make_shared<std::once_flag>();
    std::shared_future<void> released = go.get_future().share();
    testing::MediumScript script;
    const auto out = tmp / "out";
    script.on_read = [&, once, released](std::uint64_t offset) {
        // Reads below 3 * kMiB pass through, so some of the film is already on disk under its
        // temporary name when the worker is held.
        if (offset < 3 * kMiB || !testing::copying_into(out)) return;
        // Only the first held read signals the test; setting the promise a second time would
        // throw.
        std::call_once(*once, [&] { inside.set_value(); });
        // After go is set, this and every later wait return at once.
        released.wait();
    };
    ops.media.script(script);
    // The command returns null at once; the copy runs on a worker thread.
    EXPECT_TRUE(ops.result("recover_deleted", {{"outDir", out.string()}, {"selection", Json::array()}, {"byType", false}})
                    .is_null());
    // Blocks until the worker is held inside the film.
    inside.get_future().wait();

    // Stuck in a read: the closing gives up after its bound; the file being
    // written is only ever under its temporary name.
    EXPECT_FALSE(stop_all_operations(ops.app, std::chrono::milliseconds(50)));
    const auto during = everything_under(out);
    ASSERT_EQ(during.size(), 1u);
    // The partial file is under a hidden name ending in ".part", never as film.mp4 itself.
    EXPECT_TRUE(during[0].starts_with(".film.mp4.") && during[0].ends_with(".part")) << during[0];
    // A new operation is refused while the restore still holds the app.
    EXPECT_EQ(ops.error("start_sort", {{"dir", tmp.path().string()}}), "Une opération est déjà en cours.");

    // The read comes back: the worker hears the stop at once and removes its file.
    go.set_value();
    // With the read released, the worker sees the stop and finishes well inside 60 s.
    EXPECT_TRUE(stop_all_operations(ops.app, std::chrono::seconds(60)));
    EXPECT_TRUE(everything_under(out).empty());
    const Json done = ops.events.named("recover-done").back().json();
    EXPECT_TRUE(done["cancelled"].get<bool>());
    // The film is the only file chosen, and it is abandoned.
    EXPECT_EQ(done["not_attempted"], 1);
    EXPECT_EQ(ops.error("start_sort", {{"dir", tmp.path().string()}}), "Une opération est déjà en cours.")
        << "nothing starts once the program closes";
    // The callback holds the test's locals by reference, so the worker must be joined before they
    // are destroyed.
    ops.workers.join_all();
}

}  // namespace
}  // namespace mlr::app
