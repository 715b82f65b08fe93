// The pieces the operations are made of: rows and payloads, the report file,
// Base64, the image types of the previews, the backup names and the folder of
// a file restored by type.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include "app/ops/backup_list.hpp"
#include "app/ops/backup_rows.hpp"
#include "app/ops/base64.hpp"
#include "app/ops/preview_image.hpp"
#include "app/ops/report_file.hpp"
#include "app/ops/scan_rows.hpp"
#include "app/ops/sort_rows.hpp"
#include "app/ops/undelete_rows.hpp"
#include "app/ops/unicode_case.hpp"
#include "core/names.hpp"
#include "support/bad_sector_device.hpp"
#include "support/corpus.hpp"
#include "support/requirement.hpp"
#include "tests/app/ops/ops_app.hpp"

namespace mlr::app::ops {
namespace {

using testing::TempDir;

// Builds a DeletedFile with only its name set and every other field left as default-constructed,
// so a test can vary the name alone.
DeletedFile named(std::string name) {
    DeletedFile f;
    f.name = std::move(name);
    return f;
}

// The scan payload is checked on three hits. The first row is checked as exact JSON text, which
// fixes its key order. The next two rows are checked through parsing, and the closing totals are
// compared as text.
TEST(Rows, ScanRowKeysValuesAndPayload) {
    const Hit jpeg{"jpeg", "Image JPEG", "jpg", 255, 1536, SizeSource::Header, Category::Image};
    const Hit zip{"zip", "Archive ZIP", "zip", 0, 100, SizeSource::Footer, Category::Database};
    // This hit has empty strings, zero size and a Capped source. Of the three size sources tried
    // here, only Header gives "exact":true; the Footer and Capped rows at indexes 1 and 2 both
    // expect false.
    const Hit capped{"", "", "", 0, 0, SizeSource::Capped, Category::Image};
    // The second argument is the cancelled flag, which the tail comparison at the end expects to
    // read "cancelled":true.
    const std::string payload = scan_done_payload({jpeg, zip, capped}, true);
    // The payload is cut just after the first row's closing brace. Offset 255 shows as "0xff", and
    // 1536 bytes show as "1.5 Kio" because 1536 / 1024 = 1.5.
    EXPECT_EQ(payload.substr(0, payload.find("},") + 1),
              R"({"files":[{"index":0,"offset":255,"offset_hex":"0xff","size":1536,"size_human":"1.5 Kio","ext":"jpg",)"
              R"("label":"Image JPEG","category":"image","category_label":"Images","exact":true})");
    const Json parsed = Json::parse(payload);
    EXPECT_EQ(parsed["files"][1]["index"], 1);
    // The zip hit is given Category::Database, so its label follows the category and not the "zip"
    // key or extension.
    EXPECT_EQ(parsed["files"][1]["category_label"], "Bases de données");
    EXPECT_FALSE(parsed["files"][1]["exact"].get<bool>());
    EXPECT_FALSE(parsed["files"][2]["exact"].get<bool>());
    // hex_offset writes lowercase hex with a 0x prefix and no padding, across the whole 64-bit
    // range.
    for (const auto& [offset, hex] : std::vector<std::pair<std::uint64_t, std::string>>{
             {0, "0x0"}, {4096, "0x1000"}, {255, "0xff"}, {UINT64_MAX, "0xffffffffffffffff"}})
        EXPECT_EQ(hex_offset(offset), hex);
    // The total counts every row, including the capped zero-size one: 1536 + 100 + 0 = 1636 bytes.
    // That shows as "1.6 Kio" because 1636 / 1024 ≈ 1.598.
    EXPECT_EQ(payload.substr(payload.find("]")), R"(],"total_bytes":1636,"total_human":"1.6 Kio","cancelled":true})");
}

// The folder is the text after the last dot. It is "autre" when nothing, or only a space, follows
// that dot. Only ASCII letters are lowered, so "virus.ÉXE" gives "Éxe". Slashes, backslashes and
// the format character before "gpj" become "_".
TEST(Rows, UndeleteExtensionsAndByTypeFolders) {
    struct Case {
        std::string name, category, folder;
    };
    for (const Case& c : std::vector<Case>{
             {"photo.JPG", "image", "jpg"},
             {"archive.tar.gz", "archive", "gz"},
             {"README", "autre", "autre"},
             {"fin.", "autre", "autre"},
             {"", "autre", "autre"},
             {".bashrc", "autre", "bashrc"},
             {"ÉTÉ.PNG", "image", "png"},
             {"virus.ÉXE", "autre", "Éxe"},
             {"rapport.docx", "document", "docx"},
             // Whatever follows the last "." stays one folder inside the destination.
             {"../../etc/x", "autre", "_etc_x"},
             {"x.a\\b", "autre", "a_b"},
             {"x. ", "autre", "autre"},
             {"x.\u202Egpj", "autre", "_gpj"},
         }) {
        // The file is wrapped in one unlabelled FAT32 volume with no warnings and zero size, so
        // its row is files[0].
        const Json payload = Json::parse(undelete_done_payload({{"", {named(c.name)}, {}, 0, 0, FsKind::FAT32}}));
        EXPECT_EQ(payload["files"][0]["category"], c.category) << c.name;
        EXPECT_EQ(by_type_folder(c.name), c.folder) << c.name;
    }
}

TEST(Rows, UndeleteRowsRunOverEveryVolumeWithTheirTextsAndWarnings) {
    // 31890000000 bytes / 1024³ ≈ 29.7 Gio, which is the size volume_text shows. The volume's
    // label follows after an em dash.
    VolumeScan first{"CLEF", {}, {"premier avertissement"}, 0, 31890000000ull, FsKind::FAT32};
    for (int i = 0; i < 10; ++i) first.files.push_back(named("f" + std::to_string(i)));
    // An unlabelled volume's text stops after the size. Here 1024 × 1024 bytes show as "1.0 Mio",
    // while the 512-byte volume shows "512 o" with no decimal.
    VolumeScan second{"", {}, {}, 0, 1024 * 1024, FsKind::NTFS};
    DeletedFile pdf = named("x.pdf");
    pdf.dir = "a/b";
    pdf.modified = "2024-05-01 10:00";
    pdf.size = 3;
    pdf.health = Health::Overwritten;
    pdf.origin = Origin::Emptied;
    second.files.push_back(pdf);
    VolumeScan unknown{"", {}, {"volume non reconnu"}, 0, 512, FsKind::Unknown};
    EXPECT_EQ(volume_text(first), "FAT32 (29.7 Gio) — CLEF");
    EXPECT_EQ(volume_text(second), "NTFS (1.0 Mio)");
    EXPECT_EQ(volume_text(unknown), "inconnu (512 o)");

    // The rows of all three volumes are numbered as one list: ten from the first volume, x.pdf at
    // index 10, and none from the unknown volume. Volume texts and warnings keep the volumes'
    // order.
    const Json payload = Json::parse(undelete_done_payload({first, second, unknown}));
    ASSERT_EQ(payload["files"].size(), 11u);
    // The whole x.pdf row is checked. It fixes the labels for Overwritten and Emptied, and fs
    // comes from the volume that holds the file.
    EXPECT_EQ(payload["files"][10].dump(),
              R"({"index":10,"name":"x.pdf","dir":"a/b","size":3,"size_human":"3 o","modified":"2024-05-01 10:00",)"
              R"("health":"overwritten","health_label":"écrasé en partie","fs":"NTFS","origin":"emptied",)"
              R"("origin_label":"corbeille vidée","category":"document","category_label":"Documents"})");
    // A file built by named has no modified value, and its row carries null in that key.
    EXPECT_TRUE(payload["files"][0]["modified"].is_null());
    EXPECT_EQ(payload["volumes"], Json::array({"FAT32 (29.7 Gio) — CLEF", "NTFS (1.0 Mio)", "inconnu (512 o)"}));
    EXPECT_EQ(payload["warnings"], Json::array({"premier avertissement", "volume non reconnu"}));
    EXPECT_FALSE(payload["cancelled"].get<bool>());
}

// Spot checks of labels and ids for values that the payload rows above do not reach.
TEST(Rows, HealthAndOriginTexts) {
    EXPECT_EQ(health_label(Health::Good), "bon");
    EXPECT_EQ(health_label(Health::Unknown), "incertain");
    EXPECT_EQ(origin_label(Origin::Recycle), "corbeille");
    EXPECT_EQ(origin_id(Origin::Deleted), "deleted");
}

// The name is the last part of the relative path. dir joins the domain to the rest of the path.
// ext, label and category come from the lowercased extension.
TEST(Rows, BackupRowsByTheirPathAndDomain) {
    // The plist label is read from the first plist row of format_table, so the expectation follows
    // the table instead of repeating its text.
    const auto table = format_table();
    std::string plist_label;
    for (const auto& spec : table)
        if (spec.ext == "plist" && plist_label.empty()) plist_label = spec.label;
    struct Case {
        BackupEntry entry;
        std::string expected;
    };
    // An empty path names the row after its domain, with an empty dir and the label "Fichier". A
    // dotless name takes the whole name as its extension. An extension without a table row is
    // labelled in upper case. A folder gets the "dossier" category whatever its extension.
    const std::vector<Case> cases{
        {{"HomeDomain", "Library/Preferences/x.Plist", "id", 10, false},
         R"({"index":0,"name":"x.Plist","dir":"HomeDomain/Library/Preferences","size":10,"size_human":"10 o",)"
         R"("is_dir":false,"ext":"plist","label":")" + plist_label + R"(","category":"document","category_label":"Documents"})"},
        {{"CameraRollDomain", "", "id", 0, false},
         R"({"index":0,"name":"CameraRollDomain","dir":"","size":0,"size_human":"0 o","is_dir":false,"ext":"",)"
         R"("label":"Fichier","category":"autre","category_label":"Autres"})"},
        {{"KeychainDomain", "Manifest", "id", 1, false},
         R"({"index":0,"name":"Manifest","dir":"KeychainDomain","size":1,"size_human":"1 o","is_dir":false,)"
         R"("ext":"manifest","label":"MANIFEST","category":"autre","category_label":"Autres"})"},
        {{"MediaDomain", "Media/DCIM.Dossier", "id", 0, true},
         R"({"index":0,"name":"DCIM.Dossier","dir":"MediaDomain/Media","size":0,"size_human":"0 o","is_dir":true,)"
         R"("ext":"dossier","label":"Dossier","category":"dossier","category_label":"Dossier"})"},
        {{"AppDomain", "notes/été.Œuf", "id", 2, false},
         R"({"index":0,"name":"été.Œuf","dir":"AppDomain/notes","size":2,"size_human":"2 o","is_dir":false,)"
         R"("ext":"œuf","label":"ŒUF","category":"autre","category_label":"Autres"})"},
    };
    // Without a plist row, the first case would expect an empty label, so the test stops here
    // instead.
    ASSERT_FALSE(plist_label.empty()) << "the format table has no plist row";
    // Each entry is the only one in an unencrypted backup with no device name. Its row is
    // therefore index 0, and device_name is null.
    for (const Case& c : cases)
        EXPECT_EQ(backup_done_payload({{c.entry}, std::nullopt, false}),
                  R"({"files":[)" + c.expected + R"(],"encrypted":false,"device_name":null})")
            << c.entry.relative_path;
    // backup_entry_label joins domain and relative path with a slash, or gives the domain alone
    // when the path is empty.
    EXPECT_EQ(backup_entry_label({"HomeDomain", "", "", 0, false}), "HomeDomain");
    EXPECT_EQ(backup_entry_label({"HomeDomain", "a/b", "", 0, false}), "HomeDomain/a/b");
}

TEST(Rows, UnicodeCaseKeepsBytesThatAreNoText) {
    EXPECT_EQ(unicode_lower("ÉTÉ.JPG"), "été.jpg");
    EXPECT_EQ(unicode_upper("straße"), "STRAßE");  // one character to one
    // The trailing 0xff and the lone lead byte 0xc3 pass through unchanged, while the ASCII "A" is
    // still lowered.
    EXPECT_EQ(unicode_lower("A\xff\xc3"), "a\xff\xc3");
    EXPECT_TRUE(is_valid_utf8("été"));
    EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));  // an overlong "/"
    EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));  // a surrogate
}

// A sort row carries size_human but no numeric size, and 2048 bytes give "2.0 Kio". With no files,
// the unknown and errors counts and the cancelled flag still close the payload.
TEST(Rows, SortRowHasNoNumericSize) {
    const SortedFile f{"/src/a", "a", "jpg", "Image JPEG", "a.jpg", 2048, Category::Image};
    EXPECT_EQ(sort_done_payload(SortReport{{f}, 0, 0}, false),
              R"({"files":[{"index":0,"rel":"a","new_name":"a.jpg","size_human":"2.0 Kio","ext":"jpg",)"
              R"("label":"Image JPEG","category":"image","category_label":"Images"}],"unknown":0,"errors":0,)"
              R"("cancelled":false})");
    EXPECT_EQ(sort_done_payload(SortReport{{}, 4, 1}, true), R"({"files":[],"unknown":4,"errors":1,"cancelled":true})");
}

TEST(Base64, KnownVectorsAndTheOracle) {
    // The three high bytes all land on the standard alphabet's "/" and "7"/"9" symbols, not on a
    // URL-safe variant.
    for (const auto& [in, out] : std::vector<std::pair<std::string, std::string>>{
             {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
             {"foobar", "Zm9vYmFy"}, {"\xff\xfe\xfd", "//79"}})
        EXPECT_EQ(base64_encode({reinterpret_cast<const std::uint8_t*>(in.data()), in.size()}), out);
    // 1 and 1000 leave a remainder of 1 byte modulo 3, 2 and 65537 leave 2, and 3 leaves none.
    // This covers both padding forms and the unpadded one.
    for (const std::size_t n : {1u, 2u, 3u, 1000u, 65537u}) {
        const auto bytes = test::noise(n, n);
        // EVP_EncodeBlock writes 4 characters per started 3-byte group plus a terminating NUL. For
        // n = 1000 the buffer is 4 × 334 + 1 = 1337 bytes. The resize to its returned length then
        // drops the NUL.
        std::string expected(4 * ((n + 2) / 3) + 1, '\0');
        expected.resize(static_cast<std::size_t>(
            EVP_EncodeBlock(reinterpret_cast<unsigned char*>(expected.data()), bytes.data(), static_cast<int>(n))));
        EXPECT_EQ(base64_encode(bytes), expected) << n;
    }
}

// image_mime ignores letter case and knows seven extensions. Any other text gives no value,
// including "jpg " with a trailing space.
TEST(Preview, ImageTypesAndDataUrls) {
    for (const auto& [ext, mime] : std::vector<std::pair<std::string, std::string>>{
             {"jpg", "image/jpeg"}, {"JPEG", "image/jpeg"}, {"Png", "image/png"}, {"gif", "image/gif"},
             {"bmp", "image/bmp"}, {"webp", "image/webp"}, {"ico", "image/x-icon"}})
        EXPECT_EQ(image_mime(ext), mime) << ext;
    for (const char* none : {"", "tif", "heic", "jpg ", "svg"}) EXPECT_FALSE(image_mime(none)) << none;
    // The bytes 1, 2, 3 form one full group, so their encoding "AQID" has no padding.
    const std::uint8_t three[] = {1, 2, 3};
    EXPECT_EQ(data_url("image/png", three), "data:image/png;base64,AQID");
    // An empty span still yields the prefix, with nothing after the comma.
    EXPECT_EQ(data_url("image/png", {}), "data:image/png;base64,");
    // The largest preview: 8 MiB of bytes give 4 × ⌈8 MiB / 3⌉ characters.
    const std::vector<std::uint8_t> cap(kPreviewCap, 0x5a);
    EXPECT_EQ(data_url("image/jpeg", cap).size(), std::string("data:image/jpeg;base64,").size() + 11184812u);
}

TEST(Report, LayoutEscapesAndInvalidNames) {
    EXPECT_EQ(*report_text({}), "[]");
    const RecoveredFile a{"/out/image/000000_0x00000000001000.jpg", 4096, 10, "jpg", Category::Image,
                          std::string(64, 'a'), SizeSource::Header};
    // b is a copy of a, so the two objects differ only in path and size_source.
    RecoveredFile b = a;
    b.path = "/out/d\"q\\b\x01\tc\x7f\u00e9";
    b.size_source = SizeSource::Capped;
    EXPECT_EQ(*report_text({a, b}),
              "[\n  {\n    \"path\": \"/out/image/000000_0x00000000001000.jpg\",\n    \"offset\": 4096,\n"
              "    \"size\": 10,\n    \"ext\": \"jpg\",\n    \"category\": \"image\",\n    \"sha256\": \"" +
                  std::string(64, 'a') +
                  "\",\n    \"size_source\": \"header\"\n  },\n  {\n    \"path\": \"/out/d\\\"q\\\\b\\u0001\\tc\x7f\u00e9\",\n"
                  "    \"offset\": 4096,\n    \"size\": 10,\n    \"ext\": \"jpg\",\n    \"category\": \"image\",\n"
                  "    \"sha256\": \"" +
                  std::string(64, 'a') + "\",\n    \"size_source\": \"capped\"\n  }\n]");
    // A lone 0xff byte is not UTF-8, so the whole report fails with an error instead of producing
    // text.
    b.path = "/out/\xff.jpg";
    const auto bad = report_text({a, b});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, "path contains invalid UTF-8 characters");
}

// The report into the folder `dir`, opened as a recovery opens its destination.
Result<std::filesystem::path> report_into(const std::filesystem::path& dir, const std::string& text) {
    // Opening fails when the path is a file, as checked at the end of the next test. In that case
    // the error returns before any report is written.
    auto dest = DestinationDir::open(dir);
    if (!dest) return dest.error();
    return write_report(*dest, text);
}

// A taken name pushes the report on to "rapport (1).json", then "(2)", and so on. The existing
// files keep their bytes, and no other file appears.
TEST(Report, NeverReplacesWhatIsThereAndLeavesNothingElse) {
    TempDir tmp;
    // The file is large, so any truncation or replacement would show in the byte comparison.
    const std::vector<std::uint8_t> users(100000, 'x');  // the user's own file, or an older report
    testing::write_file(tmp / "rapport.json", users);
    const auto path = report_into(tmp.path(), "[]");
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, tmp / "rapport (1).json");
    EXPECT_EQ(testing::file_bytes(*path), (std::vector<std::uint8_t>{'[', ']'}));
    EXPECT_EQ(testing::file_bytes(tmp / "rapport.json"), users);
    // The second report gets "(2)" because both earlier names are now taken.
    EXPECT_EQ(report_into(tmp.path(), "[ ]").value(), tmp / "rapport (2).json");
    EXPECT_EQ(testing::files_under(tmp.path()),
              (std::vector<std::string>{"rapport (1).json", "rapport (2).json", "rapport.json"}));
    // A folder or a link under the report's name is left as it is too.
    TempDir other;
    // A folder named rapport.json and a symlink named "rapport (1).json" both count as taken. The
    // link's target keeps its bytes.
    std::filesystem::create_directories(other / "rapport.json" / "x");
    std::filesystem::create_symlink(tmp / "rapport.json", other / "rapport (1).json");
    EXPECT_EQ(report_into(other.path(), "[]").value(), other / "rapport (2).json");
    EXPECT_EQ(testing::file_bytes(tmp / "rapport.json"), users);
    // A destination that is a file: the error comes back and nothing is written.
    EXPECT_FALSE(report_into(tmp / "rapport.json", "[]"));
    EXPECT_EQ(testing::file_bytes(tmp / "rapport.json"), users);
}

// Each expected mode is 0666 with the umask's bits cleared; for example, 0666 & ~027 = 0640.
TEST(Report, ModeFollowsTheUmaskLikeTheRecoveredFiles) {
    const struct {
        mode_t umask;
        std::filesystem::perms perms;
    } cases[] = {
        {022, std::filesystem::perms(0644)},
        {077, std::filesystem::perms(0600)},
        {027, std::filesystem::perms(0640)},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        // The umask is process-wide. It is set only around the write and restored before the
        // ASSERT, so a failing case cannot leave it changed.
        const mode_t before = ::umask(c.umask);
        const auto path = report_into(tmp.path(), "[]");
        ::umask(before);
        ASSERT_TRUE(path);
        EXPECT_EQ(std::filesystem::status(*path).permissions(), c.perms) << std::oct << c.umask;
    }
}

// The listing must meet exactly one failure and still return all three folders a, b and c, in that
// order.
TEST(BackupList, AnEntryThatCannotBeReadIsSkippedNotTheRest) {
    test::FlakyFolder folder({"a", "b", "c"}, {"Manifest.db"}, 1);
    // When the folder cannot be set up here, the reason from why() is handed to
    // MLR_MISSING_REQUIREMENT.
    if (folder.path().empty()) MLR_MISSING_REQUIREMENT(folder.why());
    Json listed = list_backups_json(folder.path());
    EXPECT_EQ(folder.failed_listings(), 1u) << "the listing met no error";
    std::vector<std::string> names;
    for (const Json& l : listed) names.push_back(std::filesystem::path(l["path"].get<std::string>()).filename());
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c"}));
}

// Only a and c, whose Manifest.db is a regular file, are listed. The device name is read from
// Info.plist with its XML entities decoded, or defaults to "Sauvegarde iPhone". A missing root
// gives an empty array.
TEST(BackupList, OnlyFoldersWithARegularManifestAndTheDefaultName) {
    TempDir tmp;
    std::filesystem::create_directories(tmp / "a");
    testing::write_file(tmp / "a" / "Manifest.db", {1});
    std::filesystem::create_directories(tmp / "b" / "Manifest.db");  // a folder, not a file
    std::filesystem::create_directories(tmp / "c");
    testing::write_file(tmp / "c" / "Manifest.db", {1});
    const std::string plist = "<key>Device Name</key><string>iPhone &amp; &#233;</string>";
    testing::write_file(tmp / "c" / "Info.plist", std::vector<std::uint8_t>(plist.begin(), plist.end()));
    ::mkfifo((tmp / "a" / "Info.plist").c_str(), 0600);  // never waited on
    Json listed = list_backups_json(tmp.path());
    // The listing's order is not part of what is compared, so rows are sorted by path first.
    std::sort(listed.begin(), listed.end(), [](const Json& x, const Json& y) { return x["path"] < y["path"]; });
    EXPECT_EQ(listed, Json::parse(R"([{"path":")" + (tmp / "a").string() + R"(","device_name":"Sauvegarde iPhone"},)" +
                                  R"({"path":")" + (tmp / "c").string() + R"(","device_name":"iPhone & é"}])"));
    EXPECT_EQ(list_backups_json(tmp / "absent"), Json::array());
}

}  // namespace
}  // namespace mlr::app::ops
