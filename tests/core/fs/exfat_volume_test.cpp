// The pieces of the exFAT scanner that bound its work on hostile volumes.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "core/fs/exfat_volume.hpp"

namespace mlr {
namespace {

ExfatGeometry small_geometry() {
    ExfatGeometry g;
    g.bytes_per_sector = 512;
    g.cluster_size = 512;
    g.heap_offset = 8192;
    g.cluster_count = 64;
    g.root_cluster = 2;
    return g;
}

// Two clusters pointing at each other, as a damaged FAT can hold, in a FAT
// of `entries` entries.
ExfatFat looping_fat(std::size_t entries = 4096) {
    std::vector<std::uint8_t> bytes(4 * entries, 0);
    bytes[4 * 10] = 20;
    bytes[4 * 20] = 10;
    return ExfatFat(std::move(bytes));
}

// Thousands of files that each claim a long chain share one budget: once it
// is spent, further chains are cut short instead of each walking a million
// clusters and holding a million extents.
TEST(ExfatChainBudget, BoundsAllTheChainsOfAScan) {
    const ExfatGeometry g = small_geometry();
    const ExfatFat fat = looping_fat();
    ExfatChainBudget budget{1000, 150};
    auto extents_of = [&](std::uint64_t count) {
        return std::get<Runs>(exfat_location(g, &fat, 10, count, count * 512, budget)).extents.size();
    };
    EXPECT_EQ(extents_of(100), 100u);
    EXPECT_EQ(extents_of(100), 50u);  // the extent budget runs out
    EXPECT_EQ(extents_of(100), 0u);
    EXPECT_EQ(budget.extents, 0u);

    ExfatChainBudget steps{250, 1000};
    const std::uint64_t big = 1u << 20;
    EXPECT_EQ(std::get<Runs>(exfat_location(g, &fat, 10, big, big * 512, steps)).extents.size(), 250u);
    EXPECT_EQ(steps.steps, 0u);
    EXPECT_TRUE(std::get<Runs>(exfat_location(g, &fat, 10, big, big * 512, steps)).extents.empty());
}

// A chain of distinct clusters cannot be longer than the loaded FAT has
// entries, plus the cluster whose entry ends it: a file claiming a million
// clusters on a looping chain stops going round once it has taken that many
// steps, and spends no more of the scan's budget. A chain through every entry
// is kept whole.
TEST(ExfatLocation, LoopingChainEndsAfterAsManyStepsAsTheFatHasEntries) {
    const ExfatGeometry g = small_geometry();
    const std::uint64_t big = 1u << 20;
    ExfatChainBudget budget;
    const ExfatChainBudget before = budget;
    const ExfatFat loop = looping_fat(66);
    const auto looped = std::get<Runs>(exfat_location(g, &loop, 10, big, big * 512, budget));
    EXPECT_EQ(looped.extents.size(), 67u);
    EXPECT_EQ(looped.total, big * 512);
    EXPECT_EQ(before.steps - budget.steps, 67u);

    // 2 -> 3 -> ... -> 65 -> end: every valid cluster once, in one extent.
    std::vector<std::uint8_t> bytes(4 * 66, 0);
    for (std::uint32_t c = 2; c < 65; ++c) bytes[4 * c] = static_cast<std::uint8_t>(c + 1);
    for (int i = 0; i < 4; ++i) bytes[4 * 65 + i] = 0xFF;
    const ExfatFat whole(std::move(bytes));
    const auto full = std::get<Runs>(exfat_location(g, &whole, 2, big, big * 512, budget));
    ASSERT_EQ(full.extents.size(), 1u);
    EXPECT_EQ(full.extents[0].offset, g.cluster_offset(2));
    EXPECT_EQ(full.extents[0].len, 64u * 512);
}

// The block summary gives the answer of the plain rule (cluster by cluster in
// order: below 2 or past the loaded bytes is Unknown, a set bit Overwritten)
// for ranges that start, end or pass anywhere in sparse bitmaps.
TEST(ExfatHealth, BitmapHealthMatchesTheClusterByClusterRule) {
    std::mt19937_64 rng(7);
    for (int round = 0; round < 300; ++round) {
        std::vector<std::uint8_t> bytes(1 + rng() % 3000, 0);
        const int set_bits = static_cast<int>(rng() % 4);
        for (int i = 0; i < set_bits; ++i) {
            const std::uint64_t bit = rng() % (bytes.size() * 8);
            bytes[bit / 8] |= static_cast<std::uint8_t>(1u << (bit % 8));
        }
        const AllocationBitmap bitmap(bytes);
        for (int q = 0; q < 50; ++q) {
            const std::uint64_t first = rng() % (bytes.size() * 8 + 10);
            const std::uint64_t count = 1 + rng() % (q % 2 ? 40 : bytes.size() * 9);
            Health want = Health::Good;
            bool all_set = true;
            for (std::uint64_t c = first; c < first + count; ++c) {
                const bool known = c >= 2 && (c - 2) / 8 < bytes.size();
                const bool set = known && ((bytes[(c - 2) / 8] >> ((c - 2) % 8)) & 1);
                all_set = all_set && set;
                if (want != Health::Good) continue;
                if (!known) want = Health::Unknown;
                else if (set) want = Health::Overwritten;
            }
            if (want == Health::Overwritten && all_set) want = Health::FullyOverwritten;
            ASSERT_EQ(exfat_health(nullptr, &bitmap, first, count, false), want)
                << first << " +" << count << " of " << bytes.size();
        }
    }
}

TEST(ExfatGeometry, ClusterOffsetsThatDoNotFitAreAbsent) {
    ExfatGeometry g = small_geometry();
    g.volume_offset = UINT64_MAX - 10000;
    EXPECT_FALSE(g.cluster_offset(65).has_value());
    EXPECT_FALSE(g.cluster_offset(66).has_value());  // not a valid cluster
    EXPECT_FALSE(g.cluster_offset(1).has_value());
    g.volume_offset = 1 << 20;
    EXPECT_EQ(g.cluster_offset(2), (1u << 20) + 8192u);
    EXPECT_EQ(g.cluster_offset(65), (1u << 20) + 8192u + 63u * 512);
    EXPECT_EQ(g.clusters_of(0), 1u);
    EXPECT_EQ(g.clusters_of(513), 2u);
    EXPECT_EQ(g.clusters_of(UINT64_MAX), (UINT64_MAX >> 9) + 1);
}

}  // namespace
}  // namespace mlr
