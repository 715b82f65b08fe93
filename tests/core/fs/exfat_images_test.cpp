// The exFAT scanner over real volumes made by mkfs.exfat and written through
// the exFAT FUSE driver, against what the fixture maker recorded and what the
// Sleuth Kit saw; then over bit-flipped copies of them.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <fstream>
#include <iterator>

#include "core/fs/bytes.hpp"
#include "core/fs/exfat.hpp"
#include "core/fs/restore.hpp"
#include "core/fs/volumes.hpp"
#include "support/fs_fixtures.hpp"
#include "support/long_test.hpp"
#include "support/mem_reader.hpp"
#include "support/temp_dir.hpp"

namespace mlr {
namespace {

using test::MemReader;

std::vector<std::vector<std::string>> fixture_tsv(const std::string& file) { return test::load_tsv("exfat/" + file); }

// What the preview reads of a found file, all of it.
std::string read_sha(ReadAt& medium, const DeletedFile& f) {
    auto bytes = read_file_data(medium, f, UINT64_MAX);
    EXPECT_TRUE(bytes);
    return bytes ? test::sha256_hex(*bytes) : std::string();
}

struct ExfatImageCase {
    const char* name;
    std::uint64_t volume_offset;
};

const ExfatImageCase kImages[] = {
    {"plain", 0},             // 512-byte sectors, 4 KiB clusters
    {"fragmented", 0},        // a full volume, every other file deleted, a live folder chained through it
    {"sector4k", 0},          // 4096-byte sectors
    {"fragment4k", 0},        // as fragmented, on 4096-byte sectors
    {"partitioned", 1 << 20}, // MBR disk, the volume at 1 MiB, 8 KiB clusters
};

using test::path_of;

using test::health_text;

struct Scanned {
    std::vector<std::uint8_t> image;
    VolumeScan volume;
};

Scanned scan_image(const ExfatImageCase& c) {
    Scanned s{test::load_fs_image(std::string("exfat/") + c.name), {}};
    EXPECT_GT(s.image.size(), c.volume_offset) << "fixture " << c.name;
    if (s.image.size() <= c.volume_offset) return s;
    MemReader medium(s.image);
    auto r = exfat_scan(medium, c.volume_offset, s.image.size() - c.volume_offset);
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    if (r) s.volume = std::move(*r);
    return s;
}

class ExfatImage : public ::testing::TestWithParam<ExfatImageCase> {};

// Every deleted file that the maker recorded is listed once, in its folder,
// with its size and health (entry sets that run across the end of a directory
// cluster included); the files whose bytes are still theirs come back byte for
// byte, through the preview read and the restore. Nothing else is listed.
TEST_P(ExfatImage, ListsEveryRecordedFile) {
    const ExfatImageCase& c = GetParam();
    Scanned s = scan_image(c);
    const VolumeScan& v = s.volume;
    EXPECT_EQ(v.fs, FsKind::exFAT);
    EXPECT_EQ(v.offset, c.volume_offset);
    EXPECT_TRUE(v.warnings.empty());
    std::map<std::string, const DeletedFile*> found;
    for (const DeletedFile& f : v.files) {
        EXPECT_TRUE(found.emplace(path_of(f), &f).second) << "listed twice: " << path_of(f);
        EXPECT_TRUE(f.modified.has_value()) << path_of(f);
        EXPECT_EQ(location_byte_count(f.data), f.size) << path_of(f);
    }
    const auto manifest = fixture_tsv(std::string(c.name) + ".manifest.tsv");
    ASSERT_FALSE(manifest.empty());
    EXPECT_EQ(found.size(), manifest.size());
    MemReader medium(s.image);
    test::TempDir dest;
    for (const auto& m : manifest) {
        ASSERT_EQ(m.size(), 7u);
        SCOPED_TRACE(m[1]);
        EXPECT_EQ(std::stoull(m[0]), c.volume_offset);
        const auto it = found.find(m[1]);
        ASSERT_NE(it, found.end()) << "not found";
        const DeletedFile& f = *it->second;
        EXPECT_EQ(f.size, std::stoull(m[2]));
        EXPECT_EQ(health_text(f.health), m[4]);
        if (m[5] == "data") {
            EXPECT_EQ(read_sha(medium, f), m[3]);
            auto restored = restore_file(medium, f, dest.path());
            ASSERT_TRUE(restored) << restored.error().message;
            std::ifstream in(*restored, std::ios::binary);
            EXPECT_EQ(test::sha256_hex({std::istreambuf_iterator<char>(in), {}}), m[3]);
        }
    }
}

// The Sleuth Kit lists the same deleted files, and reads the same bytes for
// every file whose clusters are free, those whose chain the driver cleared
// included. Intended difference: files of length 0 have nothing to recover
// and are not listed.
TEST_P(ExfatImage, AgreesWithTheSleuthKit) {
    const ExfatImageCase& c = GetParam();
    Scanned s = scan_image(c);
    std::map<std::string, const DeletedFile*> ours;
    for (const DeletedFile& f : s.volume.files) ours.emplace(path_of(f), &f);

    std::set<std::string> tsk_files;
    for (const auto& row : fixture_tsv(std::string(c.name) + ".fls.txt")) {
        ASSERT_EQ(row.size(), 2u);
        if (row[0].rfind("r/r * ", 0) == 0) tsk_files.insert(row[1]);
    }
    std::map<std::string, std::pair<std::uint64_t, std::string>> icat;
    for (const auto& row : fixture_tsv(std::string(c.name) + ".icat.tsv")) {
        ASSERT_EQ(row.size(), 3u);
        icat[row[0]] = {std::stoull(row[1]), row[2]};
    }
    ASSERT_FALSE(tsk_files.empty());
    for (const auto& [path, f] : ours) EXPECT_TRUE(tsk_files.count(path)) << "not seen by fls: " << path;
    MemReader medium(s.image);
    std::size_t compared = 0;
    for (const std::string& path : tsk_files) {
        SCOPED_TRACE(path);
        const auto it = ours.find(path);
        if (it == ours.end()) {
            EXPECT_EQ(icat[path].first, 0u) << "fls sees a deleted file that we miss";
            continue;
        }
        if (it->second->health != Health::Good) continue;
        EXPECT_EQ(read_sha(medium, *it->second), icat[path].second);
        ++compared;
    }
    EXPECT_GT(compared, 5u);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ExfatImage, ::testing::ValuesIn(kImages),
                         [](const auto& info) { return std::string(info.param.name); });

// Volume discovery hands the exFAT ranges to this scanner: the whole medium,
// or the partition of an MBR disk, found at its offset.
TEST(ExfatImages, FoundByVolumeDiscovery) {
    for (const ExfatImageCase& c : {kImages[0], kImages[3]}) {
        SCOPED_TRACE(c.name);
        MemReader medium(test::load_fs_image(std::string("exfat/") + c.name));
        auto volumes = scan_volumes(medium);
        ASSERT_TRUE(volumes) << volumes.error().message;
        ASSERT_EQ(volumes->size(), 1u);
        const VolumeScan& v = (*volumes)[0];
        EXPECT_EQ(v.fs, FsKind::exFAT);
        EXPECT_EQ(v.offset, c.volume_offset);
        EXPECT_TRUE(v.warnings.empty());
        EXPECT_EQ(v.files.size(), fixture_tsv(std::string(c.name) + ".manifest.tsv").size());
    }
}

// The FUSE driver clears a deleted file's FAT chain. This file was written
// through the holes of a full volume: taken from its first cluster on over
// the clusters the bitmap shows free, it comes back whole, one fragment per
// hole, as icat reads it. The one-cluster files whose holes it took lost
// their bytes to it, but nothing on the volume tells which of the deleted
// files wrote last: it and they are uncertain.
TEST(ExfatImages, ChainClearedByTheDriver) {
    Scanned s = scan_image(kImages[1]);
    const DeletedFile* frag = nullptr;
    for (const auto& f : s.volume.files)
        if (f.name == "fragmente.txt") frag = &f;
    ASSERT_NE(frag, nullptr);
    const auto* runs = std::get_if<Runs>(&frag->data);
    ASSERT_NE(runs, nullptr);
    EXPECT_EQ(runs->total, frag->size);
    EXPECT_EQ(runs->extents.size(), 125u);
    EXPECT_EQ(frag->health, Health::Unknown);
    std::string icat_sha;
    for (const auto& row : fixture_tsv("fragmented.icat.tsv"))
        if (row.at(0) == "fragmente.txt") icat_sha = row.at(2);
    MemReader medium(s.image);
    EXPECT_EQ(read_sha(medium, *frag), icat_sha);
}

// A copy of a 2024 file deleted, then a copy of a 2023 file written over its
// clusters and deleted: the dates are the files', not the writing's, so the
// older date wrote last. Neither is good; the second still restores whole.
TEST(ExfatImages, CopiesThatKeepTheirDatesAreUncertain) {
    Scanned s = scan_image({"copies", 0});
    std::map<std::string, const DeletedFile*> found;
    for (const DeletedFile& f : s.volume.files) found[f.name] = &f;
    ASSERT_TRUE(found.contains("ancien.txt") && found.contains("copie-recente-2023.txt"));
    EXPECT_EQ(found["ancien.txt"]->modified, "2024-05-01 10:00");
    EXPECT_EQ(found["copie-recente-2023.txt"]->modified, "2023-05-01 10:00");
    const auto manifest = fixture_tsv("copies.manifest.tsv");
    ASSERT_EQ(found.size(), manifest.size());
    MemReader medium(s.image);
    for (const auto& m : manifest) {
        SCOPED_TRACE(m.at(1));
        ASSERT_TRUE(found.contains(m.at(1)));
        EXPECT_EQ(health_text(found[m.at(1)]->health), m.at(4));
        if (m.at(5) == "data") {
            EXPECT_EQ(read_sha(medium, *found[m.at(1)]), m.at(3));
        }
    }
}

// Damaged copies: random bytes written over the boot sector, the FAT and the
// first directory clusters. The scan may fail or find less, but never crashes,
// and every location it gives covers exactly the recorded size.
TEST_P(ExfatImage, BitFlippedCopies) {
    std::mt19937_64 rng(20261214);
    const ExfatImageCase& c = GetParam();
    std::vector<std::uint8_t> image = test::load_fs_image(std::string("exfat/") + c.name);
    ASSERT_GT(image.size(), c.volume_offset + 512);
    const std::uint8_t* boot = &image[c.volume_offset];
    const unsigned shift = boot[108];
    const std::uint64_t fat = c.volume_offset + (std::uint64_t{le32(boot + 80)} << shift);
    const std::uint64_t fat_len = std::uint64_t{le32(boot + 84)} << shift;
    const std::uint64_t heap = c.volume_offset + (std::uint64_t{le32(boot + 88)} << shift);
    struct Area {
        std::uint64_t from, len;
    };
    const Area areas[] = {{c.volume_offset, 512}, {fat, std::min<std::uint64_t>(fat_len, 8192)}, {heap, 131072}};
    for (int round = 0, rounds = test::cases_for_build(300, 100); round < rounds; ++round) {
        std::vector<std::pair<std::uint64_t, std::uint8_t>> saved;
        const int flips = 1 + static_cast<int>(rng() % 8);
        test::announce_case(std::string(c.name) + " round " + std::to_string(round) + ", " + std::to_string(flips) +
                            " bytes changed");
        for (int k = 0; k < flips; ++k) {
            const Area& a = areas[rng() % 3];
            const std::uint64_t at = std::min<std::uint64_t>(a.from + rng() % a.len, image.size() - 1);
            saved.emplace_back(at, image[at]);
            image[at] = (rng() % 2) ? static_cast<std::uint8_t>(rng()) : image[at] ^ (1u << (rng() % 8));
        }
        MemReader medium(image);
        auto r = exfat_scan(medium, c.volume_offset, image.size() - c.volume_offset);
        if (r) {
            for (const auto& f : r->files) {
                EXPECT_EQ(location_byte_count(f.data), f.size);
                EXPECT_FALSE(f.name.empty());
                EXPECT_TRUE(read_file_data(medium, f, 1 << 16));
            }
        }
        for (auto it = saved.rbegin(); it != saved.rend(); ++it) image[it->first] = it->second;
    }
}

}  // namespace
}  // namespace mlr
