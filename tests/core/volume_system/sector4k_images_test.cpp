// Disks of 4096-byte logical sectors made by sgdisk, sfdisk, mkfs.vfat,
// mkfs.exfat and mkntfs on loop devices (scripts/make-fs-fixtures-4k), and
// one of 512-byte sectors laid out alike: their partitions, files and cluster
// states against what the maker recorded and what the Sleuth Kit saw with the
// disk's sectors; read from memory and from a real loop device, each through
// a medium that reports either sector size: an image file of a 4096-byte
// disk reports 512, a 512-byte table can lie on a device that reports 4096.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>

#include "core/fs/restore.hpp"
#include "core/fs/volumes.hpp"
#include "core/source.hpp"
#include "core/volume_system/partitions.hpp"
#include "support/bad_sector_device.hpp"
#include "support/fs_fixtures.hpp"
#include "support/mem_reader.hpp"
#include "support/temp_dir.hpp"

namespace mlr {
namespace {

using test::path_of;

struct DiskCase {
    const char* name;
    // What the medium says of its sectors, whatever the disk's own: the
    // partitions' boot sectors tell the unit of the table.
    std::uint32_t reported;
    std::vector<FsKind> volumes;
};

// Each image once: they are read by many cases.
const std::vector<std::uint8_t>& image_of(const std::string& name) {
    static std::map<std::string, std::vector<std::uint8_t>> loaded;
    auto it = loaded.find(name);
    if (it == loaded.end()) it = loaded.emplace(name, test::load_fs_image(name)).first;
    return it->second;
}

std::string key(std::uint64_t offset, const std::string& path) { return std::to_string(offset) + "\t" + path; }

std::map<std::string, const DeletedFile*> by_path(const std::vector<VolumeScan>& volumes) {
    std::map<std::string, const DeletedFile*> out;
    for (const VolumeScan& v : volumes)
        for (const DeletedFile& f : v.files) EXPECT_TRUE(out.emplace(key(v.offset, path_of(f)), &f).second) << path_of(f);
    return out;
}

std::string restored_sha(ReadAt& medium, const DeletedFile& f) {
    test::TempDir dest;
    auto restored = restore_file(medium, f, dest.path());
    if (!restored) return "restore failed: " + restored.error().message;
    std::ifstream in(*restored, std::ios::binary);
    return test::sha256_hex({std::istreambuf_iterator<char>(in), {}});
}

class Sector4kDisk : public ::testing::TestWithParam<DiskCase> {};

TEST_P(Sector4kDisk, PartitionsMatchMmls) {
    const DiskCase& c = GetParam();
    test::MemReader medium(image_of(c.name), c.reported);
    ASSERT_GT(medium.size(), 0u) << c.name;
    auto spans = list_partitions(medium);
    ASSERT_TRUE(spans);
    for (PartitionSpan& s : *spans) s.holds_nothing = false;  // mmls gives the ranges alone
    EXPECT_EQ(*spans, test::mmls_partitions(c.name));
}

// Every deleted file the maker made is listed with its size and health; the
// good ones come back byte for byte. The Sleuth Kit agrees: each deleted file
// fls lists is ours, icat's bytes are our restore's, and each file's health is
// what blkstat says of its clusters.
TEST_P(Sector4kDisk, FilesMatchTheManifestAndTheSleuthKit) {
    const DiskCase& c = GetParam();
    test::MemReader medium(image_of(c.name), c.reported);
    auto volumes = scan_volumes(medium);
    ASSERT_TRUE(volumes) << volumes.error().message;
    std::vector<FsKind> kinds;
    for (const VolumeScan& v : *volumes) {
        kinds.push_back(v.fs);
        EXPECT_TRUE(v.warnings.empty()) << v.warnings.front();
    }
    EXPECT_EQ(kinds, c.volumes);
    const auto ours = by_path(*volumes);

    const auto manifest = test::load_manifest(c.name);
    ASSERT_FALSE(manifest.empty());
    for (const auto& m : manifest) {
        SCOPED_TRACE(m.path);
        const auto it = ours.find(key(m.volume_offset, m.path));
        ASSERT_NE(it, ours.end()) << "not found";
        EXPECT_EQ(it->second->size, m.size);
        EXPECT_EQ(test::health_text(it->second->health), m.health);
        if (m.health == "good") {
            EXPECT_EQ(restored_sha(medium, *it->second), m.sha256);
        }
    }

    int compared = 0;
    for (const auto& cols : test::load_tsv(std::string(c.name) + ".icat.tsv")) {
        ASSERT_EQ(cols.size(), 4u);
        SCOPED_TRACE(cols[3]);
        const auto it = ours.find(key(std::stoull(cols[0]), cols[3]));
        ASSERT_NE(it, ours.end()) << "fls lists it";
        ++compared;
        if (it->second->health == Health::Good) {
            EXPECT_EQ(restored_sha(medium, *it->second), cols[2]);
        }
    }
    for (const auto& cols : test::load_tsv(std::string(c.name) + ".health.tsv")) {
        ASSERT_EQ(cols.size(), 4u);
        const auto it = ours.find(key(std::stoull(cols[0]), cols[2]));
        ASSERT_NE(it, ours.end()) << cols[2];
        EXPECT_EQ(test::health_text(it->second->health), cols[3]) << cols[2];
    }
    EXPECT_GT(compared, 0);
}

// What a disk of 4096-byte sectors shows does not depend on how it is read:
// through a device that reports them or, for a GPT disk, as an image file.
TEST_P(Sector4kDisk, TheSameThroughARealLoopDevice) {
    const DiskCase& c = GetParam();
    const auto& bytes = image_of(c.name);
    test::MemReader medium(bytes, c.reported);
    auto want = scan_volumes(medium);
    ASSERT_TRUE(want);

    test::TempDir dir;
    const auto image = dir.path() / "disk.img";
    std::ofstream(image, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
    test::LoopDevice loop(image, c.reported);
    if (loop.path().empty()) {
        // CI provides root and loop devices: there, their absence is a fault.
        const char* ci = std::getenv("CI");
        if (ci && std::strcmp(ci, "true") == 0) FAIL() << "no loop device: " << loop.why();
        GTEST_SKIP() << loop.why();
    }
    auto device = Source::open(loop.path());
    ASSERT_TRUE(device) << device.error().message;
    ASSERT_EQ(device->sector_size(), c.reported);
    auto got = scan_volumes(*device);
    ASSERT_TRUE(got) << got.error().message;
    ASSERT_EQ(got->size(), want->size());
    for (std::size_t i = 0; i < got->size(); ++i) {
        EXPECT_EQ((*got)[i].offset, (*want)[i].offset);
        EXPECT_EQ((*got)[i].size, (*want)[i].size);
        EXPECT_EQ((*got)[i].fs, (*want)[i].fs);
        EXPECT_EQ((*got)[i].files, (*want)[i].files);
    }
    for (const auto& m : test::load_manifest(c.name)) {
        if (m.health != "good") continue;
        const auto found = by_path(*got);
        const auto it = found.find(key(m.volume_offset, m.path));
        ASSERT_NE(it, found.end()) << m.path;
        EXPECT_EQ(restored_sha(*device, *it->second), m.sha256) << m.path;
    }
}

const std::vector<FsKind> kGpt = {FsKind::FAT16, FsKind::exFAT, FsKind::NTFS};
// Table order: the primary FAT, the extended partition's logical FAT and
// exFAT in its place, then the primary NTFS.
const std::vector<FsKind> kMbr = {FsKind::FAT16, FsKind::FAT16, FsKind::exFAT, FsKind::NTFS};

INSTANTIATE_TEST_SUITE_P(Fixtures, Sector4kDisk,
                         ::testing::Values(DiskCase{"sector4k/gpt4k", 512, kGpt}, DiskCase{"sector4k/gpt4k", 4096, kGpt},
                                           DiskCase{"sector4k/mbr4k", 512, kMbr}, DiskCase{"sector4k/mbr4k", 4096, kMbr},
                                           DiskCase{"sector4k/mbr512", 512, kMbr},
                                           DiskCase{"sector4k/mbr512", 4096, kMbr}),
                         [](const auto& info) {
                             return std::string(info.param.name).substr(9) + "_as_" + std::to_string(info.param.reported);
                         });

// What a disk shows does not depend on what the medium reports of its sectors.
TEST(Sector4kDisk, EveryDiskReadsTheSameWhateverTheMediumReports) {
    for (const char* name : {"sector4k/gpt4k", "sector4k/mbr4k", "sector4k/mbr512"}) {
        SCOPED_TRACE(name);
        test::MemReader as_image(image_of(name), 512), as_device(image_of(name), 4096);
        auto a = scan_volumes(as_image), b = scan_volumes(as_device);
        ASSERT_TRUE(a && b);
        ASSERT_EQ(a->size(), b->size());
        for (std::size_t i = 0; i < a->size(); ++i) {
            EXPECT_EQ((*a)[i].offset, (*b)[i].offset);
            EXPECT_EQ((*a)[i].files, (*b)[i].files);
        }
    }
}

}  // namespace
}  // namespace mlr
