// Shown texts by key: the French made from the table, and the key with its
// parameters travelling beside it in answers and events, so that the page can
// show the text in its language whatever the values hold.
#include <gtest/gtest.h>

#include <set>

#include "app/fail_text.hpp"
#include "app/log.hpp"
#include "app/ops/undelete_rows.hpp"
#include "app/operation.hpp"
#include "app/protocol.hpp"
#include "app/texts.hpp"
#include "core/error_texts.hpp"
#include "core/fs/volume_warning.hpp"
#include "support/fs_fixtures.hpp"
#include "tests/app/ops/ops_app.hpp"
#include "tests/app/support/test_app.hpp"

namespace mlr::app {
namespace {

using testing::TestApp;

// The app's texts and the engine's error texts go into one list, since their keys share one space.
TEST(Texts, KeysAreUniqueAndEachParameterIsNamedOnce) {
    std::set<std::string_view> keys;
    std::vector<TextSpec> all(std::begin(kTextTable), std::end(kTextTable));
    for (const ErrorText& t : error_texts()) all.push_back({t.id, t.french});
    for (const TextSpec& t : all) {
        EXPECT_TRUE(keys.insert(t.key).second) << t.key;
        std::set<std::string_view> names;
        // Each pass cuts everything up to and including the next '{' and takes the name up to the
        // following '}'; for "{path} : {reason}" the names are path and reason, and a second
        // {path} would fail the insert.
        for (std::string_view rest = t.french; rest.find('{') != std::string_view::npos;) {
            rest.remove_prefix(rest.find('{') + 1);
            EXPECT_TRUE(names.insert(rest.substr(0, rest.find('}'))).second) << t.key;
        }
    }
}

TEST(Texts, ValuesGoInAsTheyStand) {
    // Values that look like the template's own marks stay as they are.
    const Text t = say("open_failed", {{"path", "/media/{reason} : x"}, {"reason", "{path} — échec"}});
    EXPECT_EQ(t.french, "/media/{reason} : x : {path} — échec");
    EXPECT_EQ(t.key_json(), Json::parse(R"({"key":"open_failed","params":{"path":"/media/{reason} : x",)"
                                        R"("reason":"{path} — échec"},"text":"/media/{reason} : x : {path} — échec"})"));
    // A Text built from plain French has no key, so its key_json is null.
    EXPECT_TRUE(Text("Permission refusée").key_json().is_null());
}

TEST(Texts, AnswersAndEventsCarryTheKeyBesideTheFrench) {
    TestApp t;
    // Empty args lack target, so the answer is argument_missing, naming the command and the
    // missing argument.
    const CommandReply missing = t.call("start_undelete", Json::object());
    EXPECT_EQ(missing.text, "Commande « start_undelete » : argument « target » manquant.");
    EXPECT_EQ(missing.texts, Json::parse(R"([{"key":"argument_missing","params":{"command":"start_undelete","key":"target"},)"
                                         R"("text":"Commande « start_undelete » : argument « target » manquant."}])"));
    // recover before any scan is answered under scan_first.
    const CommandReply first = t.call("recover", {{"outDir", "/tmp/x"}, {"selection", Json::array()}, {"dedupe", true}});
    EXPECT_EQ(first.texts[0]["key"], "scan_first");

    // A source that cannot be opened: the log line and the error event carry the same key.
    const std::string missing_path = "/nonexistent/ (x) : y";
    // The command itself succeeds; the open fails later on a worker and is reported by an error
    // event and a log line.
    ASSERT_EQ(t.call("start_undelete", {{"target", missing_path}}).kind, CommandReply::Kind::result);
    // Waiting for the event before joining gives the worker time to send it; joining then ensures
    // no event is still to come.
    ASSERT_TRUE(t.events.wait_for(event::operation_error));
    t.join_workers();
    const Json expected = {{"key", "open_not_found"}, {"params", {{"path", missing_path}}}, {"text", "Introuvable : " + missing_path}};
    // The path, with its spaces, parentheses and " : ", stays whole in params.
    EXPECT_EQ(t.events.named(event::operation_error).back().text_key, expected);
    EXPECT_EQ(t.events.named(event::log).back().text_key, expected);
    // The first log line, sent before the open, is the opening message.
    EXPECT_EQ(t.events.named(event::log).front().text_key["key"], "undelete_opening");
}

TEST(Texts, LogLinesReadBackCarryTheKeysTheLogEventSent) {
    TestApp t;
    // The folder path holding " : " goes into the dir parameter unchanged.
    log_message(t.app, LogLevel::info, say("sort_opening", {{"dir", "/m/a : b"}}));
    log_message(t.app, LogLevel::error, Text("Permission refusée"));
    const CommandReply logs = t.call("get_logs");
    // The ManualClock never moves, so both lines show +0.0s; the error level reads as erreur.
    EXPECT_EQ(Json::parse(logs.text), Json::parse(R"(["[+    0.0s] [info] Identification du dossier /m/a : b",)"
                                                  R"("[+    0.0s] [erreur] Permission refusée"])"));
    // Only the keyed line has a key, the same as its "log" event's.
    EXPECT_EQ(logs.texts, Json::array({t.events.named(event::log).front().text_key}));
    EXPECT_EQ(logs.texts[0]["key"], "sort_opening");
    t.call("clear_logs");
    // Once the log is cleared no keyed line is left, and texts is null, not an empty array.
    EXPECT_TRUE(t.call("get_logs").texts.is_null());
}

TEST(Texts, ARecoverySummaryCarriesEachReasonUnderItsOwnKey) {
    struct Case {
        RecoveryTally tally;
        bool stopped;
        Json key;
    };
    // Skipped is chosen minus written minus incomplete: 3 − 3 = 0, 9 − 2 = 7 and 5 − 1 − 2 = 2. It
    // splits into reasons: 7 = 3 duplicates + 1 failed + 3 not attempted, and 2 = 1 failed + 1 not
    // attempted; the reasons_N key follows how many reasons are listed. 8192 unread bytes read as
    // 8.0 Kio.
    const Case cases[] = {
        {{.chosen = 3, .written = 3, .bytes = 10, .out_dir = {}, .report = {}, .report_missing = {}}, false,
         Json::parse(R"({"key":"restore_summary","params":{"written":"3","incomplete":"","skipped":"0","size":"10 o","reasons":""},)"
                     R"("text":"Restauration terminée : 3 écrits, 0 écartés, 10 o"})")},
        {{.chosen = 9, .written = 2, .bytes = 10, .duplicates = 3, .failed = 1, .out_dir = {}, .report = {},
          .report_missing = {}},
         true,
         Json::parse(R"({"key":"restore_summary_stopped","params":{"written":"2","incomplete":"","skipped":"7","size":"10 o",)"
                     R"("reasons":{"key":"reasons_3","params":{)"
                     R"("first":{"key":"reason_duplicates","params":{"count":"3"},"text":"3 doublons écartés"},)"
                     R"("second":{"key":"reason_failed","params":{"count":"1"},"text":"1 en échec"},)"
                     R"("third":{"key":"reason_not_attempted","params":{"count":"3"},)"
                     R"("text":"3 non traités après l'arrêt"}},)"
                     R"("text":" — 3 doublons écartés, 1 en échec, 3 non traités après l'arrêt"}},)"
                     R"("text":"Restauration interrompue : 2 écrits, 7 écartés, 10 o — 3 doublons écartés, 1 en échec, )"
                     R"(3 non traités après l'arrêt"})")},
        // Files written with bytes that could not be read are counted apart,
        // never among the whole ones; a failure part-way says so.
        {{.chosen = 5, .written = 1, .incomplete = 2, .unread = 8192, .bytes = 10, .failed = 1, .out_dir = {},
          .report = {}, .report_missing = {}},
         false,
         Json::parse(R"j({"key":"restore_summary_failed","params":{"written":"1",)j"
                     R"j("incomplete":{"key":"summary_incomplete","params":{"count":"2","size":"8.0 Kio"},)j"
                     R"j("text":" et 2 incomplets (8.0 Kio illisibles)"},"skipped":"2","size":"10 o",)j"
                     R"j("reasons":{"key":"reasons_2","params":{)j"
                     R"j("first":{"key":"reason_failed","params":{"count":"1"},"text":"1 en échec"},)j"
                     R"j("second":{"key":"reason_not_attempted","params":{"count":"1"},)j"
                     R"j("text":"1 non traités après l'arrêt"}},"text":" — 1 en échec, 1 non traités après l'arrêt"}},)j"
                     R"j("text":"Restauration arrêtée par une erreur : 1 écrits et 2 incomplets (8.0 Kio illisibles), )j"
                     R"j(2 écartés, 10 o — 1 en échec, 1 non traités après l'arrêt"})j")},
    };
    for (const Case& c : cases) {
        // A failure Text is passed only in the failed case; its own words appear nowhere in the
        // summary, whose key alone tells of the failure.
        const bool failed = c.key["key"] == "restore_summary_failed";
        const Text summary = recovery_summary(c.tally, c.stopped, failed ? std::optional<Text>(Text("plein")) : std::nullopt);
        EXPECT_EQ(summary.key_json(), c.key);
        // The French must equal the text the key carries.
        EXPECT_EQ(summary.french, c.key["text"]);
    }
}

TEST(Texts, AVolumeWarningIsShownUnderItsKeyWithTheEnginesFrench) {
    struct Case {
        VolumeWarning facts;
        const char* key;
        Json params;
    };
    // A reason holding markup and " : " goes in as it stands.
    const Case cases[] = {
        {{VolumeWarningKind::AllocationBitmapMissing, 0x100000, 4096, {}}, "warning_no_allocation_bitmap", Json::object()},
        {{VolumeWarningKind::ClusterBitmapUnreadable, 0x100000, 4096, {}}, "warning_cluster_bitmap", Json::object()},
        {{VolumeWarningKind::BitLocker, 0x100000, 500'107'862'016, {}}, "warning_bitlocker", {{"size", "465.8 Gio"}}},
        {{VolumeWarningKind::Unrecognised, 0x300000, 1 << 20, {}}, "warning_unrecognised",
         {{"size", "1.0 Mio"}, {"offset", "0x300000"}}},
        {{VolumeWarningKind::Unreadable, 0x100000, 4096, "$MFT : <b>illisible</b> : {offset}"},
         "warning_volume_unreadable", {{"offset", "0x100000"}, {"reason", "$MFT : <b>illisible</b> : {offset}"}}},
        {{VolumeWarningKind::MftRecordsUnreadable, 0x100000, 4096, {}, {}, 18}, "warning_mft_records_unreadable",
         {{"count", "18"}}},
        {{VolumeWarningKind::MftUnmapped, 0x100000, 4096, {}}, "warning_mft_unmapped", Json::object()},
        {{VolumeWarningKind::FoldersUnreadable, 0x100000, 4096, {}, {}, 3}, "warning_folders_unreadable",
         {{"count", "3"}}},
    };
    // add_warning stores the engine's French in volume.warnings, and volume_warnings must recover
    // the kind's key and parameters beside that same French. Sizes use binary units: 500107862016
    // / 2^30 ≈ 465.8 Gio, and 1 << 20 is 1.0 Mio. Offsets are shown in hex.
    for (const Case& c : cases) {
        VolumeScan volume;
        add_warning(volume, c.facts);
        const std::vector<Text> shown = ops::volume_warnings(volume);
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].french, volume.warnings[0]) << c.key;
        EXPECT_EQ(shown[0].key_json(), Json({{"key", c.key}, {"params", c.params}, {"text", volume.warnings[0]}}));
    }
    // A warning whose values are not known is shown as the engine worded it.
    VolumeScan worded;
    // A string put straight into warnings, not through add_warning, has no facts behind it.
    worded.warnings = {"volume non reconnu"};
    const std::vector<Text> plain = ops::volume_warnings(worded);
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(plain[0].french, "volume non reconnu");
    EXPECT_TRUE(plain[0].key_json().is_null());
}

TEST(Texts, EachVolumeOfAnUndeleteResultCarriesItsKeyBesideItsFrench) {
    struct Case {
        VolumeScan volume;
        const char* french;
        const char* key;
        Json params;
    };
    // The owner's label goes in as it stands, whatever it holds.
    const std::string hostile = "<b>CLÉ</b> : a — b, NTFS (1.0 Gio) {count}";
    // 1048576 bytes read as 1.0 Mio, 31890000000 / 2^30 ≈ 29.7 Gio, and 512 stays in bytes as 512
    // o. An empty label picks the volume key; any label picks volume_labelled, with " — label"
    // after the size.
    const Case cases[] = {
        {{"", {}, {}, 0, 1024 * 1024, FsKind::NTFS}, "NTFS (1.0 Mio)", "volume", {{"fs", "NTFS"}, {"size", "1.0 Mio"}}},
        {{"CLEF", {}, {}, 0, 31890000000ull, FsKind::FAT32}, "FAT32 (29.7 Gio) — CLEF", "volume_labelled",
         {{"fs", "FAT32"}, {"size", "29.7 Gio"}, {"label", "CLEF"}}},
        {{hostile, {}, {}, 0, 512, FsKind::exFAT}, "exFAT (512 o) — <b>CLÉ</b> : a — b, NTFS (1.0 Gio) {count}",
         "volume_labelled", {{"fs", "exFAT"}, {"size", "512 o"}, {"label", hostile}}},
    };
    std::vector<VolumeScan> volumes;
    for (const Case& c : cases) volumes.push_back(c.volume);
    // The payload carries each volume's French under volumes and, at the same index, its key under
    // volume_texts.
    const Json payload = Json::parse(ops::undelete_done_payload(volumes));
    ASSERT_EQ(payload["volume_texts"].size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(payload["volumes"][i], c.french);
        EXPECT_EQ(payload["volume_texts"][i], Json({{"key", c.key}, {"params", c.params}, {"text", c.french}}));
    }
}

TEST(Texts, AnEngineErrorIsShownUnderItsKeyWithTheEnginesFrench) {
    struct Case {
        Error error;
        Json key;  // null: shown as the engine worded it
    };
    const auto keyed = [](std::string_view key, Json params, const std::string& text) {
        return Json({{"key", key}, {"params", std::move(params)}, {"text", text}});
    };
    // A wrapped error's French is the outer template around the inner message, so the fixup error
    // nests as the reason of error_mft.
    const Error fixup = Error::make(ErrorKind::InvalidData, error_text::fixup);
    // A library's words holding markup and the marks of a template stand as they are.
    const std::string words = "<b>x</b> : {reason} — y";
    // A message changed after make no longer matches its table entry, so it loses its key.
    Error drifted = Error::make(ErrorKind::InvalidData, error_text::fat_boot);
    drifted.message = "secteur de boot FAT illisible";
    // A reason given as a plain string, such as the SQLite words, stays a string parameter, not a
    // keyed object.
    const Case cases[] = {
        {Error::make(ErrorKind::InvalidData, error_text::exfat_boot),
         keyed("error_exfat_boot", Json::object(), "secteur de boot exFAT invalide")},
        {Error::from_errno(ENOENT), keyed("system_enoent", Json::object(), "Fichier ou dossier introuvable")},
        {Error::wrap(ErrorKind::InvalidData, error_text::mft, fixup),
         keyed("error_mft", {{"reason", keyed("error_fixup", Json::object(), fixup.message)}},
               "$MFT : " + fixup.message)},
        {Error::wrap(ErrorKind::InvalidData, error_text::sqlite, words),
         keyed("error_sqlite", {{"reason", words}}, "SQLite : " + words)},
        {Error::stopped(), keyed("error_stopped", Json::object(), "arrêté à la demande")},
        // No name, a code the engine leaves in the system's words, a message
        // that is no longer the table's: the French as it stands, without key.
        {Error::make(ErrorKind::Other, "positionnement impossible"), Json()},
        {Error::from_errno(EHWPOISON), Json()},
        {drifted, Json()},
    };
    for (const Case& c : cases) {
        const Text shown = fail_text(c.error);
        // Whatever the key, the French shown is the error's own message.
        EXPECT_EQ(shown.french, c.error.message);
        EXPECT_EQ(shown.key_json(), c.key) << c.error.message;
    }
    // Every message the engine names is shown under its name, its French unchanged.
    for (const ErrorText& t : error_texts()) {
        // Templates holding {reason} need a cause, so they are built with wrap around the fixup
        // error; the rest are built with make.
        const Error e = t.french.find("{reason}") == std::string_view::npos
                            ? Error::make(ErrorKind::Other, t)
                            : Error::wrap(ErrorKind::Other, t, fixup);
        EXPECT_EQ(fail_text(e).key, t.id) << t.id;
    }
}

TEST(Texts, AThreadTheSystemRefusesIsShownUnderTheSystemErrorsKey) {
    struct Refusing final : WorkerStarter {
        std::optional<Error> start(std::function<void()>) override { return Error::from_errno(EAGAIN); }
    } refusing;
    TestApp t(build_command_table(), &refusing);
    // The starter's EAGAIN reaches the reply at once, since no thread ever runs.
    const CommandReply refused = t.call("start_undelete", {{"target", "/nonexistent"}});
    const std::string because = "Ressource temporairement indisponible";
    EXPECT_EQ(refused.text, "Impossible de démarrer l'opération : " + because);
    const Json reason = {{"key", "system_eagain"}, {"params", Json::object()}, {"text", because}};
    EXPECT_EQ(refused.texts, Json::array({{{"key", "worker_not_started"}, {"params", {{"reason", reason}}},
                                           {"text", refused.text}}}));
    // A refused start leaves the app idle, so another operation can begin.
    EXPECT_FALSE(t.app.state.is_busy());
}

// Real operations failing on damaged media and folders: the error reaches the
// page under its key, the engine's words as values.
TEST(Texts, AnOperationFailingOnADamagedMediumShowsItsErrorUnderItsKey) {
    using testing::OpsApp;
    using testing::TempDir;
    TempDir tmp;
    // An NTFS volume whose $MFT's first record was partly rewritten.
    std::vector<std::uint8_t> ntfs = test::load_fs_image("ntfs/ntfs512");
    ASSERT_GT(ntfs.size(), 512u);
    // The boot sector holds bytes per sector in bytes 11–12, little-endian, and sectors per
    // cluster in byte 13; their product is the cluster size.
    const std::uint64_t cluster = static_cast<std::uint64_t>(ntfs[11] | (ntfs[12] << 8)) * ntfs[13];
    std::uint64_t mft = 0;
    // Bytes 48–55 hold the $MFT's first cluster, read little-endian from the highest byte down.
    for (int i = 7; i >= 0; --i) mft = (mft << 8) | ntfs[48 + static_cast<std::size_t>(i)];
    // Flipping byte 510 of the record's first sector makes its fixup check fail, which comes back
    // as error_fixup inside error_mft.
    ntfs.at(mft * cluster + 510) ^= 0xFF;  // the first sector's check word
    // The image name holds " : ", markup and a template mark, none of which may leak into keys.
    const std::string cut = (tmp / "mft : <b>x</b> {reason}.img").string();
    testing::write_file(cut, ntfs);
    // A folder where an image was expected, named like a template.
    const std::string folder = (tmp / "a : {path} — <i>b</i>").string();
    std::filesystem::create_directories(folder);
    const std::string backups = std::string(MLR_FIXTURES) + "/backup/";
    const auto keyed = [](std::string_view key, Json params) {
        return Json({{"key", key}, {"params", std::move(params)}});
    };
    // The cut image's damage comes as a warning on a log line, at offset 0x0 because the volume
    // starts at the image's first byte; the other cases end in operation errors.
    const struct {
        const char* command;
        Json args;
        std::string_view event;
        Json key;
    } cases[] = {
        {"start_undelete", {{"target", cut}}, event::log,
         keyed("warning_volume_unreadable",
               {{"offset", "0x0"},
                {"reason", keyed("error_mft", {{"reason", keyed("error_fixup", Json::object())}})}})},
        {"start_undelete", {{"target", folder}}, event::operation_error,
         keyed("open_failed", {{"path", folder}, {"reason", keyed("error_not_image_nor_device", Json::object())}})},
        // SQLite's words come with the file they concern and what to do.
        {"start_backup_scan", {{"dir", backups + "not-a-db"}}, event::operation_error,
         keyed("backup_db_unreadable", {{"path", backups + "not-a-db/Manifest.db"},
                                        {"reason", keyed("error_sqlite", {{"reason", "file is not a database"}})}})},
        {"start_backup_scan", {{"dir", folder}}, event::operation_error, keyed("error_no_manifest", Json::object())},
    };
    // The text beside each key and each value, dropped to compare keys and values.
    const std::function<Json(Json)> bare = [&](Json k) {
        // Values that are no object, such as plain string parameters, are kept as they stand.
        if (!k.is_object()) return k;
        k.erase("text");
        // Each parameter is stripped the same way, down through nested keys.
        for (auto& [name, value] : k["params"].items()) value = bare(value);
        return k;
    };
    for (const auto& c : cases) {
        OpsApp ops;
        // Each start command answers null at once; the failure or warning comes only through
        // events, so the workers are joined before the events are read.
        ASSERT_TRUE(ops.result(c.command, c.args).is_null()) << c.command;
        ops.workers.join_all();
        std::vector<Json> keys;
        for (const auto& e : ops.events.named(c.event)) keys.push_back(bare(e.text_key));
        // The expected key need only be among the events of that name, not the only one.
        EXPECT_NE(std::find(keys.begin(), keys.end(), c.key), keys.end()) << c.key.dump();
    }
}

}  // namespace
}  // namespace mlr::app
