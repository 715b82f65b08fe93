// The scanners over real images made by mkfs.fat, mtools, sfdisk and sgdisk,
// against what the fixture maker recorded and what the Sleuth Kit saw.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "core/volume_system/partitions.hpp"
#include "core/fs/restore.hpp"
#include "core/fs/volumes.hpp"
#include "support/fs_fixtures.hpp"
#include "support/mem_reader.hpp"
#include "support/temp_dir.hpp"

namespace mlr {
namespace {

struct ExpectedVolume {
    FsKind fs;
    const char* label;
    const char* warning_start;  // "" when the volume has no warning
};

struct FatImageCase {
    const char* name;
    std::vector<ExpectedVolume> volumes;
};

std::string key(std::uint64_t offset, const std::string& path) { return std::to_string(offset) + "\t" + path; }

using test::path_of;

using test::health_text;

std::vector<std::uint8_t> read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class FatImage : public ::testing::TestWithParam<FatImageCase> {};

// Every deleted file that the maker recorded is listed once, with its size and
// health, in its folder; Good files come back byte for byte, through both the
// preview read and the restore. Nothing else is listed.
TEST_P(FatImage, ListsAndRestoresEveryRecordedFile) {
    const FatImageCase& c = GetParam();
    test::MemReader medium(test::load_fs_image(c.name));
    ASSERT_GT(medium.size(), 0u) << "fixture " << c.name;
    auto volumes = scan_volumes(medium);
    ASSERT_TRUE(volumes) << volumes.error().message;
    ASSERT_EQ(volumes->size(), c.volumes.size());
    std::map<std::string, const DeletedFile*> found;
    for (std::size_t i = 0; i < volumes->size(); ++i) {
        const VolumeScan& v = (*volumes)[i];
        EXPECT_EQ(v.fs, c.volumes[i].fs) << i;
        EXPECT_EQ(v.label, c.volumes[i].label) << i;
        if (*c.volumes[i].warning_start) {
            ASSERT_EQ(v.warnings.size(), 1u);
            EXPECT_EQ(v.warnings[0].rfind(c.volumes[i].warning_start, 0), 0u) << v.warnings[0];
        } else {
            EXPECT_TRUE(v.warnings.empty());
        }
        for (const DeletedFile& f : v.files) {
            EXPECT_TRUE(found.emplace(key(v.offset, path_of(f)), &f).second) << "listed twice: " << path_of(f);
            EXPECT_EQ(f.origin, Origin::Deleted);
        }
    }
    const auto manifest = test::load_manifest(c.name);
    ASSERT_FALSE(manifest.empty());
    const auto missed = std::count_if(manifest.begin(), manifest.end(), [](const auto& m) { return m.health == "missed"; });
    EXPECT_EQ(found.size(), manifest.size() - static_cast<std::size_t>(missed));
    test::TempDir dest;
    for (const auto& m : manifest) {
        SCOPED_TRACE(m.path);
        const auto it = found.find(key(m.volume_offset, m.path));
        if (m.health == "missed") {
            EXPECT_EQ(it, found.end()) << "listed although out of reach";
            continue;
        }
        ASSERT_NE(it, found.end()) << "not found";
        const DeletedFile& f = *it->second;
        EXPECT_EQ(f.size, m.size);
        EXPECT_EQ(health_text(f.health), m.health);
        EXPECT_TRUE(f.modified.has_value());
        if (m.health != "good") continue;
        auto bytes = read_file_data(medium, f, UINT64_MAX);
        ASSERT_TRUE(bytes);
        EXPECT_EQ(test::sha256_hex(*bytes), m.sha256);
        auto restored = restore_file(medium, f, dest.path() / std::to_string(m.volume_offset));
        ASSERT_TRUE(restored) << restored.error().message;
        EXPECT_EQ(test::sha256_hex(read_file(*restored)), m.sha256);
    }
}

const std::vector<ExpectedVolume> kFat12Disk = {{FsKind::FAT12, "DISQUETTE", ""}};

INSTANTIATE_TEST_SUITE_P(
    Fixtures, FatImage,
    ::testing::Values(
        FatImageCase{"fat12", {{FsKind::FAT12, "DISQUETTE", ""}}},
        FatImageCase{"fat16", {{FsKind::FAT16, "SECTEURS4K", ""}}},
        FatImageCase{"fat32", {{FsKind::FAT32, "CLE USB", ""}}},
        FatImageCase{"shared", {{FsKind::FAT16, "PARTAGE", ""}}},
        FatImageCase{"mbr", {{FsKind::FAT12, "DISQUETTE", ""}, {FsKind::FAT12, "DISQUETTE", ""}, {FsKind::FAT12, "DISQUETTE", ""}}},
        // The Microsoft reserved partition between holds nothing by design: passed over without a word.
        FatImageCase{"gpt", {{FsKind::FAT12, "DISQUETTE", ""}, {FsKind::FAT16, "SECTEURS4K", ""}}},
        FatImageCase{"hybrid", {{FsKind::FAT12, "DISQUETTE", ""}, {FsKind::FAT12, "DISQUETTE", ""}}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- The Sleuth Kit as oracle ---

using test::mmls_partitions;

// How the Sleuth Kit shows a short name: the entry's lower-case flags applied,
// characters it cannot print as "^".
std::string as_sleuthkit_shows(std::string name) {
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto u = static_cast<unsigned char>(name[i]);
        if (u == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) < 0xA0) {
            out += '^';  // U+0080..U+009F
            ++i;
        } else {
            out += static_cast<char>(u < 0x80 ? std::tolower(u) : u);
        }
    }
    return out;
}

class FatOracle : public ::testing::TestWithParam<const char*> {};

TEST_P(FatOracle, PartitionsMatchMmls) {
    const std::string name = GetParam();
    test::MemReader medium(test::load_fs_image(name));
    auto spans = list_partitions(medium);
    ASSERT_TRUE(spans);
    auto expected = mmls_partitions(name);
    if (expected.empty()) expected = {{0, medium.size()}};  // a bare volume: no table for mmls to show
    for (PartitionSpan& s : *spans) s.holds_nothing = false;  // mmls gives the ranges alone
    EXPECT_EQ(*spans, expected);
}

// Every deleted regular file that fls lists is ours too, under the same path,
// and icat gives the same bytes as our restore for every file we call Good.
// Intended differences:
//  - zero-size files are not listed (they hold nothing to restore);
//  - short names are shown without the entry's lower-case flags and with every
//    byte as its ISO-8859-1 character, so the comparison folds case and maps
//    what fls cannot print to "^";
//  - files of a deleted folder are listed in that folder, where fls lists them
//    among its orphan files ("-/r" lines), so orphans are not compared by path;
//  - folders deeper than 24 levels are not read, as a bound against hostile volumes.
TEST_P(FatOracle, DeletedFilesMatchFls) {
    const std::string name = GetParam();
    test::MemReader medium(test::load_fs_image(name));
    auto volumes = scan_volumes(medium);
    ASSERT_TRUE(volumes);
    std::map<std::string, const DeletedFile*> ours;
    for (const VolumeScan& v : *volumes)
        for (const DeletedFile& f : v.files) ours[key(v.offset, as_sleuthkit_shows(path_of(f)))] = &f;

    std::map<std::string, std::string> icat;  // offset + path → sha256
    for (const auto& cols : test::load_tsv(name + ".icat.tsv"))
        if (cols.size() == 4) icat[key(std::stoull(cols[0]), as_sleuthkit_shows(cols[3]))] = cols[2];
    const std::string empty_sha = test::sha256_hex({});

    int compared = 0;
    for (const auto& cols : test::load_tsv(name + ".fls.txt")) {
        ASSERT_EQ(cols.size(), 3u);
        if (cols[1].rfind("r/r * ", 0) != 0) continue;  // folders, orphans
        const std::string k = key(std::stoull(cols[0]), as_sleuthkit_shows(cols[2]));
        if (icat[k] == empty_sha) continue;  // zero-size
        if (std::count(cols[2].begin(), cols[2].end(), '/') > 24) continue;  // past the depth bound
        const auto it = ours.find(k);
        ASSERT_NE(it, ours.end()) << "fls lists " << cols[2];
        ++compared;
        if (it->second->health != Health::Good) continue;
        test::TempDir dest;
        auto restored = restore_file(medium, *it->second, dest.path());
        ASSERT_TRUE(restored);
        EXPECT_EQ(test::sha256_hex(read_file(*restored)), icat[k]) << cols[2];
    }
    EXPECT_GT(compared, 0);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FatOracle, ::testing::Values("fat12", "fat16", "fat32", "shared", "mbr", "gpt", "hybrid"));

}  // namespace
}  // namespace mlr
