// What an operation tells at its end, end to end through the command handler:
// a destination that went away named with what to do, a search that found
// nothing told apart from one never run, and a large backup missing most of
// its blobs summed in one log line per reason rather than one per entry.
#include <sqlite3.h>

#include <gtest/gtest.h>

#include "app/ops/missed_items.hpp"
#include "support/sizes.hpp"
#include "tests/app/ops/ops_app.hpp"

namespace mlr::app {
namespace {

using testing::log_messages;
using testing::OpsApp;
using testing::TempDir;
using test::kKiB;
using test::kMiB;

// A "Files" table as the phone's sync writes it, each row (id, path, flags)
// in the CameraRollDomain.
void write_manifest(const std::filesystem::path& root, std::size_t rows,
                    const std::function<std::string(std::size_t)>& id_of) {
    std::filesystem::create_directories(root);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((root / "Manifest.db").c_str(), &db), SQLITE_OK);
    sqlite3_exec(db,
                 "CREATE TABLE Files (fileID TEXT PRIMARY KEY, domain TEXT, relativePath TEXT, flags INTEGER, file BLOB);"
                 "BEGIN;",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO Files VALUES (?, 'CameraRollDomain', ?, 1, NULL)", -1, &st, nullptr);
    for (std::size_t i = 0; i < rows; ++i) {
        const std::string id = id_of(i);
        const std::string rel = "Media/DCIM/IMG_" + std::to_string(i) + ".HEIC";
        sqlite3_bind_text(st, 1, id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, rel.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(st);
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

std::string hex_id(std::size_t i) {
    char buf[41];
    std::snprintf(buf, sizeof buf, "%040zx", i * 7919);
    return buf;
}

// 20,000 rows: one in ten has its blob, one's blob is a folder, the rest are
// missing. The read keeps to its few log lines; the extraction says each
// reason once, with its count and the first names, then its summary.
TEST(LargeBackup, MissingBlobsAreSummedInOneLinePerReason) {
    TempDir tmp;
    const auto root = tmp / "backup";
    constexpr std::size_t kRows = 20000;
    write_manifest(root, kRows, hex_id);
    std::size_t present = 0;
    for (std::size_t i = 0; i < kRows; i += 10, ++present) {
        const std::string id = hex_id(i);
        testing::write_file(root / id.substr(0, 2) / id, {'x'});
    }
    const std::string folder_id = hex_id(3);
    std::filesystem::create_directories(root / folder_id.substr(0, 2) / folder_id);

    OpsApp ops;
    const Json done = ops.run("start_backup_scan", {{"dir", root.string()}}, "backup-done");
    ASSERT_EQ(done["files"].size(), kRows);
    EXPECT_EQ(log_messages(ops, 0).size(), 2u);

    const std::size_t from = ops.events.events().size();
    const auto out = tmp / "out";
    const Json extracted = ops.run("recover_backup", {{"outDir", out.string()}, {"selection", Json::array()}}, "recover-done");
    const std::size_t missing = kRows - present - 1;
    EXPECT_EQ(extracted["written"], present);
    EXPECT_EQ(extracted["skipped"], missing + 1);

    const auto lines = log_messages(ops, from);
    ASSERT_EQ(lines.size(), 3u);
    const auto name = [](std::size_t i) { return "CameraRollDomain/Media/DCIM/IMG_" + std::to_string(i) + ".HEIC"; };
    EXPECT_EQ(lines[0], "[avert.] " + std::to_string(missing) + " entrées non extraites — contenu absent de la sauvegarde : " +
                            name(1) + ", " + name(2) + ", " + name(4) + ", " + name(5) + ", " + name(6) + " et " +
                            std::to_string(missing - ops::kMissedExamples) + " autres");
    EXPECT_EQ(lines[1], "[avert.] 1 entrées non extraites — le contenu n'est pas un fichier ordinaire : " + name(3));
    EXPECT_EQ(lines[2].rfind("[info] Extraction terminée : " + std::to_string(present) + " extraits, ", 0), 0u) << lines[2];
    // The English comes by key: the reason and the count of the unnamed.
    const Json key = ops.events.named("log")[ops.events.named("log").size() - 3].text_key;
    EXPECT_EQ(key["key"], "backup_entries_failed_more");
    EXPECT_EQ(key["params"]["reason"]["key"], "backup_blob_missing");
    EXPECT_EQ(key["params"]["more"], std::to_string(missing - ops::kMissedExamples));
}

// The user removes the destination while its first large file is written:
// the copy ends naming the folder and what to do; the extraction goes on,
// its entry's line naming the folder.
TEST(DestinationGone, TheErrorNamesTheFolderAndWhatToDo) {
    TempDir tmp;
    std::vector<std::uint8_t> big(6 * kMiB, 0x5A);
    testing::write_file(tmp / "src" / "grand", big);
    SortedFile f;
    f.path = tmp / "src" / "grand";
    f.rel = "grand";
    f.ext = "bin";
    f.new_name = "grand.bin";
    f.size = big.size();
    testing::write_file(tmp / "backup" / "bb" / "bbbb", big);
    const BackupEntry clip{"CameraRollDomain", "Media/clip.mov", "bbbb", big.size(), false};

    const struct {
        const char* command;
        std::function<void(OpsApp&)> store;
    } cases[] = {
        {"recover_sorted", [&](OpsApp& ops) { ops.app.state.sort_results.set({(tmp / "src").string(), {f}, MediumIdentity{}, true}); }},
        {"recover_backup", [&](OpsApp& ops) { ops.app.state.backup_files.set({(tmp / "backup").string(), {clip}, false, true}); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        OpsApp ops;
        c.store(ops);
        const auto out = tmp / "sortie vidée";
        int progress_seen = 0;
        ops.events.on_emit([&](std::string_view event) {
            if (event == "progress" && ++progress_seen == 2) std::filesystem::remove_all(out);
        });
        ops.result(c.command, {{"outDir", out.string()}, {"selection", Json::array()}});
        ops.workers.join_all();
        const std::string told =
            "Le dossier de destination " + out.string() +
            " n'existe plus : il a été supprimé, déplacé ou démonté pendant l'écriture. Rebranchez le disque ou "
            "choisissez un autre dossier, puis relancez.";
        // The file being written is summed among those missed, the summary
        // tells what was done, and the vanished folder is the last word.
        EXPECT_TRUE(ops.events.named("operation-error").empty());
        ASSERT_EQ(ops.events.named("recover-done").size(), 1u);
        EXPECT_EQ(ops.events.named("recover-done")[0].json()["error"], told);
        const auto lines = log_messages(ops, 0);
        ASSERT_EQ(lines.size(), 3u);
        const std::string missed = std::string_view(c.command) == "recover_sorted"
                                       ? "[erreur] 1 fichiers non copiés — " + told + " : grand"
                                       : "[avert.] 1 entrées non extraites — " + told + " : CameraRollDomain/Media/clip.mov";
        EXPECT_EQ(lines[0], missed);
        EXPECT_NE(lines[1].find("arrêtée par une erreur : 0 "), std::string::npos) << lines[1];
        EXPECT_EQ(lines[2], "[erreur] " + told);
        EXPECT_FALSE(ops.app.state.is_busy());
    }
}

// A recovery after an analysis that ran and found nothing says so, with what
// to try; before any analysis it still asks for one.
TEST(FoundNothing, TheRecoverySaysTheAnalysisFoundNothingAndWhatToTry) {
    TempDir tmp;
    const auto empty_folder = tmp / "vide";
    std::filesystem::create_directories(empty_folder);
    const auto blank = tmp / "blanc.img";
    testing::write_file(blank, std::vector<std::uint8_t>(1 * kMiB, 0));
    const auto empty_backup = tmp / "sauvegarde";
    write_manifest(empty_backup, 0, hex_id);

    const struct {
        const char* start;
        Json start_args;
        const char* done;
        const char* recover;
        Json recover_args;
        std::string never_ran;
        std::string found_nothing;
    } cases[] = {
        {"start_undelete", {{"target", blank.string()}}, "undelete-done", "recover_deleted",
         {{"outDir", (tmp / "o").string()}, {"selection", Json::array()}, {"byType", false}},
         "Lancez d'abord une recherche de fichiers supprimés.",
         "La recherche de fichiers supprimés sur " + blank.string() +
             " n'en a trouvé aucun : rien à restaurer. Essayez l'analyse profonde, qui retrouve les fichiers par leur "
             "contenu."},
        {"start_sort", {{"dir", empty_folder.string()}}, "sort-done", "recover_sorted",
         {{"outDir", (tmp / "o").string()}, {"selection", Json::array()}},
         "Lancez d'abord l'identification du dossier.",
         "L'identification de " + empty_folder.string() + " n'a reconnu aucun fichier : rien à copier. Choisissez un "
                                                          "autre dossier."},
        {"start_backup_scan", {{"dir", empty_backup.string()}}, "backup-done", "recover_backup",
         {{"outDir", (tmp / "o").string()}, {"selection", Json::array()}},
         "Lancez d'abord la lecture de la sauvegarde.",
         "La sauvegarde " + empty_backup.string() + " ne liste aucune entrée : rien à extraire. Choisissez une autre "
                                                    "sauvegarde."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        OpsApp ops;
        EXPECT_EQ(ops.error(c.recover, c.recover_args), c.never_ran);
        const Json done = ops.run(c.start, c.start_args, c.done);
        EXPECT_TRUE(done["files"].empty());
        EXPECT_EQ(ops.error(c.recover, c.recover_args), c.found_nothing);
        EXPECT_FALSE(ops.app.state.is_busy());
        EXPECT_FALSE(std::filesystem::exists(tmp / "o"));
    }
}

}  // namespace
}  // namespace mlr::app
