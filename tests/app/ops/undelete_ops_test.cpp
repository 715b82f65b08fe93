// The undelete and the restore of deleted files, end to end through the
// command handler on the tool-made FAT, exFAT and NTFS images: the rows and
// events the page receives, the bytes restored in both layouts against the
// fixtures' manifests, previews, refusals and damaged media.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <map>

#include "app/ops/missed_items.hpp"
#include "app/ops/undelete_rows.hpp"
#include "core/fs/ntfs_builder.hpp"
#include "core/names.hpp"
#include "support/fat_builder.hpp"
#include "support/fs_fixtures.hpp"
#include "tests/app/ops/ops_app.hpp"

namespace mlr::app {
namespace {

using testing::files_under;
using testing::log_texts;
using testing::OpsApp;
using testing::TempDir;

// One deleted file that the fixture's maker left readable.
struct Expected {
    std::string dir;
    std::string name;
    std::uint64_t size;
    std::string sha256;
};

// The FAT and exFAT manifests give the volume offset and "dir/name" (the exFAT
// ones then say whether the bytes are still there: "data"); the NTFS ones give
// the folder and the name apart, with an origin.
std::vector<Expected> readable_files(const std::string& image) {
    std::vector<Expected> out;
    const bool ntfs = image.rfind("ntfs/", 0) == 0;
    for (const auto& cols : test::load_tsv(image + ".manifest.tsv")) {
        if (cols.size() < 5 || cols[4] != "good") continue;
        if (ntfs) {
            out.push_back({cols[0], cols[1], std::stoull(cols[2]), cols[3]});
        } else if (cols.size() < 6 || cols[5] == "data") {
            const std::size_t slash = cols[1].rfind('/');
            out.push_back({slash == std::string::npos ? "" : cols[1].substr(0, slash),
                           slash == std::string::npos ? cols[1] : cols[1].substr(slash + 1), std::stoull(cols[2]),
                           cols[3]});
        }
    }
    return out;
}

std::filesystem::path write_image(const TempDir& tmp, const std::string& name) {
    const auto bytes = test::load_fs_image(name);
    EXPECT_FALSE(bytes.empty()) << name;
    const auto path = tmp / "medium.img";
    testing::write_file(path, bytes);
    return path;
}

// Where the restore puts a folder of the medium under the destination.
std::filesystem::path restored_folder(const std::filesystem::path& dest, const std::string& dir) {
    std::filesystem::path folder = dest;
    std::size_t start = 0;
    while (start < dir.size()) {
        std::size_t slash = dir.find('/', start);
        if (slash == std::string::npos) slash = dir.size();
        if (slash > start) folder /= fit_name(sanitize_component(dir.substr(start, slash - start)));
        start = slash + 1;
    }
    return folder;
}

// True when the folder holds the file under its name, or under a numbered
// name when another deleted file took it first, with the expected content.
bool holds(const std::filesystem::path& folder, const Expected& e) {
    const std::string name = sanitize_component(e.name);
    const std::string stem(split_name(name).stem.empty() ? name : std::string(split_name(name).stem));
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string found = entry.path().filename().string();
        if (found != name && found.rfind(stem + " (", 0) != 0) continue;
        if (test::sha256_hex(testing::file_bytes(entry.path())) == e.sha256) return true;
    }
    return false;
}

const Json* row_named(const Json& rows, const Expected& e) {
    for (const Json& r : rows)
        if (r["dir"] == e.dir && r["name"] == e.name) return &r;
    return nullptr;
}

std::string message_of(const std::string& line) { return line.substr(line.find("] [") + 3); }

// "exfat/plain" → "exfat_plain": a test name holds no slash.
std::string image_test_name(const ::testing::TestParamInfo<std::string>& info) {
    std::string n = info.param;
    for (char& c : n)
        if (c == '/') c = '_';
    return n;
}

class UndeleteImage : public ::testing::TestWithParam<std::string> {};

TEST_P(UndeleteImage, ListsTheDeletedFilesAndRestoresTheirBytesInBothLayouts) {
    TempDir tmp;
    const auto image = write_image(tmp, GetParam());
    const auto expected = readable_files(GetParam());
    ASSERT_FALSE(expected.empty());
    OpsApp ops;

    const Json done = ops.run("start_undelete", {{"target", image.string()}}, "undelete-done");
    const auto names = ops.event_names();
    EXPECT_EQ(names.back(), "undelete-done");
    const auto logs = log_texts(ops);
    ASSERT_GE(logs.size(), 2u);
    EXPECT_EQ(message_of(logs[0]), "info] Undelete de " + image.string() + " — lecture des tables de fichiers");
    EXPECT_EQ(message_of(logs[1]), "info] Undelete terminé : " + std::to_string(done["files"].size()) +
                                       " fichiers restaurables (" + std::to_string(done["volumes"].size()) + " volumes)");
    EXPECT_EQ(logs.size(), 2 + done["warnings"].size());  // each warning logged after the count
    EXPECT_FALSE(done["cancelled"].get<bool>());
    for (std::size_t i = 0; i < done["files"].size(); ++i) EXPECT_EQ(done["files"][i]["index"], i);
    for (const Expected& e : expected) {
        const Json* row = row_named(done["files"], e);
        ASSERT_NE(row, nullptr) << GetParam() << ": " << e.dir << "/" << e.name;
        EXPECT_EQ((*row)["size"], e.size);
    }

    const auto tree = tmp / "arborescence";
    const Json restored = ops.run("recover_deleted", {{"outDir", tree.string()}, {"selection", Json::array()}, {"byType", false}},
                                  "recover-done");
    EXPECT_EQ(restored["written"].get<std::uint64_t>() + restored["skipped"].get<std::uint64_t>(), done["files"].size());
    EXPECT_EQ(restored["report"], "");
    for (const Expected& e : expected)
        EXPECT_TRUE(holds(restored_folder(tree, e.dir), e)) << GetParam() << ": " << e.dir << "/" << e.name;

    const auto by_type = tmp / "par-type";
    ops.run("recover_deleted", {{"outDir", by_type.string()}, {"selection", Json::array()}, {"byType", true}}, "recover-done");
    for (const Expected& e : expected)
        EXPECT_TRUE(holds(by_type / ops::by_type_folder(e.name), e)) << GetParam() << ": " << e.name;
}

INSTANTIATE_TEST_SUITE_P(Images, UndeleteImage,
                         ::testing::Values("fat12", "fat32", "mbr", "exfat/plain", "exfat/sector4k", "ntfs/ntfs512",
                                           "ntfs/ntfs4k"),
                         image_test_name);

// What became of each deleted file's clusters, as the page shows it: a file
// whose every cluster is in use again reads "écrasé", one with only some of
// them "écrasé en partie", deleted files on the same clusters with nothing to
// tell which wrote last "incertain". The manifests say which (the NTFS ones
// through the Sleuth Kit's cluster states in health.tsv).
class UndeleteHealth : public ::testing::TestWithParam<std::string> {};

TEST_P(UndeleteHealth, EachRowSaysWhatBecameOfItsClusters) {
    TempDir tmp;
    const auto image = write_image(tmp, GetParam());
    const bool ntfs = GetParam().rfind("ntfs/", 0) == 0;
    std::map<std::string, std::string> oracle;  // NTFS: path → health
    if (ntfs)
        for (const auto& cols : test::load_tsv(GetParam() + ".health.tsv")) oracle[cols.at(1)] = cols.at(2);
    OpsApp ops;
    const Json done = ops.run("start_undelete", {{"target", image.string()}}, "undelete-done");
    const std::map<std::string, const char*> labels = {
        {"good", "bon"}, {"overwritten", "écrasé en partie"}, {"fully_overwritten", "écrasé"}, {"unknown", "incertain"}};
    int lost = 0;
    for (const auto& cols : test::load_tsv(GetParam() + ".manifest.tsv")) {
        ASSERT_GE(cols.size(), 5u);
        std::string dir, name, health = cols[4];
        if (ntfs) {
            if (cols[5] == "recycle") continue;  // listed under the name its bin kept
            dir = cols[0];
            name = cols[1];
            if (health == "oracle") health = oracle.at(dir.empty() ? name : dir + "/" + name);
        } else {
            const std::size_t slash = cols[1].rfind('/');
            dir = slash == std::string::npos ? "" : cols[1].substr(0, slash);
            name = slash == std::string::npos ? cols[1] : cols[1].substr(slash + 1);
        }
        if (health == "missed") continue;
        const Json* row = row_named(done["files"], {dir, name, 0, ""});
        ASSERT_NE(row, nullptr) << dir << "/" << name;
        EXPECT_EQ((*row)["health"], health) << dir << "/" << name;
        EXPECT_EQ((*row)["health_label"], labels.at(health)) << dir << "/" << name;
        lost += health != "good";
    }
    EXPECT_GT(lost, 0);
}

INSTANTIATE_TEST_SUITE_P(Images, UndeleteHealth,
                         ::testing::Values("fat16", "fat32", "gpt", "exfat/plain", "exfat/fragmented", "ntfs/ntfs512",
                                           "ntfs/ntfs4k"),
                         image_test_name);

TEST(UndeleteOperation, RestoreLogsItsStepsAndCountsRepeatedItems) {
    TempDir tmp;
    const auto image = write_image(tmp, "ntfs/ntfs512");
    OpsApp ops;
    const Json done = ops.run("start_undelete", {{"target", image.string()}}, "undelete-done");
    ASSERT_GE(done["files"].size(), 9u);

    // Nine items, a repeated index restores twice. Under 4 MiB in all: no
    // progress but the bar's start from nothing.
    const Json nine = Json::array({0, 1, 2, 3, 4, 5, 6, 7, 0});
    const auto out = tmp / "out";
    const std::size_t from = ops.events.events().size();
    const Json restored = ops.run("recover_deleted", {{"outDir", out.string()}, {"selection", nine}, {"byType", true}},
                                  "recover-done");
    auto names = ops.event_names(from);
    std::erase_if(names, [](const std::string& n) { return n == "log"; });
    EXPECT_EQ(names, (std::vector<std::string>{"progress", "recover-done"}));
    const auto logs = log_texts(ops, from);
    EXPECT_EQ(message_of(logs.front()), "info] Restauration : 9 fichiers vers " + out.string() + " (classés par type)");
    std::uint64_t bytes = 0;
    for (const std::uint64_t i : nine) bytes += done["files"][i]["size"].get<std::uint64_t>();
    EXPECT_EQ(restored["skipped"], 0);
    EXPECT_EQ(message_of(logs.back()), "info] Restauration terminée : 9 écrits, 0 écartés, " + human_size(bytes));
    EXPECT_EQ(restored["bytes"], bytes);
}

// Every folder the restore makes already stands in the destination as a link
// to another folder: none is followed, each gets a real folder beside it.
TEST(UndeleteOperation, LinksInsideTheDestinationAreNeverFollowed) {
    TempDir tmp;
    const auto image = write_image(tmp, "ntfs/ntfs512");
    OpsApp ops;
    ops.run("start_undelete", {{"target", image.string()}}, "undelete-done");
    const Json all = {{"selection", Json::array()}, {"byType", true}};
    auto args = [&](const std::filesystem::path& out) {
        Json a = all;
        a["outDir"] = out.string();
        return a;
    };
    const Json first = ops.run("recover_deleted", args(tmp / "premier"), "recover-done");
    ASSERT_GT(first["written"], 0);
    const auto out = tmp / "out";
    const auto elsewhere = tmp / "ailleurs";
    std::filesystem::create_directories(out);
    std::filesystem::create_directories(elsewhere);
    std::vector<std::string> folders;
    for (const auto& e : std::filesystem::directory_iterator(tmp / "premier")) {
        folders.push_back(e.path().filename());
        std::filesystem::create_directory_symlink(elsewhere, out / e.path().filename());
    }
    const Json again = ops.run("recover_deleted", args(out), "recover-done");
    EXPECT_EQ(again["written"], first["written"]);
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
    for (const std::string& f : folders) {
        EXPECT_TRUE(std::filesystem::is_symlink(out / f)) << f;
        EXPECT_EQ(files_under(out / (f + " (1)")), files_under(tmp / "premier" / f)) << f;
    }
}

TEST(UndeleteOperation, PreviewsADeletedPhotoFromItsOwnMediumEvenAfterAnotherAnalysis) {
    TempDir tmp;
    const auto image = write_image(tmp, "ntfs/ntfs512");
    OpsApp ops;
    const Json done = ops.run("start_undelete", {{"target", image.string()}}, "undelete-done");
    const Expected mer{"Photos/Vacances 2024", "mer.jpg", 500, ""};
    const Json* row = row_named(done["files"], mer);
    ASSERT_NE(row, nullptr);
    const auto out = tmp / "out";
    ops.run("recover_deleted", {{"outDir", out.string()}, {"selection", Json::array({(*row)["index"]})}, {"byType", true}},
            "recover-done");
    const auto bytes = testing::file_bytes(out / "jpg" / "mer.jpg");
    ASSERT_EQ(bytes.size(), 500u);
    std::string b64(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    b64.resize(static_cast<std::size_t>(
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), bytes.data(), static_cast<int>(bytes.size()))));
    const std::string url = "data:image/jpeg;base64," + b64;
    EXPECT_EQ(ops.result("preview", {{"index", (*row)["index"]}, {"mode", "undelete"}}), url);

    // A folder sort of another place since: the row is still read from the image it came from.
    ops.run("start_sort", {{"dir", (tmp / "out").string()}}, "sort-done");
    EXPECT_EQ(ops.result("preview", {{"index", (*row)["index"]}, {"mode", "undelete"}}), url);
    // And restored from it too, not from the sorted folder.
    ops.run("recover_deleted",
            {{"outDir", (tmp / "again").string()}, {"selection", Json::array({(*row)["index"]})}, {"byType", true}},
            "recover-done");
    EXPECT_EQ(testing::file_bytes(tmp / "again" / "jpg" / "mer.jpg"), bytes);
}

// A FAT12 volume whose deleted files have names a hostile medium can hold:
// separators, a parent reference, direction controls.
std::vector<std::uint8_t> hostile_names_volume(const std::vector<std::u16string>& names) {
    test::FatLayout l;
    l.sectors_per_cluster = 8;
    l.root_entries = 16;
    l.clusters = 60;
    auto bytes = test::fat_volume(l);
    std::uint64_t at = 1024;  // the root folder
    std::uint32_t cluster = 2;
    for (const auto& name : names) {
        const auto lfn = test::long_entries(name, 0xE5);
        std::copy(lfn.begin(), lfn.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
        at += lfn.size();
        auto e = test::short_entry("HOSTILE TXT", 0x20, cluster, 5);
        e[0] = 0xE5;
        std::copy(e.begin(), e.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
        at += e.size();
        const std::string content = "data" + std::to_string(cluster - 2);
        std::copy(content.begin(), content.end(), bytes.begin() + static_cast<std::ptrdiff_t>(test::cluster_at(l, cluster)));
        ++cluster;
    }
    return bytes;
}

TEST(UndeleteOperation, HostileNamesLandInsideTheDestinationAsOneSafeName) {
    TempDir tmp;
    const auto image = tmp / "hostile.img";
    testing::write_file(image, hostile_names_volume({u"../../etc/x", u"invoice\u202Egpj.exe", u"a\\b.JPG"}));
    OpsApp ops;
    const Json done = ops.run("start_undelete", {{"target", image.string()}}, "undelete-done");
    std::vector<std::string> listed;
    for (const Json& r : done["files"]) listed.push_back(r["name"]);
    // The page gets the names as the medium holds them (it shows them safely itself).
    ASSERT_EQ(listed, (std::vector<std::string>{"../../etc/x", "invoice\u202Egpj.exe", "a\\b.JPG"}));

    struct Case {
        bool by_type;
        std::vector<std::string> files;  // under the destination, with their content
    };
    const Case cases[] = {
        {true, {"_etc_x/_.._etc_x=data0", "exe/invoice_gpj.exe=data1", "jpg/a_b.JPG=data2"}},
        {false, {"_.._etc_x=data0", "a_b.JPG=data2", "invoice_gpj.exe=data1"}},
    };
    for (const Case& c : cases) {
        const auto out = tmp / (c.by_type ? "par-type" : "arbre");
        const Json restored = ops.run(
            "recover_deleted", {{"outDir", out.string()}, {"selection", Json::array()}, {"byType", c.by_type}}, "recover-done");
        EXPECT_EQ(restored["written"], 3);
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(out)) {
            if (!entry.is_regular_file()) continue;
            const auto bytes = testing::file_bytes(entry.path());
            found.push_back(entry.path().lexically_relative(out).string() + "=" + std::string(bytes.begin(), bytes.end()));
        }
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, c.files) << (c.by_type ? "by type" : "in their tree");
    }
    // Nothing was written beside the destinations.
    std::vector<std::string> top;
    for (const auto& entry : std::filesystem::directory_iterator(tmp.path())) top.push_back(entry.path().filename());
    std::sort(top.begin(), top.end());
    EXPECT_EQ(top, (std::vector<std::string>{"arbre", "hostile.img", "par-type"}));
}

// Sizes come from the medium: two damaged ones whose sum passes 2^64 make the
// progress totals saturate, not wrap to a few bytes. Such a file is no longer
// "good", and the recovery's total is the bytes written, not the sizes recorded.
TEST(UndeleteOperation, ByteTotalsSaturateOnDamagedSizes) {
    TempDir tmp;
    test::VolumeBuilder v;
    const std::uint64_t huge = (std::uint64_t{1} << 63) + 4096;
    v.set(20, test::RecordBuilder(0).file_name(5, u"a.bin").runs(test::run_list({{40, 1}}), huge));
    v.set(21, test::RecordBuilder(0).file_name(5, u"b.bin").runs(test::run_list({{41, 1}}), huge));
    const auto image = tmp / "medium.img";
    testing::write_file(image, v.image());
    OpsApp ops;
    const Json done = ops.run("start_undelete", {{"target", image.string()}}, "undelete-done");
    ASSERT_EQ(done["files"].size(), 2u);
    for (const Json& row : done["files"]) EXPECT_EQ(row["health"], "unknown");
    const Json restored = ops.run(
        "recover_deleted", {{"outDir", (tmp / "out").string()}, {"selection", Json::array()}, {"byType", false}},
        "recover-done");
    EXPECT_EQ(restored["written"], 0u);
    EXPECT_EQ(restored["incomplete"], 2u);
    EXPECT_EQ(restored["bytes"], 2 * 4096u);
    const Json last = ops.events.named("progress").back().json();
    EXPECT_EQ(last["bytes_total"], UINT64_MAX);
    EXPECT_EQ(last["bytes_done"], UINT64_MAX);  // after both items: saturated too
}

TEST(UndeleteOperation, RefusalsAndAMissingMedium) {
    TempDir tmp;
    OpsApp ops;
    const Json restore = {{"outDir", (tmp / "out").string()}, {"selection", Json::array()}, {"byType", false}};
    EXPECT_EQ(ops.error("recover_deleted", restore), "Lancez d'abord une recherche de fichiers supprimés.");
    EXPECT_FALSE(ops.app.state.is_busy());

    const auto missing = (tmp / "absent.img").string();
    ops.result("start_undelete", {{"target", missing}});
    ops.workers.join_all();
    EXPECT_EQ(ops.event_names(), (std::vector<std::string>{"progress", "log", "log", "operation-error"}));
    EXPECT_EQ(ops.events.named("operation-error").back().json(), "Introuvable : " + missing);
    EXPECT_FALSE(ops.app.state.is_busy());
    EXPECT_EQ(ops.error("recover_deleted", restore), "Lancez d'abord une recherche de fichiers supprimés.");
}

TEST(UndeleteOperation, DamagedMediaEndWithAnEventAndBusyReleased) {
    TempDir tmp;
    const auto image = write_image(tmp, "ntfs/ntfs512");
    const std::uint64_t half = std::filesystem::file_size(image) / 2;
    OpsApp ops;
    const Json whole = ops.run("start_undelete", {{"target", image.string()}}, "undelete-done");

    // The restore of files listed from the whole medium, read back from one that fails past its middle:
    // the files that could not be read summed in one line for their one
    // reason, the first five named, each counted as skipped.
    testing::MediumScript failing;
    failing.fail_from = half;
    ops.media.script(failing);
    const std::size_t from = ops.events.events().size();
    const Json restored = ops.run("recover_deleted", {{"outDir", (tmp / "out").string()}, {"selection", Json::array()}, {"byType", false}},
                                  "recover-done");
    std::vector<std::string> failed_lines;
    for (const auto& line : log_texts(ops, from))
        if (message_of(line).rfind("erreur] ", 0) == 0) failed_lines.push_back(message_of(line));
    ASSERT_EQ(failed_lines.size(), 1u);
    const std::string& line = failed_lines.front();
    const std::uint64_t failures = std::stoull(line.substr(std::string("erreur] ").size()));
    ASSERT_GT(failures, ops::kMissedExamples);
    EXPECT_NE(line.find(" fichiers non restaurés — positionnement impossible : "), std::string::npos) << line;
    EXPECT_TRUE(line.ends_with(" et " + std::to_string(failures - ops::kMissedExamples) + " autres")) << line;
    EXPECT_EQ(restored["skipped"], failures);
    EXPECT_EQ(restored["written"].get<std::uint64_t>() + failures, whole["files"].size());
    EXPECT_EQ(restored["unreadable"].get<std::uint64_t>() + restored["failed"].get<std::uint64_t>(), failures);
    EXPECT_FALSE(ops.app.state.is_busy());

    // A medium that stops giving data, or fails, halfway through the scan itself.
    for (const bool dry : {true, false}) {
        testing::MediumScript script;
        (dry ? script.dry_from : script.fail_from) = half;
        ops.media.script(script);
        const std::size_t before = ops.events.named("undelete-done").size() + ops.events.named("operation-error").size();
        ops.result("start_undelete", {{"target", image.string()}});
        ops.workers.join_all();
        EXPECT_EQ(ops.events.named("undelete-done").size() + ops.events.named("operation-error").size(), before + 1);
        EXPECT_FALSE(ops.app.state.is_busy());
    }
}

}  // namespace
}  // namespace mlr::app
