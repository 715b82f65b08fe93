// The deep scan on volumes that the real tools made and filled with the corpus
// straight after formatting (tests/fixtures/fs/carve, remade by
// scripts/make-fs-fixtures-carve): the file system's own structures (up-case
// table, allocation bitmap, FATs, $MFT, $LogFile, boot sectors, folders) lie
// just before and between the files, and none of them may pass for a file.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/carver/deep_scan.hpp"
#include "core/carver/recover.hpp"
#include "core/format_spec.hpp"
#include "support/corpus.hpp"
#include "support/fs_fixtures.hpp"
#include "support/mem_reader.hpp"
#include "support/temp_dir.hpp"

namespace mlr {
namespace {

// A corpus file as it lies on the volume, in one piece (with the sector ends
// of its NTFS file record when it lies in one): its digest is of those bytes.
struct Planted {
    std::uint64_t offset = 0, size = 0;
    std::string key, sha256, path;
};

std::vector<Planted> planted(const std::string& volume) {
    std::vector<Planted> out;
    for (const auto& cols : test::load_tsv("carve/" + volume + ".manifest.tsv"))
        if (cols.size() == 6) out.push_back({std::stoull(cols[0]), std::stoull(cols[2]), cols[1], cols[3], cols[4]});
    return out;
}

// Where foremost carves a file from the same image.
std::vector<std::uint64_t> foremost_offsets(const std::string& volume) {
    std::vector<std::uint64_t> out;
    for (const auto& cols : test::load_tsv("carve/" + volume + ".foremost.tsv"))
        if (cols.size() == 2) out.push_back(std::stoull(cols[0]));
    return out;
}

// The rows that can find this file at all: carvable, and the file no smaller
// than the row's least size (the corpus's tiny still images and its ISO are not).
bool findable(const Planted& p) {
    for (const FormatSpec& row : format_table())
        if (row.key == p.key) return row.carvable && p.size >= row.min_size;
    return false;
}

class FsVolumeCarve : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        files_ = planted(GetParam());
        ASSERT_GE(files_.size(), 50u) << "the manifest of " << GetParam() << " is missing";
        image_ = test::load_fs_image(std::string("carve/") + GetParam());
        ASSERT_FALSE(image_.empty());
    }

    std::vector<Hit> scan(bool skip_nested) {
        test::MemReader medium(image_);
        ScanOptions o;
        o.skip_nested = skip_nested;  // alignment 0: every byte may start a file
        auto scanned = deep_scan(medium, o);
        EXPECT_FALSE(scanned.stopped_by);
        return scanned.hits;
    }

    // The planted file that holds `offset`, if any.
    const Planted* holding(std::uint64_t offset) const {
        for (const Planted& p : files_)
            if (offset >= p.offset && offset - p.offset < p.size) return &p;
        return nullptr;
    }

    std::vector<Planted> files_;
    std::vector<std::uint8_t> image_;
};

// With nested files skipped, as the page scans by default: every file is
// found where it lies, and each file that its row sizes comes out whole,
// ending with it or with the zeros of its last cluster. (A file that its row
// cannot size runs to the next hit, which may lie inside it: an MPEG pack.)
TEST_P(FsVolumeCarve, FindsAndRecoversEveryFileAfterTheFileSystemsStructures) {
    const std::vector<Hit> hits = scan(true);
    std::vector<Hit> chosen;
    std::vector<const Planted*> expected;
    for (const Planted& p : files_) {
        if (!findable(p)) continue;
        auto it = std::find_if(hits.begin(), hits.end(), [&](const Hit& h) { return h.offset == p.offset; });
        if (it == hits.end() || it->key != p.key) {
            ADD_FAILURE() << p.path << " (" << p.key << ") not found at " << p.offset;
            continue;
        }
        chosen.push_back(*it);
        expected.push_back(&p);
    }
    ASSERT_FALSE(chosen.empty());

    test::TempDir out;
    test::MemReader medium(image_);
    auto rec = recover_hits(medium, chosen, out.path(), false, [](const ProgressUpdate&) { return true; });
    ASSERT_TRUE(rec.ok());
    ASSERT_EQ(rec->files.size(), chosen.size());
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        if (chosen[i].size_source == SizeSource::Capped) continue;
        const Planted& p = *expected[i];
        const auto bytes = test::read_bytes(rec->files[i].path);
        ASSERT_GE(bytes.size(), p.size) << p.path;
        EXPECT_EQ(test::sha256_hex({bytes.begin(), bytes.begin() + static_cast<long>(p.size)}), p.sha256) << p.path;
        EXPECT_TRUE(std::all_of(bytes.begin() + static_cast<long>(p.size), bytes.end(), [](std::uint8_t b) { return b == 0; }))
            << p.path << " sized " << bytes.size() << " over " << p.size << " bytes";
    }
}

// Whatever foremost carves from the same image, the scan finds.
TEST_P(FsVolumeCarve, FindsEveryFileThatForemostCarves) {
    const auto offsets = foremost_offsets(GetParam());
    ASSERT_FALSE(offsets.empty());
    std::set<std::uint64_t> found;
    for (const Hit& h : scan(true)) found.insert(h.offset);
    for (std::uint64_t at : offsets) EXPECT_TRUE(found.contains(at)) << "foremost carves a file at " << at;
}

// Nested files kept or not, no hit begins outside the planted files: nothing
// of the file system is taken for a file.
TEST_P(FsVolumeCarve, TakesNothingOfTheFileSystemForAFile) {
    for (bool skip_nested : {true, false})
        for (const Hit& h : scan(skip_nested))
            EXPECT_NE(holding(h.offset), nullptr)
                << h.key << " at " << h.offset << " of " << h.size << " bytes lies on the file system's structures"
                << (skip_nested ? "" : " (nested files kept)");
}

INSTANTIATE_TEST_SUITE_P(Volumes, FsVolumeCarve, ::testing::Values("exfat", "ntfs", "fat32"));

}  // namespace
}  // namespace mlr
