// The deep scan and the recovery of its hits, end to end through the command
// handler: real corpus files laid in an image file, the rows and events the
// page receives, the files and the report written, cancels, refusals and a
// medium that stops giving data.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <set>

#include "app/texts.hpp"
#include "support/corpus.hpp"
#include "support/fs_fixtures.hpp"
#include "support/requirement.hpp"
#include "support/sizes.hpp"
#include "tests/app/ops/ops_app.hpp"
#include "support/base64_oracle.hpp"

namespace mlr::app {
namespace {

using testing::files_under;
using testing::log_texts;
using testing::OpsApp;
using testing::TempDir;

using test::kKiB;
using test::kMiB;

struct PlacedFile {
    test::CorpusFile file;
    std::uint64_t offset;
    std::vector<std::uint8_t> bytes;
};

// An image file of zeros holding the given corpus files at the given offsets.
std::vector<PlacedFile> make_image(const std::filesystem::path& path, const std::vector<test::CorpusFile>& files,
                                   const std::vector<std::uint64_t>& offsets, std::uint64_t size) {
    std::vector<std::uint8_t> image(size, 0);
    std::vector<PlacedFile> placed;
    for (std::size_t i = 0; i < files.size(); ++i) {
        auto bytes = test::read_bytes(files[i].path);
        std::copy(bytes.begin(), bytes.end(), image.begin() + static_cast<std::ptrdiff_t>(offsets[i]));
        placed.push_back({files[i], offsets[i], std::move(bytes)});
    }
    testing::write_file(path, image);
    return placed;
}

// The corpus's photos and pictures of the common kinds, one per 64 kKiB.
std::vector<PlacedFile> image_corpus(const std::filesystem::path& path) {
    std::vector<test::CorpusFile> files;
    for (const auto& f : test::corpus_group("images"))
        if (f.ext == "jpg" || f.ext == "png" || f.ext == "gif" || f.ext == "bmp") files.push_back(f);
    std::vector<std::uint64_t> offsets;
    for (std::size_t i = 0; i < files.size(); ++i) offsets.push_back((i + 1) * 65536);
    return make_image(path, files, offsets, (files.size() + 2) * 65536);
}

Json scan_args(const std::filesystem::path& target) {
    return {{"target", target.string()}, {"categories", Json::array()}, {"alignment", 0}, {"nested", false}};
}

Json recover_args(const std::filesystem::path& out, Json selection = Json::array(), bool dedupe = true) {
    return {{"outDir", out.string()}, {"selection", std::move(selection)}, {"dedupe", dedupe}};
}

const Json* row_at(const Json& rows, std::uint64_t offset) {
    for (const Json& r : rows)
        if (r["offset"] == offset) return &r;
    return nullptr;
}

bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(ScanOperation, FindsEveryPlacedFileAndRecoversThemWithAReportOfExactlyWhatWasWritten) {
    TempDir tmp;
    const auto image = tmp / "disque.img";
    const auto placed = image_corpus(image);
    ASSERT_FALSE(placed.empty());
    OpsApp ops;

    const Json done = ops.run("start_scan", scan_args(image), "scan-done");
    EXPECT_EQ(ops.event_names(), (std::vector<std::string>{"progress", "log", "log", "scan-done"}));
    const auto logs = log_texts(ops);
    EXPECT_TRUE(ends_with(logs[0], "] [info] Analyse profonde de " + image.string() + " — ouverture en lecture seule"));
    EXPECT_TRUE(ends_with(logs[1], "] [info] Analyse profonde terminée : " + std::to_string(done["files"].size()) +
                                       " fichiers détectés"));
    EXPECT_FALSE(done["cancelled"].get<bool>());
    EXPECT_FALSE(ops.app.state.is_busy());

    std::uint64_t total = 0;
    for (std::size_t i = 0; i < done["files"].size(); ++i) {
        const Json& row = done["files"][i];
        EXPECT_EQ(row["index"], i);
        total += row["size"].get<std::uint64_t>();
    }
    EXPECT_EQ(done["total_bytes"], total);
    for (const PlacedFile& p : placed) {
        const Json* row = row_at(done["files"], p.offset);
        ASSERT_NE(row, nullptr) << p.file.name();
        EXPECT_EQ((*row)["ext"], p.file.ext) << p.file.name();
        if ((*row)["exact"].get<bool>()) {
            EXPECT_EQ((*row)["size"], p.bytes.size()) << p.file.name();
        }
    }

    const auto out = tmp / "sortie";
    const Json recovered = ops.run("recover", recover_args(out), "recover-done");
    const auto report_path = out / "rapport.json";
    EXPECT_EQ(recovered["report"], report_path.string());
    EXPECT_EQ(recovered["out_dir"], out.string());
    const auto report_bytes = testing::file_bytes(report_path);
    const std::string report_text(report_bytes.begin(), report_bytes.end());
    EXPECT_EQ(report_text.rfind("[\n  {\n    \"path\": ", 0), 0u) << report_text.substr(0, 40);
    EXPECT_EQ(report_text.back(), ']');
    const Json report = Json::parse(report_text);

    // The report lists exactly the files in the folder, each with its real hash and size.
    std::vector<std::string> listed;
    std::uint64_t bytes = 0;
    std::map<std::uint64_t, std::string> sha_at;
    for (const Json& r : report) {
        const std::filesystem::path p = r["path"].get<std::string>();
        listed.push_back(std::filesystem::relative(p, out).string());
        const auto content = testing::file_bytes(p);
        EXPECT_EQ(r["sha256"], test::sha256_hex(content)) << p;
        EXPECT_EQ(r["size"], content.size()) << p;
        bytes += content.size();
        sha_at[r["offset"].get<std::uint64_t>()] = r["sha256"].get<std::string>();
    }
    std::sort(listed.begin(), listed.end());
    auto on_disk = files_under(out);
    std::erase(on_disk, "rapport.json");
    EXPECT_EQ(listed, on_disk);
    EXPECT_EQ(recovered["written"].get<std::size_t>() + recovered["incomplete"].get<std::size_t>(), report.size());
    EXPECT_EQ(recovered["written"].get<std::uint64_t>() + recovered["skipped"].get<std::uint64_t>(), done["files"].size());
    EXPECT_EQ(recovered["bytes"], bytes);
    for (const PlacedFile& p : placed) {
        if ((*row_at(done["files"], p.offset))["exact"].get<bool>()) {
            EXPECT_EQ(sha_at[p.offset], test::sha256_hex(p.bytes)) << p.file.name();
        }
    }

    // A second recovery into the same folder writes a report of its own beside
    // the first, and leaves no temporary file.
    const Json again = ops.run("recover", recover_args(out, Json::array({0})), "recover-done");
    EXPECT_EQ(again["report"], (out / "rapport (1).json").string());
    EXPECT_EQ(Json::parse(testing::file_bytes(out / "rapport (1).json")).size(), again["written"].get<std::size_t>());
    EXPECT_EQ(Json::parse(testing::file_bytes(report_path)).size(), report.size());
    for (const auto& name : files_under(out)) EXPECT_EQ(name.find(".rapport"), std::string::npos) << name;
}

// Files that a row of another family finds (a DOCX by the ZIP row, a WebP and
// an AVI by the RIFF row, an AVIF by the MP4 row): a category chosen alone
// finds exactly its own, shown, filed and reported under it.
TEST(ScanOperation, ACategoryChosenAloneFindsItsFilesWhicheverRowFindsThem) {
    const std::map<std::string, std::string> category_of = {
        {"docs/rapport.docx", "document"}, {"av/image.webp", "image"}, {"av/video.avi", "video"},
        {"av/image.avif", "image"},        {"av/audio.wav", "audio"},  {"docs/archive.zip", "archive"},
    };
    TempDir tmp;
    std::vector<test::CorpusFile> files;
    std::vector<std::uint64_t> offsets;
    for (test::CorpusFile f : test::corpus_all())
        if (category_of.contains(f.name())) {
            if (f.ext == "avif") {  // grown to the least a carved one may be
                const auto grown = test::with_free_box(test::read_bytes(f.path), 4096);
                f.path = tmp / f.file;
                testing::write_file(f.path, grown);
            }
            files.push_back(f);
            offsets.push_back(files.size() * 65536);
        }
    ASSERT_EQ(files.size(), category_of.size());
    const auto image = tmp / "disque.img";
    const auto placed = make_image(image, files, offsets, (files.size() + 2) * 65536);
    OpsApp ops;

    const struct {
        const char* chosen;
        std::string id, label;
    } cases[] = {{"Documents", "document", "Documents"}, {"Images", "image", "Images"}, {"vidéo", "video", "Vidéos"},
                 {"son", "audio", "Audio"},              {"archives", "archive", "Archives"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chosen);
        Json args = scan_args(image);
        args["categories"] = Json::array({c.chosen});
        const Json done = ops.run("start_scan", args, "scan-done");
        std::set<std::uint64_t> wanted;
        for (const PlacedFile& p : placed) {
            const Json* row = row_at(done["files"], p.offset);
            if (category_of.at(p.file.name()) != c.id) {
                EXPECT_EQ(row, nullptr) << p.file.name();
                continue;
            }
            wanted.insert(p.offset);
            ASSERT_NE(row, nullptr) << p.file.name();
            EXPECT_EQ((*row)["ext"], p.file.ext);
            EXPECT_EQ((*row)["category"], c.id) << p.file.name();
            EXPECT_EQ((*row)["category_label"], c.label) << p.file.name();
        }
        ASSERT_FALSE(wanted.empty());

        const auto out = tmp / ("sortie-" + c.id);
        ops.run("recover", recover_args(out), "recover-done");
        const Json report = Json::parse(testing::file_bytes(out / "rapport.json"));
        std::set<std::uint64_t> reported;
        for (const Json& r : report) {
            EXPECT_EQ(r["category"], c.id) << r["path"];
            EXPECT_EQ(std::filesystem::path(r["path"].get<std::string>()).parent_path(), out / c.id);
            reported.insert(r["offset"].get<std::uint64_t>());
        }
        for (const std::uint64_t at : wanted) EXPECT_TRUE(reported.contains(at)) << at;
    }
}

TEST(ScanOperation, ScanOfNothingAndSelectionsOfNothing) {
    TempDir tmp;
    const auto image = tmp / "vide.img";
    testing::write_file(image, std::vector<std::uint8_t>(200000, 0));
    OpsApp ops;
    const Json done = ops.run("start_scan", scan_args(image), "scan-done");
    EXPECT_EQ(done.dump(), R"({"files":[],"total_bytes":0,"total_human":"0 o","cancelled":false})");
    // The scan ran and found nothing: said so, with what to try, never "run a scan first".
    EXPECT_EQ(ops.error("recover", recover_args(tmp / "out")),
              "L'analyse profonde de " + image.string() +
                  " n'a détecté aucun fichier : rien à récupérer. Relancez-la avec toutes les catégories, ou sur le "
                  "disque entier plutôt que sur une partition.");
    EXPECT_FALSE(ops.app.state.is_busy());

    // Indexes past the end only: the worker still runs and writes an empty report.
    const auto placed = image_corpus(image);
    ops.run("start_scan", scan_args(image), "scan-done");
    const Json recovered = ops.run("recover", recover_args(tmp / "out", Json::array({9999, 10000})), "recover-done");
    EXPECT_EQ(recovered.dump(), Json({{"written", 0}, {"skipped", 0}, {"bytes", 0}, {"bytes_human", "0 o"},
                                      {"out_dir", (tmp / "out").string()},
                                      {"report", (tmp / "out" / "rapport.json").string()}, {"cancelled", false},
                                      {"duplicates", 0}, {"not_attempted", 0}, {"unreadable", 0}, {"encrypted", 0}, {"failed", 0},
                                      {"incomplete", 0}, {"unread_bytes", 0}, {"unread_human", "0 o"},
                                      {"overwritten", 0}, {"medium_written", false}, {"error", ""}})
                                    .dump());
    const auto text = testing::file_bytes(tmp / "out" / "rapport.json");
    EXPECT_EQ(std::string(text.begin(), text.end()), "[]");
}

// The image corpus under a temporary folder, scanned once through the handler.
class ScannedImage : public ::testing::Test {
protected:
    TempDir tmp;
    const std::filesystem::path image = tmp / "disque.img";
    const std::vector<PlacedFile> placed = image_corpus(image);
    OpsApp ops;
    const Json done = ops.run("start_scan", scan_args(image), "scan-done");
};

TEST_F(ScannedImage, ARepeatedIndexIsRecoveredTwiceAndDedupeDropsTheCopy) {
    const Json kept = ops.run("recover", recover_args(tmp / "a", Json::array({0, 0}), true), "recover-done");
    EXPECT_EQ(kept["written"], 1);
    EXPECT_EQ(kept["skipped"], 1);
    const Json both = ops.run("recover", recover_args(tmp / "b", Json::array({0, 0}), false), "recover-done");
    EXPECT_EQ(both["written"], 2);
    EXPECT_EQ(both["skipped"], 0);
}

// A scan of a medium larger than a chunk: the user cancels once the reading has passed 16 kMiB.
TEST(ScanOperation, CancelDuringTheScanSendsWhatWasFoundBeforeTheStop) {
    TempDir tmp;
    const auto image = tmp / "grand.img";
    const auto jpeg = test::corpus_with_key("jpeg").front();
    const auto placed = make_image(image, {jpeg, jpeg}, {1 * kMiB, 40 * kMiB}, 48 * kMiB);
    OpsApp ops;
    ops.app.state.request_cancel();  // a stale request, made before the start, is forgotten
    testing::MediumScript script;
    script.on_read = [&ops](std::uint64_t offset) {
        if (offset >= 16 * kMiB) ops.app.state.request_cancel();
    };
    ops.media.script(script);

    const Json done = ops.run("start_scan", scan_args(image), "scan-done");
    EXPECT_TRUE(done["cancelled"].get<bool>());
    EXPECT_NE(row_at(done["files"], 1 * kMiB), nullptr);
    EXPECT_EQ(row_at(done["files"], 40 * kMiB), nullptr);
    EXPECT_TRUE(ends_with(log_texts(ops).back(), "] [info] Analyse profonde interrompue : " +
                                                     std::to_string(done["files"].size()) +
                                                     " fichiers détectés avant l'arrêt"));
    EXPECT_EQ(ops.app.state.scan_results.copy().rows.size(), done["files"].size());
}

// A medium that cannot be read on ends the scan there: it is told as a stop
// (the page keeps its bar where the reading stood and says "interrompue"),
// with what was found before and why, never as a scan that reached its end.
TEST(ScanOperation, AReadThatFailsEndsTheScanAsAStopWithItsReason) {
    TempDir tmp;
    const auto image = tmp / "grand.img";
    const auto jpeg = test::corpus_with_key("jpeg").front();
    make_image(image, {jpeg, jpeg}, {1 * kMiB, 40 * kMiB}, 48 * kMiB);
    OpsApp ops;
    testing::MediumScript script;
    script.fail_from = 32 * kMiB;
    ops.media.script(script);

    const Json done = ops.run("start_scan", scan_args(image), "scan-done");
    EXPECT_TRUE(done["cancelled"].get<bool>());
    EXPECT_NE(row_at(done["files"], 1 * kMiB), nullptr);
    EXPECT_EQ(row_at(done["files"], 40 * kMiB), nullptr);
    for (const auto& p : ops.events.named("progress")) EXPECT_LT(p.json()["percent"].get<double>(), 100.0);
    const auto logs = testing::log_messages(ops);
    ASSERT_GE(logs.size(), 2u);
    EXPECT_EQ(logs[logs.size() - 2], "[avert.] Analyse arrêtée : positionnement impossible");
    EXPECT_EQ(logs.back(), "[info] Analyse profonde interrompue : " + std::to_string(done["files"].size()) +
                               " fichiers détectés avant l'arrêt");
}

TEST(ScanOperation, ProgressOfALargeMediumComesBeforeTheEndAndReachesTheWhole) {
    TempDir tmp;
    const auto image = tmp / "grand.img";
    const auto jpeg = test::corpus_with_key("jpeg").front();
    make_image(image, {jpeg}, {20 * kMiB}, 48 * kMiB);
    OpsApp ops;
    ops.run("start_scan", scan_args(image), "scan-done");
    const auto names = ops.event_names();
    EXPECT_EQ(names[1], "log");
    EXPECT_EQ(names.back(), "scan-done");
    const auto progress = ops.events.named("progress");
    ASSERT_GE(progress.size(), 2u);
    // The bar starts from nothing, whatever the previous operation left on it.
    const Json first = progress.front().json();
    EXPECT_EQ(first["phase"], "scanning");
    EXPECT_EQ(first["percent"], 0.0);
    EXPECT_EQ(first["bytes_done"], 0);
    const Json last = progress.back().json();
    EXPECT_EQ(last["phase"], "scanning");
    EXPECT_EQ(last["bytes_done"], 48 * kMiB);
    EXPECT_EQ(last["bytes_total"], 48 * kMiB);
    EXPECT_EQ(last["percent"], 100.0);
    EXPECT_EQ(last["files"], 1);
}

TEST_F(ScannedImage, CancelDuringTheRecoveryKeepsWhatWasWrittenAndReportsOnlyThat) {
    ASSERT_GE(done["files"].size(), 3u);
    const std::uint64_t second = done["files"][1]["offset"];
    const auto out = tmp / "sortie";
    testing::MediumScript script;
    script.on_read = [this, second, out](std::uint64_t offset) {
        if (offset >= second && testing::copying_into(out)) ops.app.state.request_cancel();
    };
    ops.media.script(script);

    const Json recovered = ops.run("recover", recover_args(out, Json::array(), false), "recover-done");
    EXPECT_EQ(recovered["written"], 1);
    EXPECT_EQ(recovered["skipped"], done["files"].size() - 1);
    EXPECT_TRUE(recovered["cancelled"].get<bool>());
    EXPECT_EQ(recovered["not_attempted"], recovered["skipped"]) << "never called duplicates";
    EXPECT_EQ(recovered["duplicates"], 0);
    const Json report = Json::parse(testing::file_bytes(out / "rapport.json"));
    ASSERT_EQ(report.size(), 1u);
    EXPECT_EQ(report[0]["offset"], done["files"][0]["offset"]);
    EXPECT_EQ(files_under(out).size(), 2u);  // the one file and the report
    EXPECT_FALSE(ops.app.state.is_busy());
}

TEST(ScanOperation, AMediumThatStopsGivingDataHalfwayEndsNormallyWithWhatItHeld) {
    TempDir tmp;
    const auto image = tmp / "disque.img";
    const auto placed = image_corpus(image);
    const std::uint64_t half = placed[placed.size() / 2].offset;
    OpsApp ops;
    testing::MediumScript script;
    script.dry_from = half;
    ops.media.script(script);

    const Json done = ops.run("start_scan", scan_args(image), "scan-done");
    for (const Json& row : done["files"]) EXPECT_LT(row["offset"].get<std::uint64_t>(), half);
    EXPECT_NE(row_at(done["files"], placed.front().offset), nullptr);

    // The recovery of hits found on a whole medium, read back from one that dried up:
    // files past the dry point come out empty and are dropped; the report lists the rest.
    ops.media.script({});
    ops.run("start_scan", scan_args(image), "scan-done");
    ops.media.script(script);
    const auto out = tmp / "sortie";
    const Json recovered = ops.run("recover", recover_args(out), "recover-done");
    const Json report = Json::parse(testing::file_bytes(out / "rapport.json"));
    EXPECT_EQ(recovered["written"].get<std::size_t>() + recovered["incomplete"].get<std::size_t>(), report.size());
    for (const Json& r : report) EXPECT_LT(r["offset"].get<std::uint64_t>(), half);
    EXPECT_FALSE(ops.app.state.is_busy());
}

// A medium that fails part-way ends the recovery as a stop does: what was
// written and a true report first, then the error, on the source's side.
TEST_F(ScannedImage, AMediumThatFailsHalfwayEndsWithItsSummaryThenTheError) {
    testing::MediumScript script;
    script.fail_from = placed[placed.size() / 2].offset;
    ops.media.script(script);

    const std::size_t from = ops.events.events().size();
    const Json done = ops.run("recover", recover_args(tmp / "sortie"), "recover-done");
    // The bar's start from nothing, then where the work stopped (between two paced steps).
    EXPECT_EQ(ops.event_names(from), (std::vector<std::string>{"progress", "progress", "log", "log", "recover-done"}));
    const Json stood = ops.events.named("progress").back().json();
    EXPECT_GT(stood["percent"].get<double>(), 0.0);
    EXPECT_LT(stood["percent"].get<double>(), 100.0);
    EXPECT_EQ(stood["bytes_done"], done["bytes"]);
    EXPECT_EQ(done["error"], "positionnement impossible");
    EXPECT_EQ(done["unreadable"], 1);
    EXPECT_EQ(done["failed"], 0);
    const Json report = Json::parse(testing::file_bytes(tmp / "sortie" / "rapport.json"));
    EXPECT_EQ(done["written"], report.size());
    EXPECT_GT(report.size(), 0u);
    EXPECT_TRUE(ends_with(log_texts(ops).back(), "] [erreur] positionnement impossible"));
    EXPECT_FALSE(ops.app.state.is_busy());
}

// Links met inside the destination lead nowhere: the category folder that is
// a link (to another disk, say) is left as it is and the files go into a
// real folder beside it.
TEST_F(ScannedImage, ALinkInsideTheDestinationIsNeverFollowed) {
    const auto out = tmp / "sortie";
    const auto elsewhere = tmp / "ailleurs";
    std::filesystem::create_directories(out);
    std::filesystem::create_directories(elsewhere);
    std::filesystem::create_directory_symlink(elsewhere, out / "image");
    const Json recovered = ops.run("recover", recover_args(out), "recover-done");
    EXPECT_EQ(recovered["written"], placed.size());
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
    EXPECT_TRUE(std::filesystem::is_symlink(out / "image"));
    const auto report = Json::parse(testing::file_bytes(out / "rapport.json"));
    ASSERT_EQ(report.size(), placed.size());
    for (const Json& r : report) {
        const std::filesystem::path path = r["path"].get<std::string>();
        EXPECT_EQ(path.parent_path(), out / "image (1)");
        EXPECT_TRUE(std::filesystem::is_regular_file(path)) << path;
    }
}

// A file already named "rapport.json" (the user's own, or an earlier
// recovery's report) is kept byte for byte; each new report takes the next
// free name, and "recover-done" names the one written.
TEST_F(ScannedImage, TheReportNeverReplacesAFileAndIsNamedInTheEndEvent) {
    const auto out = tmp / "sortie";
    const std::vector<std::uint8_t> users = {'m', 'e', 's', ' ', 'n', 'o', 't', 'e', 's'};
    testing::write_file(out / "rapport.json", users);
    const Json first = ops.run("recover", recover_args(out, Json::array({0})), "recover-done");
    const Json second = ops.run("recover", recover_args(out, Json::array({1})), "recover-done");
    EXPECT_EQ(first["report"], (out / "rapport (1).json").string());
    EXPECT_EQ(second["report"], (out / "rapport (2).json").string());
    EXPECT_EQ(testing::file_bytes(out / "rapport.json"), users);
    // Each report lists its own recovery's file.
    for (const Json* done : {&first, &second}) {
        const auto report = Json::parse(testing::file_bytes((*done)["report"].get<std::string>()));
        ASSERT_EQ(report.size(), 1u);
        EXPECT_TRUE(std::filesystem::is_regular_file(report[0]["path"].get<std::string>()));
    }
}

// The recovery reads the medium that was analysed, or nothing: another image
// behind the same path (same size, put in its place, or written over it) is
// refused with a text that says what differs and asks for a new analysis, and
// nothing is written.
TEST_F(ScannedImage, AnotherMediumBehindTheSamePathIsRefused) {
    const auto changed = [&](const std::string& difference) {
        return "Le support " + image.string() + " a changé depuis l'analyse : " + difference +
               ". Relancez l'analyse avant de récupérer.";
    };
    const auto size = std::filesystem::file_size(image);
    const auto original = testing::file_bytes(image);
    const struct {
        const char* what;
        std::function<void()> change;
        std::string told;
    } cases[] = {
        {"another image of the same size put in its place",
         [&] {
             auto other = original;
             std::reverse(other.begin(), other.end());
             testing::write_file(tmp / "autre.img", other);
             std::filesystem::rename(tmp / "autre.img", image);
         },
         changed("un autre fichier se trouve derrière ce chemin")},
        // An image that carries no identifier is known by its bytes.
        {"the same file with its first sector written over",
         [&] {
             auto other = original;
             other[0] ^= 0xff;
             std::fstream f(image, std::ios::binary | std::ios::in | std::ios::out);
             f.write(reinterpret_cast<const char*>(other.data()), 512);
         },
         changed("ses données ont changé aux endroits relevés à l'analyse, et il ne porte aucun identifiant qui dise "
                 "si c'est le même disque")},
    };
    for (const auto& c : cases) {
        testing::write_file(image, original);
        ops.run("start_scan", scan_args(image), "scan-done");
        c.change();
        ASSERT_EQ(std::filesystem::file_size(image), size) << c.what;
        const auto out = tmp / "refus";
        const std::size_t from = ops.events.events().size();
        EXPECT_TRUE(ops.result("recover", recover_args(out)).is_null());
        ops.workers.join_all();
        EXPECT_EQ(ops.event_names(from), (std::vector<std::string>{"progress", "log", "operation-error"})) << c.what;
        EXPECT_EQ(ops.events.named("operation-error").back().json().get<std::string>(), c.told) << c.what;
        EXPECT_TRUE(std::filesystem::is_empty(out)) << c.what;
        EXPECT_FALSE(ops.app.state.is_busy());
        // The preview tells a file put in the path's place without reading it.
        if (&c == &cases[0]) {
            EXPECT_EQ(ops.error("preview", {{"index", 0}, {"mode", "carve"}}), c.told) << c.what;
        }
    }
    // Analysed again, the new medium is recovered.
    ops.run("start_scan", scan_args(image), "scan-done");
    EXPECT_EQ(ops.run("recover", recover_args(tmp / "enfin"), "recover-done")["failed"], 0);
}

// A loop device attached again, to another image of the same size, between
// the analysis and the recovery: the device path and number are the same.
TEST_F(ScannedImage, ALoopDeviceReattachedToAnotherImageIsRefused) {
    MLR_REQUIRE(::geteuid() == 0, "attaching a loop device needs root");
    auto other = testing::file_bytes(image);
    std::reverse(other.begin(), other.end());
    testing::write_file(tmp / "autre.img", other);
    std::string device;
    if (FILE* p = ::popen(("losetup --find --show " + image.string() + " 2>/dev/null").c_str(), "r")) {
        char line[128] = {};
        if (std::fgets(line, sizeof line, p)) device = line;
        ::pclose(p);
    }
    while (!device.empty() && device.back() == '\n') device.pop_back();
    MLR_REQUIRE(!device.empty(), "losetup cannot attach a loop device here");
    struct Detach {
        std::string device;
        ~Detach() { (void)std::system(("losetup --detach " + device + " 2>/dev/null").c_str()); }
    } detach{device};

    ops.run("start_scan", scan_args(device), "scan-done");
    ASSERT_EQ(std::system(("losetup --detach " + device).c_str()), 0);
    const bool reattached = std::system(("losetup " + device + " " + (tmp / "autre.img").string()).c_str()) == 0;
    MLR_REQUIRE(reattached, "the loop device was taken by another program meanwhile");
    const std::size_t from = ops.events.events().size();
    EXPECT_TRUE(ops.result("recover", recover_args(tmp / "sortie")).is_null());
    ops.workers.join_all();
    EXPECT_EQ(ops.event_names(from), (std::vector<std::string>{"progress", "log", "operation-error"}));
    const auto error = ops.events.named("operation-error").back().json().get<std::string>();
    EXPECT_TRUE(error.starts_with("Le support " + device + " a changé depuis l'analyse")) << error;
    EXPECT_TRUE(std::filesystem::is_empty(tmp / "sortie"));
}

TEST_F(ScannedImage, RefusalsReleaseBusyAndChangeNothing) {
    const auto before = ops.app.state.scan_results.copy();

    // Inside the analysed image's own path.
    EXPECT_EQ(ops.error("recover", recover_args(image / "sortie")),
              "La destination se trouve sur le support analysé (" + image.string() +
                  "). Choisissez un autre disque, sinon vous écraserez les données à récupérer.");
    EXPECT_EQ(ops.error("recover", recover_args("   ")), "Choisissez un dossier de destination.");
    EXPECT_FALSE(ops.app.state.is_busy());

    // While a scan is held on its first read, every other start is refused.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> reading;
    auto reading_once = std::make_shared<std::once_flag>();
    testing::MediumScript script;
    script.on_read = [&, released, reading_once](std::uint64_t) {
        std::call_once(*reading_once, [&] { reading.set_value(); });
        released.wait();
    };
    ops.media.script(script);
    ops.result("start_scan", scan_args(image));
    reading.get_future().wait();
    EXPECT_EQ(ops.error("start_scan", scan_args(image)), texts::kBusy);
    EXPECT_EQ(ops.error("recover", recover_args(tmp / "x")), texts::kBusy);
    EXPECT_EQ(ops.error("start_undelete", {{"target", image.string()}}), texts::kBusy);
    EXPECT_EQ(ops.error("start_sort", {{"dir", tmp.path().string()}}), texts::kBusy);
    // The running scan's own list is empty meanwhile; its preview says so.
    EXPECT_EQ(ops.error("preview", {{"index", 0}, {"mode", "carve"}}),
              "entrée 0 introuvable (0 résultats en mémoire) — relancez l'analyse");
    release.set_value();
    ops.workers.join_all();
    EXPECT_EQ(ops.app.state.scan_results.copy().rows, before.rows);
}

TEST_F(ScannedImage, PreviewsAJpegRowAsADataUrlAndNonImagesAsNull) {
    int jpegs = 0;
    for (const PlacedFile& p : placed) {
        const Json& row = *row_at(done["files"], p.offset);
        for (const char* mode : {"carve", "", "Undelete"}) {
            const Json url = ops.result("preview", {{"index", row["index"]}, {"mode", mode}});
            if (p.file.ext == "jpg" && row["exact"].get<bool>()) {
                EXPECT_EQ(url, "data:image/jpeg;base64," + test::base64_oracle(p.bytes)) << p.file.name();
                ++jpegs;
            }
        }
    }
    EXPECT_GT(jpegs, 0);
    EXPECT_EQ(ops.error("preview", {{"index", 500}, {"mode", "carve"}}),
              "entrée 500 introuvable (" + std::to_string(done["files"].size()) + " résultats en mémoire) — relancez l'analyse");
    // A row that the page cannot show as an image answers null.
    const auto tif = tmp / "tif.img";
    make_image(tif, {test::corpus_with_key("tiff_le").front()}, {4096}, 65536);
    ops.run("start_scan", scan_args(tif), "scan-done");
    EXPECT_TRUE(ops.result("preview", {{"index", 0}, {"mode", "carve"}}).is_null());
}

// A gate that reads wait at until the test opens it, open on every way out.
class Gate {
public:
    ~Gate() { open(); }
    void wait() {
        std::unique_lock lock(mutex_);
        ++waiting_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
    }
    bool wait_for_waiting(int n) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, testing::kWait, [&] { return waiting_ >= n; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int waiting_ = 0;
    bool open_ = false;
};

// A disk whose reads hang: the previews wait on threads of their own, and the
// device list and the probe of a target still answer at once.
TEST(PreviewOperation, ReadsThatHangHoldNeitherTheDeviceListNorTheProbe) {
    TempDir tmp;
    const auto image = tmp / "mourant.img";
    testing::write_file(image, std::vector<std::uint8_t>(65536, 0xFF));
    Gate gate;
    OpsApp ops;
    ops.app.state.scan_results.set({image.string(), {Hit{"jpeg", "JPEG", "jpg", 0, 4096}}});
    testing::MediumScript hanging;
    hanging.on_read = [&gate](std::uint64_t) { gate.wait(); };
    ops.media.script(hanging);

    // More previews than any pool has threads: three thumbnails, the preview window, and more.
    std::vector<std::future<CommandReply>> previews;
    for (int i = 0; i < 6; ++i) {
        auto promise = std::make_shared<std::promise<CommandReply>>();
        previews.push_back(promise->get_future());
        ops.dispatcher.invoke("preview", Json{{"index", 0}, {"mode", "scan"}},
                              [promise](CommandReply r) { promise->set_value(std::move(r)); });
    }
    ASSERT_TRUE(gate.wait_for_waiting(2)) << "the previews never reached the medium";
    const CommandReply devices = ops.call("devices", Json::object(), std::chrono::seconds(20));
    EXPECT_EQ(devices.kind, CommandReply::Kind::result) << devices.text;
    EXPECT_EQ(ops.call("probe_target", {{"target", image.string()}}, std::chrono::seconds(20)).text, "\"64.0 Kio\"");
    for (auto& p : previews) EXPECT_EQ(p.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

    gate.open();
    for (auto& p : previews) {
        ASSERT_EQ(p.wait_for(testing::kWait), std::future_status::ready);
        EXPECT_EQ(p.get().text.rfind("\"data:image/jpeg;base64,////", 0), 0u);
    }
}

}  // namespace
}  // namespace mlr::app
