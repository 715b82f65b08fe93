// Damaged copies of the real images: random bytes changed in the boot sectors,
// tables and folders. Every scan must end (no crash, no hang, no sanitizer
// report) and every find must be readable.
#include <gtest/gtest.h>

#include <random>

#include "core/fs/restore.hpp"
#include "core/fs/volumes.hpp"
#include "support/fs_fixtures.hpp"
#include "support/mem_reader.hpp"

namespace mlr {
namespace {

class FatDamage : public ::testing::TestWithParam<const char*> {};

TEST_P(FatDamage, DamagedImagesAreScannedSafely) {
    test::MemReader medium(test::load_fs_image(GetParam()));
    ASSERT_GT(medium.size(), 0u);
    auto clean = scan_volumes(medium);
    ASSERT_TRUE(clean);
    // Where the structures are: the start of each volume (boot sector, FATs, root folder).
    std::vector<std::uint64_t> starts{0};
    for (const VolumeScan& v : *clean) starts.push_back(v.offset);

    std::mt19937_64 rng(std::hash<std::string>{}(GetParam()));
    auto& bytes = medium.data();
    int found = 0;
    for (int round = 0; round < 500; ++round) {
        std::vector<std::pair<std::size_t, std::uint8_t>> changed;
        const int flips = 1 + static_cast<int>(rng() % 40);
        for (int i = 0; i < flips; ++i) {
            const std::uint64_t base = starts[rng() % starts.size()];
            const std::uint64_t span = std::min<std::uint64_t>(bytes.size() - base, round % 3 == 0 ? 1024 : 192 * 1024);
            const std::size_t at = static_cast<std::size_t>(base + rng() % span);
            changed.emplace_back(at, bytes[at]);
            bytes[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
            if (rng() % 4 == 0) bytes[at] = static_cast<std::uint8_t>(rng());
        }
        auto volumes = scan_volumes(medium);
        ASSERT_TRUE(volumes) << "a memory image has no read errors";
        for (const VolumeScan& v : *volumes) {
            for (const DeletedFile& f : v.files) {
                auto data = read_file_data(medium, f, 64 * 1024);
                ASSERT_TRUE(data);
                EXPECT_LE(data->size(), 64u * 1024);
                ++found;
            }
        }
        for (auto it = changed.rbegin(); it != changed.rend(); ++it) bytes[it->first] = it->second;
    }
    EXPECT_GT(found, 0);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FatDamage, ::testing::Values("fat12", "fat16", "fat32", "mbr", "gpt"));

}  // namespace
}  // namespace mlr
