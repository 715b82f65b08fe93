/*
 * Tests the recycle-bin and path helpers. parse_recycle_info decodes version 1 and 2 deletion
 * records, and split_original_path splits the original path they hold. ntfs_build_path walks a
 * DirTable of parent links, and ntfs_recycle_bin_records marks bin folders. ntfs_recycled_origin
 * maps a recycled entry back to its original folder, and ntfs_read_small_data reads a record's
 * data under a size cap. The helpers at the top build the record bytes by hand. chain_table
 * supplies one shared folder table whose odd entries (missing parent, self parent, bin-named
 * roots) several tests reuse.
 */
#include <gtest/gtest.h>

#include "core/fs/ntfs_paths.hpp"
#include "ntfs_builder.hpp"
#include "support/mem_reader.hpp"

namespace mlr {
namespace {

// Lays out a 24-byte header: the version as 8 bytes at offset 0, zeros at 8..15 and the deletion
// FILETIME at 16. The version-specific tail is then appended as given.
std::vector<std::uint8_t> info(std::uint64_t version, std::uint64_t deleted, const std::vector<std::uint8_t>& tail) {
    std::vector<std::uint8_t> b(24, 0);
    test::put64(b, 0, version);
    test::put64(b, 16, deleted);
    for (std::uint8_t x : tail) b.push_back(x);  // (insert trips a false bounds warning of g++ 12)
    return b;
}
// A version 2 tail is a 4-byte count of UTF-16 units followed by the path. The count is set apart
// from the path, so cases can make it shorter, longer or zero.
std::vector<std::uint8_t> v2_tail(std::uint32_t units, const std::u16string& path) {
    std::vector<std::uint8_t> t(4, 0);
    test::put32(t, 0, units);
    auto p = test::utf16le(path);
    t.insert(t.end(), p.begin(), p.end());
    return t;
}

TEST(NtfsRecycleInfo, Versions) {
    // Every case built with this value expects the same formatted minute as deleted_at; cases
    // built with 0 expect no time.
    const std::uint64_t when = test::filetime(1'700'000'000);
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::optional<RecycleInfo> want;
    };
    std::vector<std::uint8_t> v1 = info(1, when, test::utf16le(u"C:\\a\\b.txt"));
    // Version 1 keeps its path in a zero-padded 520-byte field, so the parser must stop at the
    // first zero unit.
    v1.resize(24 + 520, 0);
    std::vector<std::uint8_t> v1_short = info(1, 0, test::utf16le(u"C:\\abc"));
    // At 30 bytes only 6 follow the header, 3 units "C", ":", "\\". A cut-off version 1 field
    // still yields "C:\\" rather than failing.
    v1_short.resize(30);
    // Version 2 reads at most its stated count and also stops at an embedded zero unit. Trimming
    // includes U+3000. Failures: a count of 0, a count of 40,000 over a four-unit path, a tail too
    // short for the count, version 3, and a path empty or blank after trimming.
    const Case cases[] = {
        {"version 1", v1, RecycleInfo{"C:\\a\\b.txt", "2023-11-14 22:13"}},
        {"version 1 of 30 bytes: 3 units", v1_short, RecycleInfo{"C:\\", std::nullopt}},
        {"version 2", info(2, when, v2_tail(12, u"D:\\Projets\\A")), RecycleInfo{"D:\\Projets\\A", "2023-11-14 22:13"}},
        {"version 2 stops at its length", info(2, 0, v2_tail(2, u"D:\\x")), RecycleInfo{"D:", std::nullopt}},
        {"version 2 stops at a 0 unit", info(2, 0, v2_tail(9, std::u16string(u"E:\\y\0zz", 7))), RecycleInfo{"E:\\y", std::nullopt}},
        {"white space trimmed", info(2, 0, v2_tail(9, u"  F:\\z\u3000 ")), RecycleInfo{"F:\\z", std::nullopt}},
        {"version 2 with length 0", info(2, when, v2_tail(0, u"C:\\x")), std::nullopt},
        {"version 2 with length 40,000", info(2, when, v2_tail(40'000, u"C:\\x")), std::nullopt},
        {"version 2 without its length", info(2, when, {1, 0}), std::nullopt},
        {"version 3", info(3, when, v2_tail(4, u"C:\\x")), std::nullopt},
        {"empty path", info(1, when, {}), std::nullopt},
        {"blank path", info(1, when, test::utf16le(u"   ")), std::nullopt},
        {"too short", std::vector<std::uint8_t>(23, 0), std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_recycle_info(c.bytes), c.want) << c.what;
}

TEST(NtfsRecycleInfo, SplitOriginalPath) {
    using P = std::pair<std::string, std::string>;
    // Backslashes become slashes in the folder part. Trailing separators are dropped before the
    // split at the last one. A bare name has an empty folder, and a path of only separators gives
    // two empty strings.
    EXPECT_EQ(split_original_path("C:\\Users\\Anna\\report.docx"), (P{"C:/Users/Anna", "report.docx"}));
    EXPECT_EQ(split_original_path("C:\\Projets\\Alpha\\\\"), (P{"C:/Projets", "Alpha"})) << "trailing separators go";
    EXPECT_EQ(split_original_path("report.docx"), (P{"", "report.docx"}));
    EXPECT_EQ(split_original_path("\\\\"), (P{"", ""}));
}

// Maps a folder record number to {parent, name}. Record 5 is never a key, and chains that reach it
// stop there without adding a prefix.
DirTable chain_table() {
    DirTable t;
    t[16] = {5, "Users"};
    t[17] = {16, "Anna"};
    t[18] = {99, "Lost"};  // 99 is not a folder
    t[19] = {19, "Self"};  // its own parent
    t[30] = {5, "$Recycle.Bin"};
    t[31] = {30, "S-1-5"};
    t[32] = {5, "recycler"};
    t[33] = {32, "sub"};
    t[34] = {5, "RECYCLED.old"};
    return t;
}

TEST(NtfsPaths, BuildPath) {
    const DirTable t = chain_table();
    // A missing parent, or an unknown record, becomes the placeholder folder. A self-parent ends
    // the walk after its own name instead of looping.
    EXPECT_EQ(ntfs_build_path(t, 5), "");
    EXPECT_EQ(ntfs_build_path(t, 17), "Users/Anna");
    EXPECT_EQ(ntfs_build_path(t, 18), "(dossier supprimé)/Lost");
    EXPECT_EQ(ntfs_build_path(t, 77), "(dossier supprimé)");
    EXPECT_EQ(ntfs_build_path(t, 19), "Self");

    DirTable deep;
    // Folders 100..199 are chained under the root. Only the deepest 64 names, 136..199, are kept,
    // joined by 63 slashes, so an overlong chain is cut from the top with no marker.
    for (std::uint64_t n = 100; n < 200; ++n) deep[n] = {n == 100 ? 5 : n - 1, "d" + std::to_string(n)};
    const std::string path = ntfs_build_path(deep, 199);
    EXPECT_EQ(path.substr(0, 5), "d136/") << "a chain of more than 64 loses its top folders";
    EXPECT_EQ(std::count(path.begin(), path.end(), '/'), 63);
}

TEST(NtfsPaths, RecycleBinFolders) {
    DirTable t = chain_table();
    // Chain of 70 folders below bin folder 30. 162 reaches 30 after 63 parent steps and counts;
    // 163 needs 64 and does not.
    for (std::uint64_t n = 100; n < 170; ++n) t[n] = {n == 100 ? 30 : n - 1, "d"};
    // A loop between two folders never answers.
    t[200] = {201, "a"};
    t[201] = {200, "b"};
    const RecycleDirs bins = ntfs_recycle_bin_records(t);
    // 31 and 33 count through their bin-named parents. 34, named RECYCLED.old, is not counted. The
    // 200/201 loop is not counted, and the call still returns.
    for (std::uint64_t n : {30u, 31u, 32u, 33u, 100u, 162u}) EXPECT_TRUE(bins.contains(n)) << n;
    for (std::uint64_t n : {16u, 17u, 18u, 19u, 34u, 163u, 169u, 200u, 201u}) EXPECT_FALSE(bins.contains(n)) << n;
}

TEST(NtfsPaths, RecycledOrigin) {
    DirTable t = chain_table();
    // The index key for 40 is its parent and its name without the leading "$R". docs and deeper
    // are folders inside that recycled folder.
    t[40] = {31, "$RX1Y2Z3"};
    t[41] = {40, "docs"};
    t[42] = {41, "deeper"};
    const RecycleDirs bins = ntfs_recycle_bin_records(t);
    RecycleIndex index;
    index[{31, "X1Y2Z3"}] = {"D:\\Projets\\Alpha", "2023-11-14 22:13"};
    index[{31, "ABC.jpg"}] = {"C:\\Users\\Anna\\cat.jpg", std::nullopt};
    struct Case {
        const char* what;
        std::uint64_t parent;
        std::string name, want_name, want_dir;
        std::optional<std::string> want_time;
    };
    // An indexed $R entry takes back its original name, folder and time. Anything below a recycled
    // folder gets the original folder plus its sub-path, and inherits the time. Unmatched entries
    // keep their own name and bin path.
    const Case cases[] = {
        {"its own $I", 31, "$RABC.jpg", "cat.jpg", "C:/Users/Anna", std::nullopt},
        {"inside a folder gone to the bin", 42, "notes.txt", "notes.txt", "D:/Projets/Alpha/docs/deeper", "2023-11-14 22:13"},
        {"directly in that folder", 40, "a.txt", "a.txt", "D:/Projets/Alpha", "2023-11-14 22:13"},
        {"no $I", 31, "$RZZZ.jpg", "$RZZZ.jpg", "$Recycle.Bin/S-1-5", std::nullopt},
        {"a user folder file", 31, "desktop.ini", "desktop.ini", "$Recycle.Bin/S-1-5", std::nullopt},
    };
    for (const Case& c : cases) {
        RecycledOrigin o = ntfs_recycled_origin(t, bins, index, c.parent, c.name);
        EXPECT_EQ(o.name, c.want_name) << c.what;
        EXPECT_EQ(o.dir, c.want_dir) << c.what;
        EXPECT_EQ(o.deleted_at, c.want_time) << c.what;
    }
}

TEST(NtfsPaths, SmallDataIsCappedAndSparseReadsAsZeros) {
    // The 0xEE fill shows which bytes come from disk. The sparse first run yields zeros for bytes
    // 0..1023, and byte 1024 already comes from cluster 10.
    std::vector<std::uint8_t> disk(200 * 1024, 0xEE);
    const NtfsGeometry g{0, 1024, 1024, 200};
    test::MemReader reader(disk);
    MftRecord rec;
    rec.runs = std::vector<DataRun>{{std::nullopt, 1}, {10, 100}};
    rec.data_size = 1'000'000;
    auto data = ntfs_read_small_data(reader, rec, g);
    ASSERT_TRUE(data);
    // A data_size of 1,000,000 is capped at 65,536 bytes, well inside the 101 clusters the runs
    // cover.
    ASSERT_EQ(data->size(), 65'536u);
    EXPECT_EQ((*data)[1023], 0);
    EXPECT_EQ((*data)[1024], 0xEE);

    rec.data_size = 1500;
    // Below the cap the result is exactly data_size long.
    EXPECT_EQ(ntfs_read_small_data(reader, rec, g)->size(), 1500u);
    reader.fail_positioning_from(0);
    EXPECT_FALSE(ntfs_read_small_data(reader, rec, g));
    rec.runs.reset();
    // A failed positioning, or no runs and no resident bytes, gives no value.
    EXPECT_FALSE(ntfs_read_small_data(reader, rec, g));
    rec.resident = std::vector<std::uint8_t>{1, 2};
    // The reader still fails here, so resident bytes are returned without any read.
    EXPECT_EQ(ntfs_read_small_data(reader, rec, g), rec.resident);
}

}  // namespace
}  // namespace mlr
