#include "core/volume_system/partitions.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "support/mem_reader.hpp"
#include "support/sizes.hpp"

namespace mlr {
namespace {

using Spans = std::vector<PartitionSpan>;

void put32(std::vector<std::uint8_t>& d, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) d[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void put64(std::vector<std::uint8_t>& d, std::size_t at, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) d[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void signature(std::vector<std::uint8_t>& d, std::size_t sector_at) {
    d[sector_at + 510] = 0x55;
    d[sector_at + 511] = 0xAA;
}
// Entry `i` of the table in the sector at byte `sector_at`.
void entry(std::vector<std::uint8_t>& d, std::size_t sector_at, int i, std::uint8_t type, std::uint32_t start,
           std::uint32_t count) {
    const std::size_t e = sector_at + 446 + 16 * i;
    d[e + 4] = type;
    put32(d, e + 8, start);
    put32(d, e + 12, count);
}

using test::kKiB;
using test::kMiB;

std::vector<std::uint8_t> disk(std::uint64_t size = 4 * kMiB) {
    std::vector<std::uint8_t> d(size, 0);
    signature(d, 0);
    return d;
}

Spans spans_of(std::vector<std::uint8_t> d, std::uint64_t reported = 0) {
    test::MemReader r(std::move(d));
    if (reported) r.set_reported_size(reported);
    auto got = list_partitions(r);
    EXPECT_TRUE(got);
    return got ? *got : Spans{};
}

TEST(Partitions, WholeMediumOrNothing) {
    EXPECT_EQ(spans_of(std::vector<std::uint8_t>(511, 0)), Spans{});
    EXPECT_EQ(spans_of(std::vector<std::uint8_t>(4096, 0)), (Spans{{0, 4096}}));  // no 0x55 0xAA
    EXPECT_EQ(spans_of(disk()), (Spans{{0, 4 * kMiB}}));                            // four empty entries
    auto zero_starts = disk();
    entry(zero_starts, 0, 0, 0x0C, 0, 100);
    entry(zero_starts, 0, 1, 0x07, 10, 0);
    EXPECT_EQ(spans_of(zero_starts), (Spans{{0, 4 * kMiB}}));
}

TEST(Partitions, BootSectorsAreWholeVolumes) {
    for (const char* oem : {"NTFS    ", "EXFAT   "}) {
        auto d = disk();
        std::memcpy(&d[3], oem, 8);
        entry(d, 0, 0, 0x07, 2048, 100);  // bytes that happen to look like an entry
        EXPECT_EQ(spans_of(d), (Spans{{0, 4 * kMiB}})) << oem;
    }
    auto fat = disk();
    fat[0] = 0xEB, fat[11] = 0x00, fat[12] = 0x02, fat[13] = 8;
    entry(fat, 0, 0, 0x07, 2048, 100);
    EXPECT_EQ(spans_of(fat), (Spans{{0, 4 * kMiB}}));
}

TEST(Partitions, NotQuiteFatIsReadAsMbr) {
    struct Case { std::uint16_t bps; std::uint8_t spc; } cases[] = {{512, 3}, {4097, 8}, {512, 0}};
    for (const auto& c : cases) {
        auto d = disk();
        d[0] = 0xEB, d[11] = c.bps & 0xFF, d[12] = c.bps >> 8, d[13] = c.spc;
        entry(d, 0, 0, 0x0C, 2048, 2048);
        EXPECT_EQ(spans_of(d), (Spans{{kMiB, kMiB}})) << c.bps << " " << int(c.spc);
    }
}

TEST(Partitions, PrimariesSkippedOrClipped) {
    auto d = disk();
    entry(d, 0, 0, 0x83, 2048, 2048);
    entry(d, 0, 1, 0x07, 8192, 10);      // starts at the end of the medium
    entry(d, 0, 2, 0x0C, 6144, 100000);  // runs past it
    entry(d, 0, 3, 0x85, 4096, 16);      // not a chain: a primary like any other
    EXPECT_EQ(spans_of(d), (Spans{{kMiB, kMiB}, {3 * kMiB, kMiB}, {2 * kMiB, 16 * 512}}));
}

TEST(Partitions, ExtendedChainInOrderAtItsEntry) {
    auto d = disk();
    entry(d, 0, 0, 0x0C, 2048, 1024);
    entry(d, 0, 1, 0x0F, 4096, 4096);
    entry(d, 0, 2, 0x07, 7000, 100);
    // EBR 1 at 4096: logical at +2048; link to EBR 2 at 4096 + 3000.
    signature(d, 4096 * 512);
    entry(d, 4096 * 512, 0, 0x99, 2048, 500);
    entry(d, 4096 * 512, 1, 0x00, 3000, 1);
    // EBR 2 at 7096: logical at +0 (accepted); no link.
    signature(d, 7096 * 512);
    entry(d, 7096 * 512, 0, 0x00, 0, 4);
    EXPECT_EQ(spans_of(d), (Spans{{kMiB, 512 * 1024}, {6144 * 512, 500 * 512}, {7096 * 512, 4 * 512}, {7000 * 512, 100 * 512}}));
}

TEST(Partitions, ExtendedChainLinkingToItselfListsEachVolumeOnce) {
    // EBR 4096 links to 5000, which links back to itself (a link of 0 would end the chain).
    auto d = disk();
    entry(d, 0, 0, 0x05, 4096, 4096);
    signature(d, 4096 * 512);
    entry(d, 4096 * 512, 0, 0x07, 16, 8);
    entry(d, 4096 * 512, 1, 0x05, 904, 1);
    signature(d, 5000 * 512);
    entry(d, 5000 * 512, 0, 0x07, 16, 8);
    entry(d, 5000 * 512, 1, 0x05, 904, 1);
    EXPECT_EQ(spans_of(d), (Spans{{(4096 + 16) * 512, 8 * 512}, {(5000 + 16) * 512, 8 * 512}}));
}

TEST(Partitions, ExtendedChainLoopingBackToItsFirstRecordListsEachVolumeOnce) {
    // 4096 → 4200 → 4300 → back to 4200.
    auto d = disk();
    entry(d, 0, 0, 0x0F, 4096, 4096);
    const std::uint32_t ebrs[] = {4096, 4200, 4300};
    const std::uint32_t links[] = {104, 204, 104};
    for (int i = 0; i < 3; ++i) {
        signature(d, std::uint64_t{ebrs[i]} * 512);
        entry(d, std::uint64_t{ebrs[i]} * 512, 0, 0x07, 8, 4);
        entry(d, std::uint64_t{ebrs[i]} * 512, 1, 0x05, links[i], 1);
    }
    EXPECT_EQ(spans_of(d), (Spans{{4104 * 512, 4 * 512}, {4208 * 512, 4 * 512}, {4308 * 512, 4 * 512}}));
}

TEST(Partitions, ExtendedChainStopsAfter128Records) {
    // 130 records, each linking to the next: the cap still bounds a chain that never loops.
    auto d = disk(8 * kMiB);
    entry(d, 0, 0, 0x05, 4096, 8192);
    for (std::uint32_t i = 0; i < 130; ++i) {
        const std::uint64_t at = (4096 + 16 * std::uint64_t{i}) * 512;
        signature(d, at);
        entry(d, at, 0, 0x07, 8, 1);
        entry(d, at, 1, 0x05, 16 * (i + 1), 1);
    }
    const Spans spans = spans_of(d);
    ASSERT_EQ(spans.size(), 128u);
    EXPECT_EQ(spans.back(), (PartitionSpan{(4096 + 16 * 127 + 8) * 512, 512}));
}

TEST(Partitions, ShortOrUnsignedEbrEndsItsChainQuietly) {
    auto d = disk();
    entry(d, 0, 0, 0x05, 4096, 16);  // no signature there
    entry(d, 0, 1, 0x05, 8190, 16);  // the record lies past the medium
    entry(d, 0, 2, 0x0C, 2048, 16);
    EXPECT_EQ(spans_of(d), (Spans{{kMiB, 16 * 512}}));
}

// A protective MBR and a GPT header at LBA 1 with its array at LBA 2.
std::vector<std::uint8_t> gpt_disk(std::uint32_t count, std::uint32_t entry_size, std::uint64_t size = 4 * kMiB) {
    auto d = disk(size);
    entry(d, 0, 0, 0xEE, 1, 0xFFFFFFFF);
    std::memcpy(&d[512], "EFI PART", 8);
    put64(d, 512 + 72, 2);
    put32(d, 512 + 80, count);
    put32(d, 512 + 84, entry_size);
    return d;
}
void gpt_entry(std::vector<std::uint8_t>& d, std::uint32_t entry_size, std::uint64_t k, std::uint64_t first,
               std::uint64_t last) {
    const std::size_t e = 1024 + k * entry_size;
    d[e] = 0xAF;  // any non-zero type GUID
    put64(d, e + 32, first);
    put64(d, e + 40, last);
}

TEST(Partitions, GptEntriesInArrayOrder) {
    auto d = gpt_disk(128, 128);
    gpt_entry(d, 128, 0, 4096, 6143);
    gpt_entry(d, 128, 2, 2048, 2048);          // one sector
    gpt_entry(d, 128, 3, 100, 99);             // last before first
    gpt_entry(d, 128, 4, 8192, 9000);          // starts at the end
    gpt_entry(d, 128, 5, 6144, 100000);        // clipped
    gpt_entry(d, 128, 6, 1ull << 60, UINT64_MAX);  // × 512 passes 2^64
    gpt_entry(d, 128, 7, 2048, UINT64_MAX);    // its length passes 2^64: invalid, not clipped
    entry(d, 0, 1, 0x0C, 2048, 10);            // hybrid: MBR partitions are dropped
    EXPECT_EQ(spans_of(d), (Spans{{2 * kMiB, kMiB}, {kMiB, 512}, {3 * kMiB, kMiB}}));
}

TEST(Partitions, GptBoundsOnEntries) {
    auto many = gpt_disk(1000, 128);
    for (int k = 0; k < 1000; ++k) gpt_entry(many, 128, k, 2048 + k, 2048 + k);
    EXPECT_EQ(spans_of(many).size(), 256u);

    for (std::uint32_t size : {127u, 4097u}) EXPECT_EQ(spans_of(gpt_disk(4, size)), (Spans{{0, 4 * kMiB}})) << size;
    auto big = gpt_disk(4, 4096);
    gpt_entry(big, 4096, 1, 4096, 4096);
    EXPECT_EQ(spans_of(big), (Spans{{2 * kMiB, 512}}));
}

TEST(Partitions, GptCutShortByTheMedium) {
    // The image ends 60 bytes into entry 2: that partial entry still counts (48 bytes are enough).
    // Ranges are clipped to the tiny medium.
    auto d = gpt_disk(8, 128, 1024 + 2 * 128 + 60);
    gpt_entry(d, 128, 0, 1, 1);
    gpt_entry(d, 128, 1, 2, 2);
    put64(d, 1024 + 256 + 32, 1);  // entry 2: type byte and first LBA only
    d[1024 + 256] = 1;
    d.resize(1024 + 2 * 128 + 60);
    put64(d, 1024 + 256 + 40, 1);
    EXPECT_EQ(spans_of(d), (Spans{{512, 512}, {1024, 316}, {512, 512}}));
    auto shorter = d;
    shorter.resize(1024 + 2 * 128 + 47);  // 47 bytes of entry 2: it is not read
    EXPECT_EQ(spans_of(shorter), (Spans{{512, 512}, {1024, 303}}));
}

TEST(Partitions, MissingGptHeaderGivesTheWholeMedium) {
    auto d = disk();
    entry(d, 0, 0, 0x0C, 2048, 10);
    entry(d, 0, 1, 0xEE, 1, 100);
    EXPECT_EQ(spans_of(d), (Spans{{0, 4 * kMiB}}));
    auto far = gpt_disk(4, 128);
    put64(far, 512 + 72, 1ull << 56);  // the array's byte offset passes 2^64
    EXPECT_EQ(spans_of(far), (Spans{{0, 4 * kMiB}}));
}

// A disk of 4096-byte logical sectors: every block address of its tables
// counts 4096 bytes, the EBRs' and the GPT header's places included.
TEST(Partitions, TablesCountInTheMediumsLogicalSectors) {
    constexpr std::uint64_t k4 = 4096;
    auto mbr = disk(16 * kMiB);
    entry(mbr, 0, 0, 0x0C, 256, 100);
    entry(mbr, 0, 1, 0x05, 1024, 2048);
    signature(mbr, 1024 * k4);
    entry(mbr, 1024 * k4, 0, 0x07, 256, 50);
    entry(mbr, 1024 * k4, 1, 0x05, 512, 600);  // the next EBR, from the extended partition's start
    signature(mbr, 1536 * k4);
    entry(mbr, 1536 * k4, 0, 0x07, 16, 8);

    // A GPT whose header stands at byte 4096, its array at block 2.
    auto gpt = disk(16 * kMiB);
    entry(gpt, 0, 0, 0xEE, 1, 0xFFFFFFFF);
    std::memcpy(&gpt[k4], "EFI PART", 8);
    put64(gpt, k4 + 72, 2);
    put32(gpt, k4 + 80, 2);
    put32(gpt, k4 + 84, 128);
    const auto gpt_entry_at = [&](std::size_t k, std::uint64_t first, std::uint64_t last) {
        gpt[2 * k4 + k * 128] = 0xAF;
        put64(gpt, 2 * k4 + k * 128 + 32, first);
        put64(gpt, 2 * k4 + k * 128 + 40, last);
    };
    gpt_entry_at(0, 256, 1279);
    gpt_entry_at(1, 1280, 9999);  // clipped at the medium's end
    const Spans gpt_4k = {{256 * k4, 1024 * k4}, {1280 * k4, 16 * kMiB - 1280 * k4}};

    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::uint32_t reported;  // the medium's own sector size
        Spans want;
    };
    const Case cases[] = {
        {"MBR and EBRs on a device of 4096-byte sectors", mbr, 4096,
         {{256 * k4, 100 * k4}, {1280 * k4, 50 * k4}, {1552 * k4, 8 * k4}}},
        {"the same MBR in an image file counts 512 bytes", mbr, 512, {{256 * 512, 100 * 512}}},
        {"GPT at 4096 on a device of 4096-byte sectors", gpt, 4096, gpt_4k},
        {"GPT at 4096 and not at 512 in an image file", gpt, 512, gpt_4k},
    };
    for (const Case& c : cases) {
        test::MemReader r(c.bytes, c.reported);
        auto got = list_partitions(r);
        ASSERT_TRUE(got) << c.what;
        EXPECT_EQ(*got, c.want) << c.what;
    }
    test::MemReader as_512(mbr, 512);
    EXPECT_EQ(*list_partitions(as_512, 4096), cases[0].want) << "a sector size given by the caller";
}

TEST(Partitions, ReadErrorsAreReturned) {
    struct Case { std::uint64_t fail_from; } cases[] = {{0}, {512}, {1024}, {4096 * 512}};
    for (const auto& c : cases) {
        auto d = c.fail_from == 4096 * 512 ? disk() : gpt_disk(4, 128);
        if (c.fail_from == 4096 * 512) entry(d, 0, 0, 0x05, 4096, 16);
        test::MemReader r(d);
        r.fail_positioning_from(c.fail_from);
        EXPECT_FALSE(list_partitions(r)) << c.fail_from;
    }
}

}  // namespace
}  // namespace mlr
