// What a recovery writes is what it says, end to end through the command
// handler on real media and real destinations: a file with bytes that could
// not be read (bad sectors, a medium cut short, a size beyond the medium, a
// carved file the medium stopped giving) is counted and named apart, never as
// whole; totals are the bytes written; a destination that fills up or goes
// away ends the work with its summary first, then the error, each failure on
// its own side; a sorted copy goes past a file it cannot read.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>

#include "core/fs/volumes.hpp"
#include "core/names.hpp"
#include "support/bad_sector_device.hpp"
#include "support/corpus.hpp"
#include "support/fs_fixtures.hpp"
#include "support/mem_reader.hpp"
#include "support/refused_folder.hpp"
#include "support/requirement.hpp"
#include "support/sizes.hpp"
#include "support/small_mount.hpp"
#include "tests/app/ops/ops_app.hpp"

namespace mlr::app {
namespace {

using testing::files_under;
using testing::OpsApp;
using testing::TempDir;
using test::first_range;
const auto deleted_file = test::good_file;

using test::kKiB;
using test::kMiB;

const Json kTree = false;  // byType: the files keep their folder tree

Json restore_args(const std::filesystem::path& out) {
    return {{"outDir", out.string()}, {"selection", Json::array()}, {"byType", kTree}};
}

// The log's messages with their level, "[avert.] …", in order.
std::vector<std::string> logged(const OpsApp& ops, std::size_t from = 0) {
    std::vector<std::string> out;
    const auto lines = ops.events.named("log");
    for (std::size_t i = from; i < lines.size(); ++i) {
        const std::string line = lines[i].json().get<std::string>();
        out.push_back(line.substr(line.find("] [") + 2));
    }
    return out;
}

bool has_line(const std::vector<std::string>& lines, const std::string& want) {
    return std::find(lines.begin(), lines.end(), want) != lines.end();
}


// The length of every file under `root`.
std::uint64_t size_under(const std::filesystem::path& root) {
    std::uint64_t total = 0;
    for (const std::string& f : files_under(root)) total += std::filesystem::file_size(root / f);
    return total;
}

std::vector<std::uint8_t> counting(std::size_t n) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 31 + (i >> 10) + 1);
    return v;
}


// Undelete restore on a disk with a bad page inside one good file: the file
// still comes back (zeros in the page's place) but is counted and named as
// incomplete, never among the files written whole.
TEST(WrittenTruth, ARestoreOverBadSectorsCountsTheDamagedFileApart) {
    const std::vector<std::uint8_t> image = test::load_fs_image("ntfs/ntfs512");
    ASSERT_FALSE(image.empty());
    test::MemReader whole(image);
    auto clean = scan_volumes(whole);
    ASSERT_TRUE(clean.ok());
    std::vector<DeletedFile> files;
    for (const VolumeScan& v : *clean) files.insert(files.end(), v.files.begin(), v.files.end());
    const DeletedFile* victim = nullptr;
    std::uint64_t bad = 0;
    for (const DeletedFile& f : files) {
        const auto [at, len] = first_range(f);
        const std::uint64_t page = (at + 4095) / 4096 * 4096;
        if (f.health != Health::Good || len < 8192 || page + 4096 > at + len || len != f.size) continue;
        const bool shared = std::any_of(files.begin(), files.end(), [&](const DeletedFile& o) {
            const auto [oat, olen] = first_range(o);
            return &o != &f && oat < page + 4096 && page < oat + olen;
        });
        if (shared) continue;
        victim = &f;
        bad = page;
        break;
    }
    ASSERT_NE(victim, nullptr);

    TempDir tmp;
    testing::write_file(tmp / "disk.img", image);
    test::BadSectorDevice device(tmp / "disk.img", {{bad, 4096}});
    if (device.path().empty()) {
        if (std::getenv("CI")) FAIL() << device.why();
        GTEST_SKIP() << device.why();
    }
    OpsApp ops;
    ops.run("start_undelete", {{"target", device.path()}}, "undelete-done");
    const std::size_t rows = ops.app.state.undelete_results.copy().rows.size();
    ASSERT_EQ(rows, files.size());
    const std::size_t from = ops.events.named("log").size();
    const Json done = ops.run("recover_deleted", restore_args(tmp / "out"), "recover-done");
    EXPECT_EQ(done["incomplete"], 1);
    EXPECT_EQ(done["unread_bytes"], 4096);
    EXPECT_EQ(done["written"], rows - 1);
    EXPECT_EQ(done["skipped"], 0);
    const auto lines = logged(ops, from);
    EXPECT_TRUE(has_line(lines, "[avert.] incomplet " + test::path_of(*victim) + " : 4.0 Kio n'ont pas pu être lus"));
    EXPECT_NE(lines.back().find(std::to_string(rows - 1) + " écrits et 1 incomplets (4.0 Kio illisibles)"),
              std::string::npos)
        << lines.back();
    EXPECT_GT(device.refused_reads(), 0u);
}

// An NTFS image cut to a third: files whose data lay past the cut are no
// longer "good", come back with what the medium held, and are counted as
// incomplete; the total is the length of the files written.
TEST(WrittenTruth, AMediumCutShortGivesIncompleteFilesNeverGoodOnes) {
    std::vector<std::uint8_t> image = test::load_fs_image("ntfs/ntfs512");
    ASSERT_FALSE(image.empty());
    const std::uint64_t cut = image.size() / 3 / 512 * 512;
    image.resize(cut);
    TempDir tmp;
    testing::write_file(tmp / "cut.img", image);
    OpsApp ops;
    ops.run("start_undelete", {{"target", (tmp / "cut.img").string()}}, "undelete-done");
    const auto listed = ops.app.state.undelete_results.copy().rows;
    ASSERT_FALSE(listed.empty());

    // Every recorded byte is written from the medium, told unread, or a
    // sparse piece's zero.
    std::uint64_t past = 0, recorded = 0;
    for (const DeletedFile& f : listed) {
        recorded += location_byte_count(f.data);
        if (const auto* r = std::get_if<Runs>(&f.data)) {
            std::uint64_t left = r->total;
            for (const Extent& e : r->extents) {
                const std::uint64_t n = std::min(left, e.len);
                if (!e.offset && !e.lost) recorded -= n;
                left -= n;
            }
        }
        bool beyond = false;
        if (const auto* c = std::get_if<Contiguous>(&f.data)) beyond = c->len > 0 && c->offset + c->len > cut;
        if (const auto* r = std::get_if<Runs>(&f.data))
            for (const Extent& e : r->extents) beyond = beyond || e.lost || (e.offset && *e.offset + e.len > cut);
        if (!beyond) continue;
        ++past;
        EXPECT_NE(f.health, Health::Good) << test::path_of(f);
    }
    ASSERT_GT(past, 0u) << "the cut must fall inside some file's data";

    const Json done = ops.run("recover_deleted", restore_args(tmp / "out"), "recover-done");
    EXPECT_EQ(done["incomplete"], past);
    EXPECT_EQ(done["written"], listed.size() - past);
    EXPECT_LE(done["unread_bytes"].get<std::uint64_t>(), recorded);
    EXPECT_EQ(done["bytes"], size_under(tmp / "out")) << "the total is the length of what lies in the folder";
}

// Recorded sizes far beyond the medium: each file is written with what the
// medium holds, counted incomplete and said to have an impossible size; what
// could not be read stops at what the medium could hold, so that two such
// sizes never wrap the sum round into a small figure.
TEST(WrittenTruth, AHugeRecordedSizeIsNeverSummedAsWritten) {
    TempDir tmp;
    const auto medium = counting(256 * kKiB);
    testing::write_file(tmp / "medium.img", medium);
    OpsApp ops;
    ops.app.state.undelete_results.set({(tmp / "medium.img").string(),
                                        {deleted_file("brouillon 1.tmp", Contiguous{0, 1ull << 63}),
                                         deleted_file("brouillon 2.tmp", Contiguous{0, (1ull << 63) + 8191}),
                                         deleted_file("a.txt", Contiguous{0, 1000})}});
    const std::size_t from = ops.events.named("log").size();
    const Json done = ops.run("recover_deleted", restore_args(tmp / "out"), "recover-done");
    EXPECT_EQ(done["written"], 1);
    EXPECT_EQ(done["incomplete"], 2);
    EXPECT_EQ(done["unread_bytes"], 0) << "every byte the medium holds was read";
    EXPECT_EQ(done["bytes"], 2 * medium.size() + 1000);
    EXPECT_EQ(done["bytes_human"], "513.0 Kio");
    EXPECT_EQ(testing::file_bytes(tmp / "out" / "brouillon 1.tmp"), medium);
    const auto lines = logged(ops, from);
    for (const char* name : {"brouillon 1.tmp", "brouillon 2.tmp"})
        EXPECT_TRUE(has_line(lines, std::string("[avert.] incomplet ") + name +
                                        " : taille enregistrée impossible, 256.0 Kio lus sur le support"))
            << name;
    EXPECT_NE(lines.back().find("1 écrits et 2 incomplets (0 o illisibles)"), std::string::npos) << lines.back();
}

// A restore into a small file system that fills up: it ends on the file that
// did not fit, with the summary (what was written, what not and why), then
// the error; nothing half-written is left.
TEST(WrittenTruth, AFullDestinationEndsTheRestoreWithItsSummaryThenTheError) {
    test::SmallMount small(256 * kKiB);
    MLR_NEED_MOUNT(small);
    TempDir tmp;
    testing::write_file(tmp / "medium.img", counting(kMiB));
    OpsApp ops;
    ops.app.state.undelete_results.set({(tmp / "medium.img").string(),
                                        {deleted_file("a.txt", Contiguous{0, 100 * kKiB}),
                                         deleted_file("big.bin", Contiguous{0, 600 * kKiB}),
                                         deleted_file("c.txt", Contiguous{4096, 10})}});
    const std::size_t from_event = ops.events.events().size();
    const std::size_t from_log = ops.events.named("log").size();
    const Json done = ops.run("recover_deleted", restore_args(small.path()), "recover-done");
    EXPECT_EQ(done["written"], 1);
    EXPECT_EQ(done["failed"], 1);
    EXPECT_EQ(done["unreadable"], 0) << "the destination's failure is not the source's";
    EXPECT_EQ(done["not_attempted"], 1);
    EXPECT_EQ(done["bytes"], 100 * kKiB);
    EXPECT_FALSE(done["cancelled"].get<bool>());
    EXPECT_EQ(done["error"], "Plus d'espace libre sur le périphérique");
    EXPECT_EQ(files_under(small.path()), std::vector<std::string>{"a.txt"});
    const auto names = ops.event_names(from_event);
    EXPECT_EQ(std::count(names.begin(), names.end(), "operation-error"), 0);
    // The bar stays where the work stopped, short of a 4 MiB step: after the first file.
    const Json stood = ops.events.named("progress").back().json();
    EXPECT_EQ(stood["bytes_done"], 100 * kKiB);
    EXPECT_EQ(stood["bytes_total"], 700 * kKiB + 10);
    const auto lines = logged(ops, from_log);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 2],
              "[info] Restauration arrêtée par une erreur : 1 écrits, 2 écartés, 100.0 Kio — 1 en échec, "
              "1 non traités après l'arrêt");
    EXPECT_EQ(lines.back(), "[erreur] Plus d'espace libre sur le périphérique");
    EXPECT_FALSE(ops.app.state.is_busy());
}

// A sorted copy or a backup extraction that fills its destination, far below
// the 4 MiB steps of the bar: the last "progress" before "recover-done" says
// where the work stood (the first file written), not the start from nothing.
TEST(WrittenTruth, AFullDestinationLeavesTheBarWhereTheWorkStopped) {
    test::SmallMount small(256 * kKiB);
    MLR_NEED_MOUNT(small);
    TempDir tmp;
    const std::uint64_t sizes[] = {100 * kKiB, 600 * kKiB, 10};
    std::vector<SortedFile> files;
    std::vector<BackupEntry> entries;
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
        const std::string name = "f" + std::to_string(i);
        testing::write_file(tmp / "src" / name, counting(sizes[i]));
        SortedFile f;
        f.path = tmp / "src" / name;
        f.rel = name;
        f.ext = "bin";
        f.new_name = name + ".bin";
        f.size = sizes[i];
        files.push_back(f);
        const std::string id = "ab" + std::string(38, static_cast<char>('0' + i));
        testing::write_file(tmp / "backup" / "ab" / id, counting(sizes[i]));
        entries.push_back({"CameraRollDomain", "Media/" + name, id, sizes[i], false});
    }
    struct Case {
        const char* command;
        std::function<void(OpsApp&)> stored;
    };
    const Case cases[] = {
        {"recover_sorted", [&](OpsApp& ops) { ops.app.state.sort_results.set({(tmp / "src").string(), files}); }},
        {"recover_backup",
         [&](OpsApp& ops) { ops.app.state.backup_files.set({(tmp / "backup").string(), entries, false}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        for (const auto& e : std::filesystem::directory_iterator(small.path())) std::filesystem::remove_all(e.path());
        OpsApp ops;
        c.stored(ops);
        const std::string out = (small.path() / c.command).string();
        const Json done = ops.run(c.command, {{"outDir", out}, {"selection", Json::array()}}, "recover-done");
        EXPECT_EQ(done["written"], 1);
        EXPECT_EQ(done["failed"], 1);
        EXPECT_EQ(done["error"], "Plus d'espace libre sur le périphérique");
        const auto progress = ops.events.named("progress");
        ASSERT_EQ(progress.size(), 2u) << "from nothing, then where it stopped";
        EXPECT_EQ(progress.back().json()["bytes_done"], 100 * kKiB);
        EXPECT_EQ(progress.back().json()["bytes_total"], 700 * kKiB + 10);
    }
}

// Restores a.txt, film.mp4 (2 MiB) and b.txt into tmp/out, calling `act`
// once while the film is being read, a.txt already written.
Json restore_three_while(OpsApp& ops, const TempDir& tmp, const std::function<void()>& act) {
    testing::write_file(tmp / "medium.img", counting(8 * kMiB));
    ops.app.state.undelete_results.set({(tmp / "medium.img").string(),
                                        {deleted_file("a.txt", Contiguous{0, 1000}),
                                         deleted_file("film.mp4", Contiguous{4 * kMiB, 2 * kMiB}),
                                         deleted_file("b.txt", Contiguous{0, 10})}});
    auto acted = std::make_shared<std::atomic<bool>>(false);
    testing::MediumScript script;
    script.on_read = [&tmp, act, acted](std::uint64_t offset) {
        // Once writing is under way: the medium's identity is read first.
        if (offset >= 5 * kMiB && std::filesystem::exists(tmp / "out" / "a.txt") && !acted->exchange(true)) act();
    };
    ops.media.script(script);
    Json done = ops.run("recover_deleted", restore_args(tmp / "out"), "recover-done");
    EXPECT_TRUE(acted->load());
    return done;
}

// The destination removed while a file is being restored: a failure of the
// destination ("en échec"), never of the source, and the end of the restore.
TEST(WrittenTruth, ADestinationRemovedMidwayIsTheDestinationsFailure) {
    TempDir tmp;
    OpsApp ops;
    const Json done = restore_three_while(ops, tmp, [&] { std::filesystem::remove_all(tmp / "out"); });
    EXPECT_EQ(done["written"], 1);
    EXPECT_EQ(done["unreadable"], 0);
    EXPECT_EQ(done["failed"], 1);
    EXPECT_EQ(done["not_attempted"], 1);
    EXPECT_FALSE(done["error"].get<std::string>().empty());
}

// The destination moved away between two files: the restore ends there with
// its summary (what was written, and where), then the error naming the
// folder; the files already written stay whole in the folder moved.
TEST(WrittenTruth, ADestinationMovedBetweenFilesEndsWithItsSummary) {
    TempDir tmp;
    OpsApp ops;
    const Json done = restore_three_while(ops, tmp, [&] { std::filesystem::rename(tmp / "out", tmp / "ailleurs"); });
    EXPECT_EQ(done["written"], 2);
    EXPECT_EQ(done["failed"], 0);
    EXPECT_EQ(done["not_attempted"], 1);
    EXPECT_NE(done["error"].get<std::string>().find((tmp / "out").string()), std::string::npos) << done["error"];
    EXPECT_EQ(testing::file_bytes(tmp / "ailleurs" / "film.mp4").size(), 2 * kMiB);
    EXPECT_FALSE(std::filesystem::exists(tmp / "out"));
}

// A folder inside the destination that refuses new files (left by another
// owner; made immutable or a read-only mount here, which refuse root too)
// fails its files alone, each counted "en échec" with its reason; the other
// files are written and the restore ends normally.
TEST(WrittenTruth, AFolderTheDestinationRefusesFailsItsFilesAlone) {
    struct Case {
        const char* what;
        test::Refusal how;
        const char* reason;
    };
    const Case cases[] = {{"immutable folder", test::Refusal::immutable, "Opération non permise"},
                          {"read-only mount inside", test::Refusal::read_only_mount, "Système de fichiers en lecture seule"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tmp;
        testing::write_file(tmp / "medium.img", counting(64 * kKiB));
        test::RefusedFolder refused(tmp / "out" / "verrou", c.how);
        if (!refused.made()) MLR_MISSING_REQUIREMENT(refused.why());
        DeletedFile locked = deleted_file("b.txt", Contiguous{100, 10});
        locked.dir = "verrou";
        OpsApp ops;
        ops.app.state.undelete_results.set({(tmp / "medium.img").string(),
                                            {deleted_file("a.txt", Contiguous{0, 1000}), locked,
                                             deleted_file("c.txt", Contiguous{4096, 10})}});
        const std::size_t from_log = ops.events.named("log").size();
        const Json done = ops.run("recover_deleted", restore_args(tmp / "out"), "recover-done");
        EXPECT_EQ(done["written"], 2);
        EXPECT_EQ(done["failed"], 1);
        EXPECT_EQ(done["not_attempted"], 0);
        EXPECT_EQ(done["error"], "");
        EXPECT_EQ(files_under(tmp / "out"), (std::vector<std::string>{"a.txt", "c.txt"}));
        const auto lines = logged(ops, from_log);
        EXPECT_TRUE(has_line(lines, std::string("[erreur] 1 fichiers non restaurés — ") + c.reason + " : verrou/b.txt"));
        EXPECT_TRUE(has_line(lines, "[info] Restauration terminée : 2 écrits, 1 écartés, 1010 o — 1 en échec"));
    }
}

// Encrypted (EFS) files selected among others are counted under their own
// reason, never as unreadable; nothing is written for them.
TEST(WrittenTruth, EncryptedFilesAreCountedUnderTheirOwnReason) {
    TempDir tmp;
    testing::write_file(tmp / "medium.img", counting(64 * kKiB));
    DeletedFile encrypted = deleted_file("secret.docx", Contiguous{8192, 100});
    encrypted.health = Health::Encrypted;
    OpsApp ops;
    ops.app.state.undelete_results.set(
        {(tmp / "medium.img").string(), {deleted_file("a.txt", Contiguous{0, 1000}), encrypted}});
    const std::size_t from_log = ops.events.named("log").size();
    const Json done = ops.run("recover_deleted", restore_args(tmp / "out"), "recover-done");
    EXPECT_EQ(done["written"], 1);
    EXPECT_EQ(done["encrypted"], 1);
    EXPECT_EQ(done["unreadable"], 0);
    EXPECT_EQ(done["not_attempted"], 0);
    EXPECT_EQ(files_under(tmp / "out"), std::vector<std::string>{"a.txt"});
    EXPECT_TRUE(has_line(logged(ops, from_log),
                         "[info] Restauration terminée : 1 écrits, 1 écartés, 1000 o — 1 chiffrés (EFS) non restaurables"));
}

// A sparse file is written with holes: a 16 MiB one of 128 KiB of data fits
// a 6 MiB destination, and the total is the length of the files written.
TEST(WrittenTruth, ASparseFileFitsAsHolesAndCountsWhole) {
    test::SmallMount small(6 * kMiB);
    MLR_NEED_MOUNT(small);
    TempDir tmp;
    // A medium larger than the file (nothing restored grows beyond its medium),
    // itself sparse past its first mebibyte.
    testing::write_file(tmp / "medium.img", counting(kMiB));
    std::filesystem::resize_file(tmp / "medium.img", 32 * kMiB);
    const DataLocation sparse =
        Runs{{{0, 64 * kKiB}, {std::nullopt, 12 * kMiB}, {64 * kKiB, 64 * kKiB}, {std::nullopt, 4 * kMiB - 128 * kKiB}},
             16 * kMiB};
    OpsApp ops;
    ops.app.state.undelete_results.set({(tmp / "medium.img").string(),
                                        {deleted_file("machine.vhdx", sparse), deleted_file("a.txt", Contiguous{0, 1000})}});
    const Json done = ops.run("recover_deleted", restore_args(small.path()), "recover-done");
    EXPECT_EQ(done["written"], 2);
    EXPECT_EQ(done["error"], "");
    EXPECT_EQ(done["bytes"], 16 * kMiB + 1000);
    EXPECT_EQ(done["bytes"], size_under(small.path()));
}

// A sorted copy goes past a file it cannot read: counted, named in the log,
// and every other file copied; the end is a normal one.
TEST(WrittenTruth, ASortedCopyGoesPastAFileItCannotRead) {
    TempDir tmp;
    OpsApp ops;
    std::vector<SortedFile> files;
    for (const char* name : {"un", "deux", "trois"}) {
        testing::write_file(tmp / "src" / name, counting(3000));
        SortedFile f;
        f.path = tmp / "src" / name;
        f.rel = std::string("photos/") + name;
        f.ext = "jpg";
        f.new_name = std::string(name) + ".jpg";
        f.size = 3000;
        files.push_back(std::move(f));
    }
    ops.app.state.sort_results.set({(tmp / "src").string(), std::move(files)});
    std::filesystem::remove(tmp / "src" / "deux");
    const std::size_t from_log = ops.events.named("log").size();
    const Json done = ops.run("recover_sorted", {{"outDir", (tmp / "out").string()}, {"selection", Json::array()}},
                              "recover-done");
    EXPECT_EQ(done["written"], 2);
    EXPECT_EQ(done["unreadable"], 1);
    EXPECT_EQ(done["failed"], 0);
    EXPECT_EQ(done["bytes"], 6000);
    EXPECT_EQ(done["error"], "");
    EXPECT_EQ(files_under(tmp / "out"), (std::vector<std::string>{"jpg/trois.jpg", "jpg/un.jpg"}));
    const auto lines = logged(ops, from_log);
    EXPECT_TRUE(has_line(lines, "[erreur] 1 fichiers non copiés — Fichier ou dossier introuvable : photos/deux"))
        << lines.front();
    EXPECT_EQ(lines.back(),
              "[info] Copie triée terminée : 2 copiés, 1 écartés, 5.9 Kio — 1 illisibles ou absents de la source");
}


// The corpus's pictures, one per 64 kKiB of an image of zeros, scanned once.
struct CarvedImage : ::testing::Test {
    TempDir tmp;
    std::filesystem::path image = tmp / "disque.img";
    std::vector<std::uint64_t> offsets;
    OpsApp ops;
    Json rows;

    void SetUp() override {
        std::vector<std::uint8_t> bytes;
        for (const auto& f : test::corpus_group("images")) {
            if (f.ext != "jpg" && f.ext != "png" && f.ext != "gif" && f.ext != "bmp") continue;
            const auto content = test::read_bytes(f.path);
            const std::uint64_t at = (offsets.size() + 1) * 65536;
            bytes.resize(at + 65536, 0);
            std::copy(content.begin(), content.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
            offsets.push_back(at);
        }
        testing::write_file(image, bytes);
        rows = ops.run("start_scan",
                       {{"target", image.string()}, {"categories", Json::array()}, {"alignment", 0}, {"nested", false}},
                       "scan-done")["files"];
        ASSERT_GE(rows.size(), 4u);
    }
    Json recover(const std::filesystem::path& out) {
        return ops.run("recover", {{"outDir", out.string()}, {"selection", Json::array()}, {"dedupe", false}},
                       "recover-done");
    }
};

// A carved file that the medium stopped giving three quarters in is kept
// under the half-size rule, but listed apart: counted incomplete, named in
// the log, marked in the report with the bytes it lacks.
TEST_F(CarvedImage, AFileCutShortIsToldApartInThePayloadTheLogAndTheReport) {
    const Json& row = rows[1];
    const std::uint64_t at = row["offset"], size = row["size"];
    testing::MediumScript script;
    script.dry_from = at + size * 3 / 4;
    ops.media.script(script);
    const std::size_t from_log = ops.events.named("log").size();
    const Json done = recover(tmp / "out");
    EXPECT_EQ(done["incomplete"], 1);
    EXPECT_EQ(done["unread_bytes"], size - size * 3 / 4);
    EXPECT_EQ(done["written"], 1) << "only the file before the cut is whole";
    const Json report = Json::parse(testing::file_bytes(tmp / "out" / "rapport.json"));
    ASSERT_EQ(report.size(), 2u);
    EXPECT_FALSE(report[0].contains("incomplete"));
    EXPECT_EQ(report[1]["offset"], at);
    EXPECT_EQ(report[1]["size"], size * 3 / 4);
    EXPECT_EQ(report[1]["incomplete"], true);
    EXPECT_EQ(report[1]["unread"], size - size * 3 / 4);
    const auto lines = logged(ops, from_log);
    EXPECT_TRUE(has_line(lines, "[avert.] incomplet " + report[1]["path"].get<std::string>() + " : " +
                                    human_size(size - size * 3 / 4) + " n'ont pas pu être lus"));
}

// A carved recovery that fills its destination: the files written and a true
// report stay, "recover-done" tells them with the error, no bare "Erreur.".
TEST_F(CarvedImage, AFullDestinationKeepsATrueReportAndSaysWhatWasDone) {
    // Room for the first files whole and half of a large one: its failure
    // comes part-way, and what it had written is given back for the report.
    const auto pages = [](std::uint64_t n) { return (n + 4095) / 4096 * 4096; };
    std::uint64_t room = 0;
    std::size_t large = 1;
    while (large + 1 < rows.size() && rows[large]["size"].get<std::uint64_t>() < 32 * 1024) ++large;
    for (std::size_t i = 0; i < large; ++i) room += pages(rows[i]["size"]);
    test::SmallMount small(room + pages(rows[large]["size"].get<std::uint64_t>() / 2));
    MLR_NEED_MOUNT(small);
    const std::size_t from_event = ops.events.events().size();
    const Json done = recover(small.path());
    EXPECT_EQ(done["error"], "Plus d'espace libre sur le périphérique");
    EXPECT_EQ(done["failed"], 1);
    EXPECT_EQ(done["written"], large);
    EXPECT_EQ(done["written"].get<std::uint64_t>() + done["failed"].get<std::uint64_t>() +
                  done["not_attempted"].get<std::uint64_t>() + done["unreadable"].get<std::uint64_t>(),
              rows.size());
    EXPECT_EQ(done["report"], (small.path() / "rapport.json").string());
    const Json report = Json::parse(testing::file_bytes(small.path() / "rapport.json"));
    std::vector<std::string> listed{"rapport.json"};
    std::uint64_t bytes = 0;
    for (const Json& r : report) {
        listed.push_back(std::filesystem::relative(r["path"].get<std::string>(), small.path()).string());
        bytes += r["size"].get<std::uint64_t>();
    }
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(files_under(small.path()), listed) << "the report lists exactly what lies there";
    EXPECT_EQ(done["bytes"], bytes);
    const auto names = ops.event_names(from_event);
    EXPECT_EQ(std::count(names.begin(), names.end(), "operation-error"), 0);
}

// A carved recovery into a destination already full: nothing fits, the
// report neither, and both are said, in the summary and the error.
TEST_F(CarvedImage, AReportThatCannotBeWrittenIsSaidWithWhy) {
    test::SmallMount small(256 * kKiB);
    MLR_NEED_MOUNT(small);
    {
        std::ofstream filler(small.path() / "plein.bin", std::ios::binary);
        const std::string page(4096, 'x');
        while (filler.write(page.data(), static_cast<std::streamsize>(page.size())) && filler.flush()) {
        }
    }
    const std::size_t from_log = ops.events.named("log").size();
    const Json done = recover(small.path());
    EXPECT_EQ(done["report"], "");
    EXPECT_EQ(done["written"], 0);
    const std::string full = "Plus d'espace libre sur le périphérique";
    EXPECT_EQ(done["error"], full + " — rapport.json non écrit : " + full);
    EXPECT_EQ(files_under(small.path()), std::vector<std::string>{"plein.bin"});
    const auto lines = logged(ops, from_log);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_NE(lines[lines.size() - 2].find("Récupération arrêtée par une erreur : 0 écrits"), std::string::npos);
    EXPECT_TRUE(lines[lines.size() - 2].ends_with(" — rapport.json non écrit : " + full)) << lines[lines.size() - 2];
}

}  // namespace
}  // namespace mlr::app
