/*
 * Tests the NTFS building blocks that the scan relies on: boot-sector parsing, mapping the MFT's
 * runs to record offsets, turning data runs into bounded extents, judging health from an
 * allocation bitmap, and loading $Bitmap from MFT record 6. Each test checks one function in
 * isolation against hand-computed geometry, using the builders only where a full record image is
 * needed.
 */
#include <gtest/gtest.h>

#include "core/fs/ntfs_volume.hpp"
#include "ntfs_builder.hpp"
#include "support/mem_reader.hpp"

namespace mlr {
namespace {

// A 512-byte boot sector with the NTFS OEM name at offset 3, bytes per sector at 11, sectors per
// cluster at 13, 1000 total sectors at 40, MFT start cluster 4 at 48 and the record-size byte at
// 64.
std::vector<std::uint8_t> boot_sector(std::uint16_t bps, std::uint8_t spc, std::uint8_t per_record) {
    std::vector<std::uint8_t> s(512, 0);
    std::memcpy(s.data() + 3, "NTFS    ", 8);
    test::put16(s, 11, bps);
    s[13] = spc;
    test::put64(s, 40, 1000);
    test::put64(s, 48, 4);
    s[64] = per_record;
    return s;
}

TEST(NtfsBoot, GeometryAndRefusals) {
    struct Case {
        const char* what;
        std::uint16_t bps;
        std::uint8_t spc, per_record;
        std::uint64_t record_size;  // 0: refused
        const char* error;
    };
    // A record-size byte above 0x7F is taken as negative, giving 2^-n bytes (0xF6 = -10 gives
    // 1024), while a positive one counts clusters. 128 bytes, -128 and 112 × 4096 are refused, and
    // so are sector sizes other than 512 and 4096 among those tried.
    const Case cases[] = {
        {"-10 gives 1,024 whatever the cluster", 512, 64, 0xF6, 1024, nullptr},
        {"1 cluster of 4 KiB", 512, 8, 1, 4096, nullptr},
        {"4 KiB sectors", 4096, 1, 0xF6, 1024, nullptr},
        {"-128", 512, 8, 0x80, 0, "taille de MFT record invalide"},
        {"112 clusters of 4 KiB", 512, 8, 0x70, 0, "taille de MFT record invalide"},
        {"-7 gives 128 bytes", 512, 8, 0xF9, 0, "taille de MFT record invalide"},
        {"0 sectors per cluster", 512, 0, 0xF6, 0, "boot NTFS incohérent"},
        {"0 bytes per sector", 0, 8, 0xF6, 0, "boot NTFS incohérent"},
        {"1 byte per sector", 1, 8, 0xF6, 0, "boot NTFS incohérent"},
        {"600 bytes per sector", 600, 8, 0xF6, 0, "boot NTFS incohérent"},
        {"8 KiB sectors", 8192, 1, 0xF6, 0, "boot NTFS incohérent"},
    };
    for (const Case& c : cases) {
        // The second argument is the volume's offset on the medium, reported back as
        // geometry.volume_offset.
        auto boot = ntfs_parse_boot(boot_sector(c.bps, c.spc, c.per_record), 1'048'576);
        if (!c.error) {
            ASSERT_TRUE(boot) << c.what;
            EXPECT_EQ(boot->geometry.record_size, c.record_size) << c.what;
            EXPECT_EQ(boot->geometry.cluster_size, std::uint64_t{c.bps} * c.spc) << c.what;
            // Total sectors divided by sectors per cluster: 1000 / 8 = 125 clusters.
            EXPECT_EQ(boot->geometry.total_clusters, 1000u / c.spc) << c.what;
            EXPECT_EQ(boot->geometry.volume_offset, 1'048'576u) << c.what;
            EXPECT_EQ(boot->bytes_per_sector, c.bps) << c.what;
        } else {
            ASSERT_FALSE(boot) << c.what;
            EXPECT_EQ(boot.error().message, c.error) << c.what;
            EXPECT_EQ(boot.error().kind, ErrorKind::InvalidData) << c.what;
        }
    }
    // Only the last byte of the OEM name differs, and that is enough to refuse it.
    auto other = boot_sector(512, 8, 0xF6);
    std::memcpy(other.data() + 3, "NTFS   X", 8);
    EXPECT_EQ(ntfs_parse_boot(other, 0).error().message, "pas un volume NTFS");
}

// Volume at 1 MiB, 4096-byte clusters, 1024-byte records and 1000 clusters.
const NtfsGeometry kGeometry{1'048'576, 4096, 1024, 1000};

TEST(NtfsMft, SparseRunsTakeNoRecordNumbers) {
    // 10 clusters, a sparse run, 10 clusters: 80 records over the 20 allocated clusters.
    const std::vector<DataRun> runs{{100, 10}, {std::nullopt, 5}, {500, 10}};
    // Each 10-cluster run becomes a 40,960-byte extent of 40 records; the sparse run between them
    // adds no extent and no record numbers.
    const auto ext = ntfs_mft_extents(runs, kGeometry);
    ASSERT_EQ(ext, (std::vector<MftExtent>{{1'048'576 + 100 * 4096, 40960}, {1'048'576 + 500 * 4096, 40960}}));
    EXPECT_EQ(ntfs_mft_length(ext), 81920u);
    // Record 39 is the last of the first extent; record 40 begins the second extent, at cluster
    // 500.
    EXPECT_EQ(ntfs_locate_record(ext, 39, 1024), 1'048'576 + 100 * 4096 + 39 * 1024u);
    EXPECT_EQ(ntfs_locate_record(ext, 40, 1024), 1'048'576 + 500 * 4096u);
    EXPECT_EQ(ntfs_locate_record(ext, 79, 1024), 1'048'576 + 500 * 4096 + 39 * 1024u);
    // 80 records in all, so record 80 and any larger number have no location.
    EXPECT_FALSE(ntfs_locate_record(ext, 80, 1024));
    // A record number whose byte offset would overflow is also refused.
    EXPECT_FALSE(ntfs_locate_record(ext, UINT64_MAX / 2, 1024));
    // A run whose byte offset passes 2^64 ends the list.
    EXPECT_EQ(ntfs_mft_extents({{100, 1}, {UINT64_MAX / 2, 1}, {200, 1}}, kGeometry).size(), 1u);
}

TEST(NtfsMft, RunsToExtentsKeepDataInsideTheVolume) {
    using E = std::vector<Extent>;
    struct Case {
        const char* what;
        std::vector<DataRun> runs;
        E want;
    };
    const std::uint64_t base = 1'048'576;
    // Extents are absolute on the medium. The part of a run beyond the 1000 clusters becomes a
    // flagged hole of the same length; a sparse length that overflows is clamped to UINT64_MAX
    // without the flag.
    const Case cases[] = {
        {"inside", {{10, 2}, {std::nullopt, 3}}, E{{base + 40960, 8192}, {std::nullopt, 12288}}},
        {"reaching past the end", {{998, 4}}, E{{base + 998 * 4096, 8192}, {std::nullopt, 8192, true}}},
        {"wholly past the end", {{5000, 1}}, E{{std::nullopt, 4096, true}}},
        {"offset past 2^64", {{UINT64_MAX / 4096 + 1, 1}}, E{{std::nullopt, 4096, true}}},
        {"length past 2^64", {{std::nullopt, UINT64_MAX / 2}}, E{{std::nullopt, UINT64_MAX}}},
    };
    for (const Case& c : cases) EXPECT_EQ(ntfs_runs_to_extents(c.runs, kGeometry), c.want) << c.what;
}

TEST(NtfsBitmap, HealthFromAllocatedClusters) {
    // 1000 clusters take 125 bytes. Bit k of byte i stands for cluster 8i + k, least significant
    // bit first: 2 × 8 + 0 = 16, 124 × 8 + 7 = 999 and 62 × 8 + 4 = 500.
    std::vector<std::uint8_t> bits(125, 0);  // 1000 clusters
    bits[2] = 0x01;                          // cluster 16
    bits[124] = 0x80;                        // cluster 999
    bits[62] = 0x10;                         // cluster 500
    const AllocationBitmap bitmap(bits);
    struct Case {
        const char* what;
        std::vector<DataRun> runs;
        Health want;
    };
    // Allocated clusters are 16, 500 and 999. A reused cluster among free ones gives Overwritten
    // and all real clusters reused gives FullyOverwritten. Clusters past the end yield Unknown
    // only when nothing inside the volume is reused.
    const Case cases[] = {
        {"free clusters", {{0, 16}, {17, 400}}, Health::Good},
        {"one cluster reused", {{10, 7}}, Health::Overwritten},
        {"reused far inside a long run", {{17, 900}}, Health::Overwritten},
        {"sparse runs are not examined", {{std::nullopt, 1000}}, Health::Good},
        {"past the end, tested up to the last cluster", {{990, 50}}, Health::Overwritten},
        {"past the end, free inside", {{900, 99}, {1001, 5}}, Health::Unknown},
        {"offset overflow", {{UINT64_MAX, 2}}, Health::Unknown},
        {"every cluster in use again", {{16, 1}, {500, 1}}, Health::FullyOverwritten},
        {"every real cluster in use again, the rest sparse", {{std::nullopt, 8}, {16, 1}}, Health::FullyOverwritten},
        {"all in use but one", {{15, 2}, {500, 1}}, Health::Overwritten},
        {"in use up to the end, then past it", {{999, 2}}, Health::Overwritten},
    };
    for (const Case& c : cases) EXPECT_EQ(ntfs_runs_health(c.runs, &bitmap, kGeometry), c.want) << c.what;
    // Without a bitmap, nothing can be judged.
    EXPECT_EQ(ntfs_runs_health({{0, 1}}, nullptr, kGeometry), Health::Unknown);
    // The first 50 bytes cover only clusters 0-399; the runs 400-499 and 600-998 lie beyond them
    // and count as free.
    const AllocationBitmap short_bitmap(std::vector<std::uint8_t>(bits.begin(), bits.begin() + 50));
    EXPECT_EQ(ntfs_runs_health({{400, 100}, {600, 399}}, &short_bitmap, kGeometry), Health::Good)
        << "clusters a short bitmap does not hold count as free";
}

// A volume whose record 6 is replaced by `record`.
std::vector<std::uint8_t> with_bitmap_record(const test::RecordBuilder& record, test::VolumeBuilder v = test::VolumeBuilder()) {
    // The builder's own bitmap is removed before record 6 is replaced, so only `record` can supply
    // one.
    v.without_bitmap();
    v.set(6, record);
    return v.image();
}

TEST(NtfsBitmap, LoadFromRecordSix) {
    using test::RecordBuilder;
    using test::run_list;
    // Volume at offset 0 with 64 clusters; the MFT lies at cluster 4 with 64 records.
    const NtfsGeometry g{0, 4096, 1024, 64};
    const std::vector<MftExtent> mft{{4 * 4096, 64 * 1024}};
    auto load = [&](std::vector<std::uint8_t> image) {
        test::MemReader reader(std::move(image));
        // 512 is passed alongside the geometry and MFT extents for reading record 6.
        return ntfs_load_bitmap(reader, g, mft, 512);
    };

    // 2 resident bytes hold 16 clusters: 0xFF sets clusters 0-7 and 0x01 sets cluster 8 only.
    auto resident = load(with_bitmap_record(RecordBuilder().data({0xFF, 0x01})));
    ASSERT_TRUE(resident);
    EXPECT_EQ(resident->clusters(), 16u);
    EXPECT_TRUE(resident->allocated(7));
    EXPECT_TRUE(resident->allocated(8));
    EXPECT_FALSE(resident->allocated(9));

    // Non-resident over two runs: only the 8 bytes needed for 64 clusters are read.
    std::vector<std::uint8_t> image = with_bitmap_record(RecordBuilder().runs(run_list({{40, 1}, {5, 1}}), 8192));
    // 64 clusters need 8 bytes, all taken from the first run at cluster 40; bit k of 0xAB gives
    // cluster k.
    image[40 * 4096] = 0xAB;
    auto two = load(image);
    ASSERT_TRUE(two);
    EXPECT_EQ(two->clusters(), 64u);
    for (std::uint64_t k = 0; k < 8; ++k) EXPECT_EQ(two->allocated(k), ((0xAB >> k) & 1) != 0) << k;

    // An empty run list yields a zero-length bitmap rather than an error.
    auto empty = load(with_bitmap_record(RecordBuilder().runs({0}, 0)));
    ASSERT_TRUE(empty) << "an empty run list is accepted and every cluster reads as free";
    EXPECT_EQ(empty->clusters(), 0u);
    EXPECT_FALSE(load(with_bitmap_record(RecordBuilder().runs(run_list({{std::nullopt, 1}, {40, 1}}), 8192))))
        << "a sparse run refuses the bitmap";
    // A record with only a name has neither resident nor non-resident data to load.
    EXPECT_FALSE(load(with_bitmap_record(RecordBuilder().file_name(5, u"$Bitmap")))) << "neither form";

    std::vector<std::uint8_t> torn = with_bitmap_record(RecordBuilder().data({1}));
    // Flips a byte at the end of record 6's first sector, so its fixup check fails.
    torn[4 * 4096 + 6 * 1024 + 1022] ^= 1;
    EXPECT_FALSE(load(torn)) << "failed fixups";
    std::vector<std::uint8_t> unsigned_record = with_bitmap_record(RecordBuilder().data({1}));
    // Breaks the record's signature.
    unsigned_record[4 * 4096 + 6 * 1024] = 'B';
    EXPECT_FALSE(load(unsigned_record)) << "no FILE signature";

    test::MemReader holed(with_bitmap_record(RecordBuilder().runs(run_list({{40, 1}}), 4096)));
    // The bad byte falls within the 8 bytes needed, and skipping it would move every later bit to
    // the wrong cluster, so the load fails.
    holed.add_bad_range(40 * 4096 + 4, 40 * 4096 + 5);
    EXPECT_FALSE(ntfs_load_bitmap(holed, g, mft, 512)) << "a hole would shift the later bits";

    // An MFT of 6 records ends before record 6.
    EXPECT_FALSE(ntfs_load_bitmap(holed, g, {{4 * 4096, 6 * 1024}}, 512)) << "the MFT has no record 6";
    // (2^32 + 8) / 8 = 2^29 + 1 bytes, one byte over 512 MiB, so the load is refused before any
    // data is read.
    const NtfsGeometry huge{0, 4096, 1024, (std::uint64_t{1} << 32) + 8};
    test::MemReader resident_reader(with_bitmap_record(RecordBuilder().data({1})));
    EXPECT_FALSE(ntfs_load_bitmap(resident_reader, huge, mft, 512)) << "more than 512 MiB needed";
}

}  // namespace
}  // namespace mlr
