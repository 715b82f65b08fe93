// The completion payloads are written straight to text: they must be byte for
// byte what the JSON library writes for the same values, keys in the same
// order, whatever bytes the names read from a medium hold.
#include <gtest/gtest.h>

#include <random>

#include "app/categories.hpp"
#include "app/json_text.hpp"
#include "app/ops/backup_rows.hpp"
#include "app/ops/payload_text.hpp"
#include "app/ops/scan_rows.hpp"
#include "app/ops/sort_rows.hpp"
#include "app/ops/undelete_rows.hpp"
#include "core/names.hpp"

namespace mlr::app::ops {
namespace {

// Names as a damaged or hostile medium gives them.
const std::vector<std::string>& hostile_names() {
    // A function-local static, built on first call and kept for the whole run; its order matters,
    // since the tests below pair names[i] with names[size - 1 - i] and with names a few places
    // further on.
    static const std::vector<std::string> names{
        "",
        "photo.jpg",
        "quo\"te\".png",
        "back\\slash\\.doc",
        "tab\there\nnew\rline\bback\fform",
        std::string("nul\0byte.txt", 12),
        "\x01\x1f\x7f.bin",
        "</script><img src=x onerror=alert(1)>.html",
        "\xff\xfe.jpg",                  // bytes that never start UTF-8
        "cut\xc3",                       // a sequence cut by the end
        "cut\xe2\x82",                   // a longer one cut by the end
        "\xc3(broken",                   // a lead byte followed by ASCII
        "\xe2\x82(",                     // two bytes of three, then ASCII
        "\xf0\x9f\x98",                  // three bytes of four
        "\xc0\xaf overlong",             // an overlong "/"
        "\xe0\x80\xaf overlong",         // the same in three bytes
        "\xed\xa0\x80 surrogate",        // a surrogate written as UTF-8
        "\xf4\x90\x80\x80 past U+10FFFF",
        "\xf5\x80\x80\x80 lead past F4",
        "\x80\x80 lone continuations",
        "\xf0\x9f\x98\x80 emoji.jpg",    // non-BMP
        "\xf0\x9d\x84\x9e clef.mp3",     // non-BMP
        "\xf4\x8f\xbf\xbf last code point",
        "été/Œuvre.PDF",
        "\xef\xbf\xbd already a replacement",
    };
    return names;
}

// Short strings of the bytes that matter to the escaping and to UTF-8, mixed
// with any byte at all, from a fixed seed.
std::vector<std::string> random_names(std::size_t count) {
    static constexpr unsigned char kBytes[] = {0x00, 0x08, 0x09, 0x0a, 0x0c, 0x0d, 0x1f, '"',  '\\', 'a',  '/',
                                               0x7f, 0x80, 0x8f, 0x90, 0x9f, 0xa0, 0xbf, 0xc0, 0xc1, 0xc2, 0xdf,
                                               0xe0, 0xe1, 0xec, 0xed, 0xee, 0xef, 0xf0, 0xf1, 0xf4, 0xf5, 0xff};
    // The fixed seed 17 makes every run draw the same 20,000 names, because std::mt19937's
    // sequence for a given seed is fixed by the standard, so a failing string can be found again.
    std::mt19937 rng(17);
    std::vector<std::string> names;
    for (std::size_t n = 0; n < count; ++n) {
        // Lengths run from 0 to 12 bytes, so among 20,000 draws the empty string and single bytes
        // come up many times.
        std::string s(rng() % 13, '\0');
        for (char& c : s)
            c = static_cast<char>(rng() % 4 == 0 ? rng() % 256 : kBytes[rng() % sizeof kBytes]);
        names.push_back(std::move(s));
    }
    return names;
}

// append_json_string must add to text already there (the leading "x" shows it appends rather than
// overwrites) and match to_compact of the same string held as a Json value, for the fixed list and
// the random names alike.
TEST(PayloadText, StringsAsTheJsonLibraryWritesThem) {
    std::vector<std::string> names = hostile_names();
    for (std::string& s : random_names(20000)) names.push_back(std::move(s));
    for (const std::string& s : names) {
        std::string text = "x";
        append_json_string(text, s);
        // ASSERT stops at the first differing string, and PrintToString shows that string's bytes
        // escaped, so one bad name gives one readable failure.
        ASSERT_EQ(text, "x" + to_compact(Json(s))) << ::testing::PrintToString(s);
    }
}

TEST(PayloadText, ObjectsAndListsNest) {
    // ObjectText and ArrayText write into this one string as each call is made, so calls must come
    // in the order the text reads: the nested list is closed before outer writes its next key.
    std::string text;
    ObjectText outer(text);
    // UINT64_MAX checks that the largest 64-bit value comes out whole, as all 20 digits of
    // 18446744073709551615.
    outer.number("n", UINT64_MAX).boolean("yes", true).boolean("no", false).null("nothing");
    ArrayText list = outer.array("list");
    // text_or_null with nullopt writes null, and an object closed with no fields writes {}.
    list.object().text("k", "v").text_or_null("m", std::nullopt).close();
    list.object().close();
    list.text("t");
    list.close();
    // texts with an empty list writes [], not null.
    outer.texts("none", {}).texts("two", {"a", "b"}).close();
    EXPECT_EQ(text, R"({"n":18446744073709551615,"yes":true,"no":false,"nothing":null,)"
                    R"("list":[{"k":"v","m":null},{},"t"],"none":[],"two":["a","b"]})");
    // Parsing and dumping back gives the same text, so the writer's output is valid JSON in the
    // library's own compact form.
    EXPECT_EQ(Json::parse(text).dump(), text);
}

// The payload forms the page reads, built as JSON trees the plain way.
void add_kind(Json& row, const std::string& ext, const std::string& label, Category category) {
    row["ext"] = ext;
    row["label"] = label;
    row["category"] = category_id(category);
    row["category_label"] = category_label(category);
}

// The undelete payload built the plain way, as the reference: index is the files array's size
// before each push, so rows are numbered across all volumes in one run, e.g. two files in the
// first volume give 0 and 1 and the next volume's first file gets 2.
Json undelete_form(const std::vector<VolumeScan>& volumes) {
    Json files = Json::array();
    Json texts = Json::array();
    Json keyed = Json::array();
    Json warnings = Json::array();
    for (const VolumeScan& v : volumes) {
        texts.push_back(volume_text(v).french);
        keyed.push_back(volume_text(v).key_json());
        for (const std::string& w : v.warnings) warnings.push_back(w);
        for (const DeletedFile& f : v.files) {
            // The category comes from the name's extension alone, so hostile names also test
            // extension parsing.
            const CategoryPair category = category_of_extension(name_extension(f.name));
            Json row = Json::object();
            row["index"] = files.size();
            row["name"] = f.name;
            row["dir"] = f.dir;
            row["size"] = f.size;
            row["size_human"] = human_size(f.size);
            // A file with no modified time writes null rather than an empty string.
            row["modified"] = f.modified ? Json(*f.modified) : Json();
            row["health"] = health_id(f.health);
            row["health_label"] = health_label(f.health);
            row["fs"] = fs_kind_name(v.fs);
            row["origin"] = origin_id(f.origin);
            row["origin_label"] = origin_label(f.origin);
            row["category"] = category.id;
            row["category_label"] = category.label;
            files.push_back(std::move(row));
        }
    }
    Json payload = Json::object();
    payload["files"] = std::move(files);
    payload["volumes"] = std::move(texts);
    payload["volume_texts"] = std::move(keyed);
    payload["warnings"] = std::move(warnings);
    payload["cancelled"] = false;
    return payload;
}

// Sizes in the test below reach UINT64_MAX / (i + 1), so this sum passes 2^64 and wraps as
// unsigned arithmetic does; the payload's total must equal the same wrapped value.
Json scan_form(const std::vector<Hit>& hits, bool cancelled) {
    Json files = Json::array();
    std::uint64_t total = 0;
    for (const Hit& h : hits) {
        Json row = Json::object();
        row["index"] = files.size();
        row["offset"] = h.offset;
        row["offset_hex"] = hex_offset(h.offset);
        row["size"] = h.size;
        row["size_human"] = human_size(h.size);
        add_kind(row, h.ext, h.label, h.category);
        // exact is true only when the size came from a header.
        row["exact"] = h.size_source == SizeSource::Header;
        files.push_back(std::move(row));
        total += h.size;
    }
    Json payload = Json::object();
    payload["files"] = std::move(files);
    payload["total_bytes"] = total;
    payload["total_human"] = human_size(total);
    payload["cancelled"] = cancelled;
    return payload;
}

// Sort rows carry no offsets; the report's two counters sit beside the rows, before cancelled.
Json sort_form(const SortReport& report, bool cancelled) {
    Json files = Json::array();
    for (const SortedFile& f : report.files) {
        Json row = Json::object();
        row["index"] = files.size();
        row["rel"] = f.rel;
        row["new_name"] = f.new_name;
        row["size_human"] = human_size(f.size);
        add_kind(row, f.ext, f.label, f.category);
        files.push_back(std::move(row));
    }
    Json payload = Json::object();
    payload["files"] = std::move(files);
    payload["unknown"] = report.unknown;
    payload["errors"] = report.errors;
    payload["cancelled"] = cancelled;
    return payload;
}

// Names go to volumes 0 and 1 in turn and volume 2 gets none, so the running index must cross
// volumes and an empty volume still gives its texts.
TEST(PayloadText, UndeleteRowsVolumesAndWarningsWithHostileNames) {
    const auto& names = hostile_names();
    std::vector<VolumeScan> volumes{
        {"CLEF \"usb\"\\\x01\xff", {}, {"avert. \"a\"\n\xc3", "\xf0\x9f\x98\x80"}, 0, 31890000000ull, FsKind::FAT32},
        {"", {}, {}, 0, 1 << 20, FsKind::NTFS},
        {"vide", {}, {}, 0, 512, FsKind::exFAT},
    };
    for (std::size_t i = 0; i < names.size(); ++i) {
        DeletedFile f;
        f.name = names[i];
        // dir joins each name with the one at the mirror position, so both ends of the list meet
        // in one string.
        f.dir = names[names.size() - 1 - i] + "/" + names[i];
        f.size = i * 1000003;
        // Every third file has a time and the others give null; health and origin cycle through
        // values 0 to 2 by cast.
        if (i % 3 == 0) f.modified = "2024-05-01 10:0" + std::to_string(i % 10);
        f.health = static_cast<Health>(i % 3);
        f.origin = static_cast<Origin>(i % 3);
        volumes[i % 2].files.push_back(std::move(f));
    }
    EXPECT_EQ(undelete_done_payload(volumes), to_compact(undelete_form(volumes)));
    // With no volumes every list is empty and cancelled is false.
    EXPECT_EQ(undelete_done_payload({}), R"({"files":[],"volumes":[],"volume_texts":[],"warnings":[],"cancelled":false})");
}

TEST(PayloadText, ScanAndSortRowsWithHostileNames) {
    const auto& names = hostile_names();
    std::vector<Hit> hits;
    SortReport report{{}, 7, 2};
    for (std::size_t i = 0; i < names.size(); ++i) {
        const auto category = static_cast<Category>(i % kCategoryCount);
        // Each hit and sorted row takes names from different positions in the list, so each field
        // meets each hostile name.
        hits.push_back({"key", names[i], names[names.size() - 1 - i], i * 4095, UINT64_MAX / (i + 1),
                        static_cast<SizeSource>(i % 3), category});
        report.files.push_back({"/src/" + names[i], names[i], names[(i + 3) % names.size()], names[(i + 5) % names.size()],
                                names[i] + ".x", i << 20, category});
    }
    // Both cancelled values are checked, since the flag is the last field of each payload.
    for (const bool cancelled : {false, true})
        EXPECT_EQ(scan_done_payload(hits, cancelled), to_compact(scan_form(hits, cancelled)));
    for (const bool cancelled : {false, true})
        EXPECT_EQ(sort_done_payload(report, cancelled), to_compact(sort_form(report, cancelled)));
}

// Backup rows are checked against fixed JSON: as these rows show, the name is the path's last
// part, dir is the domain joined with the rest, and bytes that aren't valid UTF-8 become U+FFFD.
TEST(PayloadText, BackupRowsWithHostileNames) {
    BackupScan scan;
    scan.files = {{"Dom\"ain\\", "a\x01/b\xff/c\"\xc3.ZZQ", "id", 5, false},
                  {"\xf0\x9f\x98\x80", "", "id", 0, true},
                  {"HomeDomain", "<b>x\n", "id", 1, false}};
    scan.device_name = "iPhone \"de\" \\ \x7f\xed\xa0\x80";
    Json files = Json::array();
    files.push_back(Json::parse(R"({"index":0,"name":"c\"\ufffd.ZZQ","dir":"Dom\"ain\\/a\u0001/b\ufffd","size":5,)"
                                R"("size_human":"5 o","is_dir":false,"ext":"zzq","label":"ZZQ",)"
                                R"("category":"autre","category_label":"Autres"})"));
    // An empty path names the entry by its domain, with an empty dir; a folder has no ext and its
    // own label and category.
    files.push_back(Json::parse(R"({"index":1,"name":"\ud83d\ude00","dir":"","size":0,"size_human":"0 o",)"
                                R"("is_dir":true,"ext":"","label":"Dossier","category":"dossier","category_label":"Dossier"})"));
    // A path with no dot gives its whole name, lowercased, as ext and, uppercased, as label.
    files.push_back(Json::parse(R"({"index":2,"name":"<b>x\n","dir":"HomeDomain","size":1,"size_human":"1 o",)"
                                R"("is_dir":false,"ext":"<b>x\n","label":"<B>X\n","category":"autre","category_label":"Autres"})"));
    Json expected = Json::object();
    expected["files"] = files;
    expected["encrypted"] = false;
    // The device name is compared through the library's own writing of the same bytes, not a fixed
    // text.
    expected["device_name"] = *scan.device_name;
    const std::string text = backup_done_payload(scan);
    EXPECT_EQ(text, to_compact(expected));
    // The empty form: no rows, encrypted true, and a device name that is absent written as null.
    scan.files.clear();
    scan.device_name.reset();
    scan.encrypted = true;
    EXPECT_EQ(backup_done_payload(scan), R"({"files":[],"encrypted":true,"device_name":null})");
}

}  // namespace
}  // namespace mlr::app::ops
