// Telling the medium analysed from another behind the same path: what counts
// as another medium, and what a mount or a write of the same one changes
// without making it another.
#include "core/medium_identity.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "support/mem_reader.hpp"

namespace mlr {
namespace {

std::vector<std::uint8_t> pattern(std::size_t n, std::uint8_t seed) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>((i * 31 + seed + i / 4096) & 0xff);
    return v;
}

StretchDigest digest(std::uint8_t b) {
    std::array<std::uint8_t, 32> d{};
    d.fill(b);
    return d;
}

// A disk as a probe sees it: a GPT with two partitions, a file system on each.
MediumIdentity disk() {
    MediumIdentity id;
    id.taken = id.probed = true;
    id.size = 64ull << 30;
    id.sector_size = 512;
    id.holder = MediumHolder::device;
    id.rdev = 0x0810;
    id.table_type = "gpt";
    id.table_id = "5c1a9d3e-0b7f-4a7e-9d1c-2f6e8b0a4c11";
    id.partitions = {{1ull << 20, 32ull << 30, "ebd0a0a2-b9e5-4433-87c0-68b6b72699c7", "a1"},
                     {(32ull << 30) + (1ull << 20), 16ull << 30, "0fc63daf-8483-4772-8e79-3d69d8477de4", "a2"}};
    id.volumes = {{1ull << 20, "exfat", "1C2D-3E4F"}, {(32ull << 30) + (1ull << 20), "ext4", "0d3e6a2c-9f1b"}};
    id.head = digest(1);
    id.stretches = {digest(2), digest(3), digest(4)};
    return id;
}

// A medium that carries no identifier: a camera's card dumped raw.
MediumIdentity bare() {
    MediumIdentity id = disk();
    id.table_type.clear();
    id.table_id.clear();
    id.partitions.clear();
    id.volumes = {{0, "vfat", ""}};  // a kind without a serial names nothing
    return id;
}

TEST(MediumIdentity, WhatMakesAnotherMediumAndWhatDoesNot) {
    using C = MediumChange;
    const struct {
        const char* what;
        MediumIdentity analysed;
        std::function<void(MediumIdentity&)> now;
        C change;
        bool written;
    } cases[] = {
        {"the same disk", disk(), [](MediumIdentity&) {}, C::none, false},
        // A mount rewrites the volume's flags and times in its first sectors.
        {"mounted and unmounted", disk(), [](MediumIdentity& m) { m.head = digest(9); }, C::none, false},
        {"written since", disk(), [](MediumIdentity& m) { m.stretches[1] = digest(9); }, C::none, true},
        {"a stretch unreadable this time", disk(), [](MediumIdentity& m) { m.stretches[1].reset(); }, C::none, false},
        {"another device number", disk(), [](MediumIdentity& m) { m.rdev = 0x0820; }, C::device, false},
        {"an image file in the device's place", disk(),
         [](MediumIdentity& m) {
             m.holder = MediumHolder::file;
             m.rdev = 0;
         },
         C::holder, false},
        {"another size", disk(), [](MediumIdentity& m) { m.size += 512; }, C::size, false},
        {"another sector size", disk(), [](MediumIdentity& m) { m.sector_size = 4096; }, C::sector_size, false},
        {"another disk identifier", disk(), [](MediumIdentity& m) { m.table_id[0] = '6'; }, C::partition_table, false},
        {"an MBR in the GPT's place", disk(), [](MediumIdentity& m) { m.table_type = "dos"; }, C::partition_table,
         false},
        {"a partition grown", disk(), [](MediumIdentity& m) { m.partitions[1].size += 1 << 20; }, C::partitions, false},
        {"a partition added", disk(), [](MediumIdentity& m) { m.partitions.push_back({60ull << 30, 1 << 20, "x", "a3"}); },
         C::partitions, false},
        {"a volume formatted again", disk(), [](MediumIdentity& m) { m.volumes[0].uuid = "7A8B-9C0D"; }, C::volumes,
         false},
        {"a volume of another kind", disk(), [](MediumIdentity& m) { m.volumes[1].type = "btrfs"; }, C::volumes, false},
        {"a volume gone", disk(), [](MediumIdentity& m) { m.volumes.pop_back(); }, C::volumes, false},
        // Where nothing names the medium, its sampled bytes are its identity.
        {"bare: the same bytes", bare(), [](MediumIdentity&) {}, C::none, false},
        {"bare: other first sectors", bare(), [](MediumIdentity& m) { m.head = digest(9); }, C::content, false},
        {"bare: another stretch", bare(), [](MediumIdentity& m) { m.stretches[2] = digest(9); }, C::content, true},
        {"bare: a stretch unreadable this time", bare(), [](MediumIdentity& m) { m.stretches[2].reset(); }, C::none,
         false},
        // A preview takes only the size and the file; an identity never taken
        // (a folder's analysis) matches anything.
        {"looked at without a probe", disk(),
         [](MediumIdentity& m) {
             m.probed = false;
             m.volumes.clear();
             m.stretches.clear();
         },
         C::none, false},
        {"never taken", MediumIdentity{}, [](MediumIdentity& m) { m.size = 1; }, C::none, false},
    };
    for (const auto& c : cases) {
        MediumIdentity now = c.analysed.taken ? c.analysed : disk();
        c.now(now);
        const MediumDifference d = compare_media(c.analysed, now);
        EXPECT_EQ(d.change, c.change) << c.what;
        EXPECT_EQ(written_since(c.analysed, now), c.written) << c.what;
    }
}

// What differs is handed over, for the refusal to name it.
TEST(MediumIdentity, TheFirstPartitionOrVolumeThatDiffersIsNamed) {
    const MediumIdentity analysed = disk();
    MediumIdentity now = disk();
    now.partitions.pop_back();
    MediumDifference d = compare_media(analysed, now);
    EXPECT_EQ(d.change, MediumChange::partitions);
    EXPECT_EQ(d.analysed_partition, analysed.partitions[1]);
    EXPECT_FALSE(d.now_partition.has_value());

    now = disk();
    now.volumes[1].uuid = "other";
    d = compare_media(analysed, now);
    EXPECT_EQ(d.change, MediumChange::volumes);
    EXPECT_EQ(d.analysed_volume, analysed.volumes[1]);
    EXPECT_EQ(d.now_volume, now.volumes[1]);
}

// Read from memory (no descriptor, so nothing but bytes to identify it by):
// a change anywhere sampled is seen, a sector that fails once is not.
TEST(MediumIdentity, SampledBytesOfABareMedium) {
    constexpr std::size_t kSize = 1024 * 1024;
    const auto bytes = pattern(kSize, 1);
    test::MemReader analysed_reader(bytes);
    const MediumIdentity analysed = identify_medium(analysed_reader);
    ASSERT_TRUE(analysed.head.has_value());
    ASSERT_FALSE(analysed.stretches.empty());
    EXPECT_FALSE(analysed.carries_identifiers());

    const struct {
        const char* what;
        std::function<void(test::MemReader&)> change;
        MediumChange expected;
    } cases[] = {
        {"the same bytes", [](test::MemReader&) {}, MediumChange::none},
        {"a byte of the head changed", [](test::MemReader& m) { m.data()[100] ^= 1; }, MediumChange::content},
        {"a byte in the middle changed", [](test::MemReader& m) { m.data()[kSize / 2 + 10] ^= 1; },
         MediumChange::content},
        {"a byte of the tail changed", [](test::MemReader& m) { m.data()[kSize - 1] ^= 1; }, MediumChange::content},
        {"another medium", [](test::MemReader& m) { m.data() = pattern(kSize, 2); }, MediumChange::content},
        {"larger", [](test::MemReader& m) { m.data().resize(kSize + 512); }, MediumChange::size},
        {"a sampled sector unreadable now", [](test::MemReader& m) { m.add_bad_range(kSize / 2, kSize / 2 + 512); },
         MediumChange::none},
        {"nothing readable now", [](test::MemReader& m) { m.add_bad_range(0, kSize); }, MediumChange::none},
    };
    for (const auto& c : cases) {
        test::MemReader now(bytes);
        c.change(now);
        EXPECT_EQ(compare_media(analysed, identify_medium(now)).change, c.expected) << c.what;
    }
    test::MemReader other(pattern(kSize, 2));
    EXPECT_TRUE(same_medium(analysed, identify_medium(other, false)));
}

}  // namespace
}  // namespace mlr
