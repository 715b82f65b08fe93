// The folder sort, the phone backup, the device list, the probe and the
// pickers, end to end through the command handler on real folders and the
// backup fixtures.
#include <map>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "support/corpus.hpp"
#include "tests/app/ops/ops_app.hpp"
#include "support/base64_oracle.hpp"

namespace mlr::app {
namespace {

using testing::files_under;
using testing::log_messages;
using testing::OpsApp;
using testing::TempDir;

const std::filesystem::path kBackups = std::filesystem::path(MLR_FIXTURES) / "backup";

// Searches the rows in order and returns a pointer to the first row whose field equals the value,
// or nullptr when none does; the pointer points into rows, so the Json it came from must outlive
// it.
const Json* row_where(const Json& rows, const char* key, const std::string& value) {
    for (const Json& r : rows)
        if (r[key] == value) return &r;
    return nullptr;
}

// A folder of corpus files that lost their extensions, and files no format knows.
struct SortSource {
    // Owns the temporary folder; it is declared before dir because dir is initialised from it, and
    // members are built in declaration order.
    TempDir tmp;
    std::filesystem::path dir = tmp / "source";
    // Only the three recognised files go here; the noise file and the empty file are the two
    // unknowns the sort test expects to be counted apart.
    std::map<std::string, test::CorpusFile> known;  // rel → corpus file
    SortSource() {
        const auto jpeg = test::corpus_with_key("jpeg").front();
        // The first match for each key is taken, so every run uses the same sample files.
        const auto png = test::corpus_with_key("png").front();
        const auto pdf = test::corpus_with_key("pdf").front();
        for (const auto& [rel, f] : std::vector<std::pair<std::string, test::CorpusFile>>{
                 {"photo", jpeg}, {"images/dessin", png}, {"docs/lettre.txt", pdf}}) {
            testing::write_file(dir / rel, test::read_bytes(f.path));
            known.emplace(rel, f);
        }
        testing::write_file(dir / "bruit.bin", test::noise(5000, 7));
        testing::write_file(dir / "vide", {});
    }
};

TEST(SortOperation, IdentifiesTheFolderAndCopiesTheChosenFilesUnderTheirExtensions) {
    SortSource src;
    // A fresh OpsApp has no sort result yet, so a copy is refused with the message that asks for
    // an identification first.
    OpsApp ops;
    EXPECT_EQ(ops.error("recover_sorted", {{"outDir", (src.tmp / "out").string()}, {"selection", Json::array()}}),
              "Lancez d'abord l'identification du dossier.");

    // A run waits for the named closing event and returns its payload as Json.
    const Json done = ops.run("start_sort", {{"dir", src.dir.string()}}, "sort-done");
    auto names = ops.event_names();
    // The event stream opens with a progress event and a log line, and ends with a log line and
    // then sort-done.
    EXPECT_EQ(names.front(), "progress");
    EXPECT_EQ(names[1], "log");
    EXPECT_EQ(names.back(), "sort-done");
    EXPECT_EQ(names[names.size() - 2], "log");
    const auto logs = log_messages(ops);
    EXPECT_EQ(logs.front(), "[info] Identification du dossier " + src.dir.string());
    // Three recognised files: photo, dessin and lettre.txt. Two unknown files: bruit.bin and the
    // empty vide.
    EXPECT_EQ(logs.back(), "[info] Identification terminée : 3 reconnus, 2 inconnus, 0 illisibles");
    ASSERT_EQ(done["files"].size(), 3u);
    EXPECT_EQ(done["unknown"], 2);
    EXPECT_EQ(done["errors"], 0);
    for (const auto& [rel, f] : src.known) {
        const Json* row = row_where(done["files"], "rel", rel);
        ASSERT_NE(row, nullptr) << rel;
        EXPECT_EQ((*row)["ext"], f.ext) << rel;
        // Rows carry no size field.
        EXPECT_FALSE(row->contains("size"));
    }

    const auto out = src.tmp / "out";
    // An empty selection copies every row: written is 3 and nothing is skipped.
    const Json copied = ops.run("recover_sorted", {{"outDir", out.string()}, {"selection", Json::array()}}, "recover-done");
    EXPECT_EQ(copied["written"], 3);
    EXPECT_EQ(copied["skipped"], 0);
    EXPECT_EQ(copied["report"], "");
    EXPECT_EQ(log_messages(ops).back(), "[info] Copie triée terminée : 3 copiés, 0 écartés, " + copied["bytes_human"].get<std::string>());
    for (const Json& row : done["files"]) {
        const auto rel = row["rel"].get<std::string>();
        // Each copy lands at out/<ext>/<new_name> and must match the source byte for byte.
        EXPECT_EQ(testing::file_bytes(out / row["ext"].get<std::string>() / row["new_name"].get<std::string>()),
                  test::read_bytes(src.dir / rel))
            << rel;
    }

    // A row taken twice is copied twice and counted twice; an index past the end is skipped.
    const Json twice = ops.run("recover_sorted", {{"outDir", (src.tmp / "deux").string()}, {"selection", Json::array({5, 0, 0})}},
                               "recover-done");
    // Selection {5, 0, 0} against three rows: index 5 is past the end and row 0 is taken twice, so
    // written is 2. The two files on disk show the second copy did not overwrite the first.
    EXPECT_EQ(twice["written"], 2);
    EXPECT_EQ(files_under(src.tmp / "deux").size(), 2u);

    // The destination may not lie inside the analysed folder.
    EXPECT_EQ(ops.error("recover_sorted", {{"outDir", (src.dir / "sortie").string()}, {"selection", Json::array()}}),
              "La destination se trouve sur le support analysé (" + src.dir.string() +
                  "). Choisissez un autre disque, sinon vous écraserez les données à récupérer.");
    // The refusal happens before anything is written, and the busy flag is clear afterwards, so a
    // later command can start.
    EXPECT_FALSE(std::filesystem::exists(src.dir / "sortie"));
    EXPECT_FALSE(ops.app.state.is_busy());
}

// A DOCX is found by the ZIP row, a WebP and an AVI by the RIFF row, an M4A
// and an AVIF by the MP4 row: each is shown under what it turned out to be,
// so that a category filter keeps it; what the row itself names stays under the row's.
TEST(SortOperation, FilesFoundByAContainerRowTakeTheCategoryOfWhatTheyAre) {
    // Maps each corpus name to the category and label it must show. Container formats (ZIP, RIFF,
    // MP4 families) sit beside plain members such as archive.zip, audio.wav and video.mov.
    const std::map<std::string, std::pair<std::string, std::string>> expected = {
        {"docs/rapport.docx", {"document", "Documents"}}, {"docs/comptes.xlsx", {"document", "Documents"}},
        {"docs/expose.pptx", {"document", "Documents"}},  {"docs/lettre.odt", {"document", "Documents"}},
        {"docs/livre.epub", {"document", "Documents"}},   {"av/image.webp", {"image", "Images"}},
        {"av/video.avi", {"video", "Vidéos"}},            {"av/audio.m4a", {"audio", "Audio"}},
        {"av/image.avif", {"image", "Images"}},           {"av/image.heic", {"image", "Images"}},
        {"av/audio.wav", {"audio", "Audio"}},             {"docs/archive.zip", {"archive", "Archives"}},
        {"av/video.mov", {"video", "Vidéos"}},
    };
    TempDir tmp;
    std::map<std::string, test::CorpusFile> by_rel;
    for (const test::CorpusFile& f : test::corpus_all())
        if (expected.contains(f.name())) {
            // Because by_rel.size() is read before emplace, the names run f0, f1, and so on, and
            // none has an extension to go by.
            const std::string rel = "f" + std::to_string(by_rel.size());  // no extension left to go by
            testing::write_file(tmp / "source" / rel, test::read_bytes(f.path));
            by_rel.emplace(rel, f);
        }
    // Guards against a corpus that lacks one of the listed files, which would otherwise leave rows
    // silently unchecked.
    ASSERT_EQ(by_rel.size(), expected.size());
    OpsApp ops;
    const Json done = ops.run("start_sort", {{"dir", (tmp / "source").string()}}, "sort-done");
    for (const auto& [rel, f] : by_rel) {
        SCOPED_TRACE(f.name());
        const Json* row = row_where(done["files"], "rel", rel);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ((*row)["ext"], f.ext);
        EXPECT_EQ((*row)["category"], expected.at(f.name()).first);
        EXPECT_EQ((*row)["category_label"], expected.at(f.name()).second);
    }
}

TEST(SortOperation, PreviewsASortedPictureAndNullForADocument) {
    SortSource src;
    OpsApp ops;
    const Json done = ops.run("start_sort", {{"dir", src.dir.string()}}, "sort-done");
    const Json* photo = row_where(done["files"], "rel", "photo");
    const Json* pdf = row_where(done["files"], "rel", "docs/lettre.txt");
    ASSERT_TRUE(photo && pdf);
    // A picture previews as a JPEG data URL holding the base64 of the file's own bytes.
    EXPECT_EQ(ops.result("preview", {{"index", (*photo)["index"]}, {"mode", "sort"}}),
              "data:image/jpeg;base64," + test::base64_oracle(test::read_bytes(src.dir / "photo")));
    // A document has no preview and gives null, not an error.
    EXPECT_TRUE(ops.result("preview", {{"index", (*pdf)["index"]}, {"mode", "sort"}}).is_null());
    // The sorted file went away since: the read error reaches the page.
    std::filesystem::remove(src.dir / "photo");
    // The preview reads the file again from disk, so a removed source now gives an error.
    EXPECT_FALSE(ops.error("preview", {{"index", (*photo)["index"]}, {"mode", "sort"}}).empty());
}

TEST(SortOperation, CancelDuringTheIdentificationEndsWithWhatWasFound) {
    TempDir tmp;
    const auto jpeg = test::read_bytes(test::corpus_with_key("jpeg").front().path);
    // 300 identical JPEGs give the sort enough steps for a cancel to land partway through.
    for (int i = 0; i < 300; ++i) testing::write_file(tmp / "src" / ("f" + std::to_string(i)), jpeg);
    OpsApp ops;
    // The start clears a cancel requested before it, so this run still finds all 300 files and
    // reports cancelled as false.
    ops.app.state.request_cancel();  // stale: forgotten by the start
    const Json all = ops.run("start_sort", {{"dir", (tmp / "src").string()}}, "sort-done");
    EXPECT_EQ(all["files"].size(), 300u);
    EXPECT_FALSE(all["cancelled"].get<bool>());

    // The user presses cancel when the bar first moves (its start from
    // nothing comes first).
    int progress_seen = 0;
    // The hook stays installed after this run. The counter starts at zero here, so the second
    // progress event of the next run triggers the cancel; the first is its 0 % start.
    ops.events.on_emit([&ops, &progress_seen](std::string_view event) {
        if (event == "progress" && ++progress_seen == 2) ops.app.state.request_cancel();
    });
    const std::size_t from = ops.events.events().size();
    const Json part = ops.run("start_sort", {{"dir", (tmp / "src").string()}}, "sort-done");
    // The cancelled run keeps what it found before the stop: more than none and fewer than all.
    EXPECT_GT(part["files"].size(), 0u);
    EXPECT_LT(part["files"].size(), 300u);
    EXPECT_TRUE(part["cancelled"].get<bool>());
    EXPECT_EQ(log_messages(ops).back(), "[info] Identification interrompue : " + std::to_string(part["files"].size()) +
                                            " reconnus, 0 inconnus, 0 illisibles avant l'arrêt");
    // The bar stays where the stop left it: no count of the whole after the stop.
    std::vector<Json> progress;
    const auto events = ops.events.events();
    for (std::size_t i = from; i < events.size(); ++i)
        if (events[i].name == "progress") progress.push_back(events[i].json());
    // Exactly two progress events, the start and the one that triggered the cancel, show that no
    // final progress goes out after the stop.
    ASSERT_EQ(progress.size(), 2u);
    EXPECT_EQ(progress[0]["percent"], 0.0);
    // In the sort, bytes_done counts files, so below 300 means the bar stopped before the whole
    // folder.
    EXPECT_LT(progress[1]["bytes_done"].get<std::uint64_t>(), 300u);
    EXPECT_LT(progress[1]["percent"].get<double>(), 100.0);
    // The stored sort results hold the same rows that sort-done reported, so a later copy works on
    // the partial list.
    EXPECT_EQ(ops.app.state.sort_results.copy().rows.size(), part["files"].size());
}

// Each row's new name is the file the copy writes: names a folder cannot
// hold are shown as they are written, spaces inside kept.
TEST(SortOperation, EachRowNamesTheFileTheCopyWrites) {
    TempDir tmp;
    const auto jpeg = test::read_bytes(test::corpus_with_key("jpeg").front().path);
    // Each source name maps to the name the copy writes. Characters such as ':', '<', '>' and '?'
    // become '_'. A leading space is dropped, while inner spaces and the space before the
    // extension stay. The found extension is appended even when the name already has one, as in
    // ".pdf.jpg".
    const std::map<std::string, std::string> written = {
        {"Données : rapport.pdf", "Données _ rapport.pdf.jpg"},
        {"<img src=x onerror=alert(1)>", "_img src=x onerror=alert(1)_.jpg"},
        {"a  b   c", "a  b   c.jpg"},
        {" question? ", "question_ .jpg"},
    };
    // Every file holds the same JPEG, so each goes under jpg/.
    for (const auto& [name, _] : written) testing::write_file(tmp / "src" / name, jpeg);
    OpsApp ops;
    const Json done = ops.run("start_sort", {{"dir", (tmp / "src").string()}}, "sort-done");
    ASSERT_EQ(done["files"].size(), written.size());
    for (const Json& row : done["files"]) EXPECT_EQ(row["new_name"], written.at(row["rel"].get<std::string>()));
    ops.run("recover_sorted", {{"outDir", (tmp / "out").string()}, {"selection", Json::array()}}, "recover-done");
    std::vector<std::string> expected;
    for (const Json& row : done["files"]) expected.push_back("jpg/" + row["new_name"].get<std::string>());
    // Sorted before comparing to the listing of out, so the check does not depend on row order.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(files_under(tmp / "out"), expected);
}

// A stopped identification's last progress stands where it stopped.
TEST(SortOperation, AStoppedIdentificationEndsItsProgressWhereItStopped) {
    TempDir tmp;
    const auto jpeg = test::read_bytes(test::corpus_with_key("jpeg").front().path);
    for (int i = 0; i < 300; ++i) testing::write_file(tmp / "src" / ("f" + std::to_string(i)), jpeg);
    OpsApp ops;
    // Cancels at every progress event, so the sort stops at its first chance.
    ops.events.on_emit([&ops](std::string_view event) {
        if (event == "progress") ops.app.state.request_cancel();
    });
    const Json part = ops.run("start_sort", {{"dir", (tmp / "src").string()}}, "sort-done");
    ASSERT_TRUE(part["cancelled"].get<bool>());
    Json last;
    for (const auto& e : ops.events.events())
        if (e.name == "progress") last = e.json();
    ASSERT_FALSE(last.is_null());
    // The last progress event reports the files done at the stop (bytes_done equals the rows
    // returned) out of the 300 in all.
    EXPECT_EQ(last["bytes_done"], part["files"].size());
    EXPECT_EQ(last["bytes_total"], 300);
    EXPECT_LT(last["percent"].get<double>(), 100.0);
}

TEST(BackupOperation, ReadsTheBackupExtractsItsFilesAndPreviewsItsPhoto) {
    TempDir tmp;
    const auto root = kBackups / "basic";
    OpsApp ops;
    // Before any backup has been read, the extraction is refused with the request to read one
    // first.
    EXPECT_EQ(ops.error("recover_backup", {{"outDir", (tmp / "out").string()}, {"selection", Json::array()}}),
              "Lancez d'abord la lecture de la sauvegarde.");

    const Json done = ops.run("start_backup_scan", {{"dir", root.string()}}, "backup-done");
    // Exactly one progress event and two log lines come before backup-done.
    EXPECT_EQ(ops.event_names(), (std::vector<std::string>{"progress", "log", "log", "backup-done"}));
    const auto logs = log_messages(ops);
    EXPECT_EQ(logs[0], "[info] Lecture de la sauvegarde " + root.string());
    EXPECT_EQ(logs[1], "[info] Sauvegarde lue : " + std::to_string(done["files"].size()) + " entrées");
    EXPECT_FALSE(done["encrypted"].get<bool>());
    const Json* photo = row_where(done["files"], "name", "IMG_0001.JPG");
    ASSERT_NE(photo, nullptr);
    EXPECT_EQ((*photo)["dir"], "CameraRollDomain/Media/DCIM/100APPLE");
    EXPECT_EQ((*photo)["ext"], "jpg");
    EXPECT_EQ((*photo)["category"], "image");
    EXPECT_FALSE((*photo)["is_dir"].get<bool>());
    const Json* folder = row_where(done["files"], "name", "100APPLE");
    ASSERT_NE(folder, nullptr);
    // Folders are listed as rows with the category "dossier".
    EXPECT_EQ((*folder)["category"], "dossier");
    EXPECT_EQ((*folder)["label"], "Dossier");

    // The photo's content file inside the fixture; the preview and the extraction must reproduce
    // its bytes.
    const auto blob = testing::file_bytes(root / "34" / "343e26971dfe9c395c425c0ccf799df63ae6261e");
    EXPECT_EQ(ops.result("preview", {{"index", (*photo)["index"]}, {"mode", "backup"}}),
              "data:image/jpeg;base64," + test::base64_oracle(blob));
    // A folder row has no preview, so the result is null.
    EXPECT_TRUE(ops.result("preview", {{"index", (*folder)["index"]}, {"mode", "backup"}}).is_null());

    std::size_t file_entries = 0;
    // Adds 1 for each row that is not a folder, since folders are never written or skipped.
    for (const Json& r : done["files"]) file_entries += !r["is_dir"].get<bool>();
    const auto out = tmp / "out";
    const std::size_t from = ops.events.events().size();
    const Json extracted = ops.run("recover_backup", {{"outDir", out.string()}, {"selection", Json::array()}}, "recover-done");
    // Every file entry is either written or skipped, and every written one appears under out.
    EXPECT_EQ(extracted["written"].get<std::size_t>() + extracted["skipped"].get<std::size_t>(), file_entries);
    EXPECT_EQ(extracted["written"], files_under(out).size());
    // The entries that could not be extracted are summed in one warning for
    // their reason, each named; data the backup lacks is said so, never
    // counted as duplicates.
    auto warnings = log_messages(ops, from);
    const std::size_t skipped = extracted["skipped"].get<std::size_t>();
    ASSERT_GT(skipped, 0u);
    // In this fixture every skip comes from missing or unreadable content; none counts as a
    // duplicate.
    EXPECT_EQ(extracted["unreadable"], skipped);
    EXPECT_EQ(extracted["duplicates"], 0);
    EXPECT_FALSE(extracted["cancelled"].get<bool>());
    EXPECT_EQ(warnings.back(), "[info] Extraction terminée : " + extracted["written"].dump() + " extraits, " +
                                   std::to_string(skipped) + " écartés, " + extracted["bytes_human"].get<std::string>() +
                                   " — " + std::to_string(skipped) + " illisibles ou absents de la source");
    // Drops the closing info line, so only the warnings of this extraction are left.
    warnings.pop_back();
    ASSERT_EQ(warnings.size(), 1u);
    const std::string head = "[avert.] " + std::to_string(skipped) + " entrées non extraites — contenu absent de la sauvegarde : ";
    ASSERT_EQ(warnings[0].rfind(head, 0), 0u) << warnings[0];
    std::size_t named = 0;
    for (const Json& r : done["files"]) {
        const std::string label = r["dir"].get<std::string>() + "/" + r["name"].get<std::string>();
        // A row counts only if it is a file and its dir/name label appears in the warning. The
        // total must equal the skip count, so each skipped entry is named once.
        named += !r["is_dir"].get<bool>() && warnings[0].find(label) != std::string::npos;
    }
    EXPECT_EQ(named, skipped) << warnings[0];
    // The extraction's bar starts from nothing (under 4 MiB in all, it moves no further).
    EXPECT_EQ(ops.event_names(from).front(), "progress");
    EXPECT_EQ(ops.events.named("progress").back().json()["phase"], "extracting");
    // The extraction's last progress is still its 0 % start, in the extracting phase.
    EXPECT_EQ(ops.events.named("progress").back().json()["percent"], 0.0);
    bool photo_out = false;
    // The photo's output name is not fixed, so any written file whose bytes match the blob is
    // enough.
    for (const auto& name : files_under(out)) photo_out |= testing::file_bytes(out / name) == blob;
    EXPECT_TRUE(photo_out);

    // Folders only: the worker runs with nothing to do.
    const Json none = ops.run("recover_backup", {{"outDir", (tmp / "rien").string()}, {"selection", Json::array({(*folder)["index"]})}},
                              "recover-done");
    // Selecting only a folder still runs to recover-done, with zero counts and "0 o".
    EXPECT_EQ(none["written"], 0);
    EXPECT_EQ(none["skipped"], 0);
    EXPECT_EQ(none["bytes_human"], "0 o");
}

TEST(BackupOperation, AnEncryptedBackupIsListedButNeverExtractedNorPreviewed) {
    TempDir tmp;
    const auto root = kBackups / "encrypted";
    OpsApp ops;
    const Json done = ops.run("start_backup_scan", {{"dir", root.string()}}, "backup-done");
    EXPECT_TRUE(done["encrypted"].get<bool>());
    const auto logs = log_messages(ops);
    // A start line, the encryption warning and the closing count.
    ASSERT_EQ(logs.size(), 3u);
    EXPECT_EQ(logs[1], "[avert.] Sauvegarde chiffrée : la liste des fichiers est affichée, mais leur contenu ne peut pas "
                       "encore être extrait par cette version.");
    EXPECT_EQ(logs[2].rfind("[info] Sauvegarde lue : ", 0), 0u);
    EXPECT_EQ(ops.error("recover_backup", {{"outDir", (tmp / "out").string()}, {"selection", Json::array()}}),
              "Cette sauvegarde est chiffrée : son contenu ne peut pas encore être extrait par cette version (voir la FAQ).");
    // The refusal creates no output folder and leaves the app free for the next command.
    EXPECT_FALSE(std::filesystem::exists(tmp / "out"));
    EXPECT_FALSE(ops.app.state.is_busy());
    // Previews are null both for a real index and for one far past the end.
    for (const int index : {0, 100000}) EXPECT_TRUE(ops.result("preview", {{"index", index}, {"mode", "backup"}}).is_null());
}

TEST(BackupOperation, AFolderThatIsNoBackupEndsInTheErrorFrame) {
    // Covers a folder whose database cannot be read and a folder that does not exist; both must
    // give the same event sequence.
    for (const auto& dir : {kBackups / "not-a-db", kBackups / "absent"}) {
        OpsApp ops;
        ops.result("start_backup_scan", {{"dir", dir.string()}});
        ops.workers.join_all();
        EXPECT_EQ(ops.event_names(), (std::vector<std::string>{"progress", "log", "log", "operation-error"})) << dir;
        EXPECT_FALSE(ops.app.state.is_busy());
        // A failed read stores no backup, so extraction is still refused as if none had been read.
        EXPECT_EQ(ops.error("recover_backup", {{"outDir", "/tmp/x"}, {"selection", Json::array()}}),
                  "Lancez d'abord la lecture de la sauvegarde.");
    }
}

TEST(BackupList, ListsTheBackupsUnderAppdataOrTheXdgConfigFolder) {
    TempDir tmp;
    // Builds the Apple MobileSync backup folder under a given base.
    const auto under = [](const std::filesystem::path& base) { return base / "Apple Computer" / "MobileSync" / "Backup"; };
    for (const auto& base : {tmp / "appdata", tmp / "xdg"}) {
        // Each base also holds a folder with no manifest and a plain file; neither may be listed.
        std::filesystem::create_directories(under(base) / "sans-manifeste");
        std::filesystem::copy(kBackups / "basic", under(base) / "00008030-ABC", std::filesystem::copy_options::recursive);
        testing::write_file(under(base) / "fichier", {1, 2, 3});
    }
    OpsApp ops;
    // With neither variable set, nothing is found and the result is an empty array, not an error.
    EXPECT_EQ(ops.result("list_backups"), Json::array());
    ops.env.vars["XDG_CONFIG_HOME"] = (tmp / "xdg").string();
    EXPECT_EQ(ops.result("backups_folder"), under(tmp / "xdg").string());  // the folder the page names
    Json listed = ops.result("list_backups");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["path"], (under(tmp / "xdg") / "00008030-ABC").string());
    // With both variables set, the list comes from the APPDATA folder.
    ops.env.vars["APPDATA"] = (tmp / "appdata").string();
    listed = ops.result("list_backups");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["path"], (under(tmp / "appdata") / "00008030-ABC").string());
    // path is the first key of each entry.
    EXPECT_EQ(listed[0].begin().key(), "path");
    // device_name matches what a fresh call gives after a round trip through text.
    EXPECT_EQ(listed[0]["device_name"], Json::parse(ops.result("list_backups").dump())[0]["device_name"]);
}

TEST(DeviceCommands, DevicesProbeAndPickers) {
    TempDir tmp;
    OpsApp ops;
    // With no devices reported, the result is an empty array.
    EXPECT_EQ(ops.result("devices"), Json::array());
    ops.devices.devices = {DeviceInfo{"/dev/sdb", "sdb", "Clé USB", 1536, 512, false, true, "", DeviceKind::disk},
                           DeviceInfo{"/dev/sdb1", "sdb1", "Clé USB", 1024, 512, false, false, "/media/clé", DeviceKind::partition},
                           DeviceInfo{"/dev/vda", "vda", "Disque", 4096, 512, false, true, "/", DeviceKind::unpartitioned_disk}};
    // The exact dump fixes the field order and the kind names that the page reads.
    EXPECT_EQ(ops.result("devices").dump(),
              R"([{"path":"/dev/sdb","name":"sdb","model":"Clé USB","size":1536,"sector_size":512,"removable":false,)"
              R"("is_whole_disk":true,"mount_point":"","kind":"disk"},)"
              R"({"path":"/dev/sdb1","name":"sdb1","model":"Clé USB","size":1024,"sector_size":512,"removable":false,)"
              R"("is_whole_disk":false,"mount_point":"/media/clé","kind":"partition"},)"
              R"({"path":"/dev/vda","name":"vda","model":"Disque","size":4096,"sector_size":512,"removable":false,)"
              R"("is_whole_disk":true,"mount_point":"/","kind":"unpartitioned_disk"}])");

    testing::write_file(tmp / "a.img", std::vector<std::uint8_t>(512));
    testing::write_file(tmp / "b.img", std::vector<std::uint8_t>(1536));
    // A size below 1024 prints in bytes ("512 o"); 1536 is 1536 / 1024 = 1.5, so it prints as "1.5
    // Kio".
    EXPECT_EQ(ops.result("probe_target", {{"target", (tmp / "a.img").string()}}), "512 o");
    EXPECT_EQ(ops.result("probe_target", {{"target", (tmp / "b.img").string()}}), "1.5 Kio");
    EXPECT_EQ(ops.error("probe_target", {{"target", (tmp / "c.img").string()}}), "Introuvable : " + (tmp / "c.img").string());

    // Only the next dialog gets this answer; the three pickers after it get no answer and return
    // null.
    ops.dialogs.answer_next("/media/clé");
    EXPECT_EQ(ops.result("pick_output_dir"), "/media/clé");
    EXPECT_TRUE(ops.result("pick_source_dir").is_null());  // cancelled
    EXPECT_TRUE(ops.result("pick_backup_dir").is_null());
    EXPECT_TRUE(ops.result("pick_image_file").is_null());
    // Every picker call is recorded in order, cancelled ones included; only the disk image picker
    // asks for a file and carries a filter.
    const auto asked = ops.dialogs.requests();
    ASSERT_EQ(asked.size(), 4u);
    EXPECT_EQ(asked[0].title, "Dossier de destination (sur un autre disque)");
    EXPECT_EQ(asked[1].title, "Dossier à analyser (ex. : sauvegarde iPhone)");
    EXPECT_EQ(asked[2].title, "Dossier de sauvegarde iPhone (contient Manifest.db)");
    EXPECT_EQ(asked[3].title, "Choisir une image disque");
    EXPECT_TRUE(asked[3].file);
    ASSERT_EQ(asked[3].filters.size(), 1u);
    EXPECT_EQ(asked[3].filters[0].name, "Images disque");
    EXPECT_EQ(asked[3].filters[0].extensions, (std::vector<std::string>{"img", "dd", "raw", "iso", "bin", "vhd"}));
}

}  // namespace
}  // namespace mlr::app
