// Lengths read from a few header fields: 7z, SQLite, ISO 9660, ELF, PE.
#include <optional>

#include <gtest/gtest.h>

#include "core/formats/format_functions.hpp"
#include "tests/core/formats/doc_test_support.hpp"

namespace mlr {
namespace {

using test::doc::answer;
using test::doc::Image;
using Size = std::optional<std::uint64_t>;
// The largest 64-bit value, used to push the header sums past 2^64.
constexpr std::uint64_t kMax = UINT64_MAX;

// The cases fit 32 + offset + size, the offset and size being little-endian 64-bit fields at 12
// and 20. For example 32 + 100 + 50 = 182, and 32 + (kMax - 40) + 8 lands exactly on kMax while 9
// would wrap.
TEST(Size7z, HeaderFields) {
    struct Case {
        std::uint64_t offset, size;
        Size want;
    } cases[] = {
        {100, 50, 182},
        {0, 0, std::nullopt},     // nothing after the signature header
        {0, 1, 33},
        {kMax, 0, std::nullopt},  // 32 + offset passes 2^64
        {kMax - 40, 9, std::nullopt},  // the second sum passes 2^64
        {kMax - 40, 8, kMax},
    };
    for (const auto& c : cases) {
        Image img(32);
        img.u64(12, c.offset).u64(20, c.size);
        EXPECT_EQ(answer(size_7z, img.b), c.want) << c.offset << " " << c.size;
    }
    EXPECT_EQ(answer(size_7z, Image(27).b), std::nullopt);  // the size field cut off
}

TEST(SizeSqlite, PageSizeAndCount) {
    struct Case {
        std::uint16_t page;
        std::uint32_t count;
        Size want;
    } cases[] = {
        {1, 3, 196'608},  // 1 stands for 65,536
        {512, 1, 512},
        {4096, 0x80000000u, 4096ull << 31},
        {1000, 3, std::nullopt},  // not a power of two
        {256, 3, std::nullopt},   // below 512
        {0, 3, std::nullopt},
        {4096, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        Image img(100);
        // The page size is big-endian at 16 and the page count at 28. The length is their product,
        // so 65,536 × 3 = 196,608, and 4096 << 31 shows the product is not cut to 32 bits.
        img.text(0, "SQLite format 3").be(16, c.page, 2).be(28, c.count, 4);
        EXPECT_EQ(answer(size_sqlite, img.b), c.want) << c.page << " " << c.count;
    }
}

TEST(SizeIso, VolumeSpaceTimesBlockSize) {
    struct Case {
        std::uint32_t blocks;
        std::uint16_t block_size;
        Size want;
    } cases[] = {
        {175, 2048, 358'400},
        {0xFFFFFFFF, 0xFFFF, 0xFFFFFFFFull * 0xFFFF},
        {0, 2048, std::nullopt},
        {175, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        Image img;
        // The block count is written little-endian at 32848 and big-endian at 32852; the block
        // size is at 32896. So 175 × 2048 = 358,400, and the largest inputs still fit in 64 bits.
        img.text(32769, "CD001").u32(32848, c.blocks).be(32852, c.blocks, 4).u16(32896, c.block_size);
        EXPECT_EQ(answer(size_iso, img.b), c.want) << c.blocks;
    }
    // An image of 32850 bytes ends inside the block-count fields.
    EXPECT_EQ(answer(size_iso, Image(32850).b), std::nullopt);
}

// A 64-byte ELF header whose class byte at 4 is 1 for the 32-bit layout and 2 for the 64-bit one;
// every other field stays zero.
Image elf(std::uint8_t cls) {
    Image img(64);
    img.text(0, "\x7F" "ELF").fill(4, 1, cls);
    return img;
}

TEST(SizeElf, LargerOfTheTwoHeaderTables) {
    // 64-bit: section headers at 10,000, 64 bytes each, 30 of them.
    auto wide = elf(2);
    // Program headers give 64 + 56 × 13 = 792 and section headers give 10,000 + 64 × 30 = 11,920.
    // The larger of the two is the answer.
    wide.u64(32, 64).u16(54, 56).u16(56, 13).u64(40, 10'000).u16(58, 64).u16(60, 30);
    EXPECT_EQ(answer(size_elf, wide.b), 11'920u);
    // Program headers reaching further than the section headers decide.
    wide.u64(32, 20'000);
    EXPECT_EQ(answer(size_elf, wide.b), 20'000u + 56 * 13);

    auto narrow = elf(1);
    // In the 32-bit layout the fields sit at other offsets: program headers give 52 + 32 × 9 = 340
    // and section headers give 14,000 + 40 × 29 = 15,160.
    narrow.u32(28, 52).u16(42, 32).u16(44, 9).u32(32, 14'000).u16(46, 40).u16(48, 29);
    EXPECT_EQ(answer(size_elf, narrow.b), 14'000u + 40 * 29);
}

TEST(SizeElf, RefusesAndWraps) {
    EXPECT_EQ(answer(size_elf, elf(3).b), std::nullopt);
    EXPECT_EQ(answer(size_elf, elf(0).b), std::nullopt);
    EXPECT_EQ(answer(size_elf, elf(2).b), std::nullopt);  // all zero: not above 64
    auto tiny = elf(1);
    // 24 + 40 × 1 = 64, which does not pass the minimum.
    tiny.u32(32, 24).u16(46, 40).u16(48, 1);
    EXPECT_EQ(answer(size_elf, tiny.b), std::nullopt);  // exactly 64
    // The sum wraps past 2^64 by design and the wrapped value stands.
    auto wrapped = elf(2);
    // (kMax - 99) + 100 × 2 wraps around to 100.
    wrapped.u64(40, kMax - 99).u16(58, 100).u16(60, 2);
    EXPECT_EQ(answer(size_elf, wrapped.b), 100u);
    EXPECT_EQ(answer(size_elf, Image(5).text(0, "\x7F" "ELF").fill(4, 1, 2).b), std::nullopt);
}

struct Section {
    std::uint32_t raw_size, raw_ptr;
};

// Builds an image with "MZ", the PE offset at 60, "PE\0\0", the section count at pe_at+6 and the
// optional-header size at pe_at+20. Then comes a 40-byte-per-entry section table, with raw size at
// +16 and pointer at +20. fit makes room for all `count` entries, and any not given stay zero.
Image pe(std::uint32_t pe_at, std::uint16_t count, std::uint16_t optional_size, std::initializer_list<Section> s) {
    Image img(pe_at + 24);
    img.text(0, "MZ").u32(60, pe_at).text(pe_at, std::string_view("PE\0\0", 4)).u16(pe_at + 6, count);
    img.u16(pe_at + 20, optional_size);
    std::size_t h = pe_at + 24 + optional_size;
    img.fit(h + 40 * std::size_t{count});
    for (const auto& sec : s) {
        img.u32(h + 16, sec.raw_size).u32(h + 20, sec.raw_ptr);
        h += 40;
    }
    return img;
}

// The answer is the larger of the table's end and the furthest pointer + size among sections with
// a non-zero pointer. For example 0x1400 + 0x200 = 0x1600 beats 0x400 + 0x1000. The header offset
// must lie in 64..4096 and the count in 1..96.
TEST(SizePe, SectionTableAndRawData) {
    struct Case {
        const char* what;
        Image img;
        Size want;
    } cases[] = {
        {"end of the furthest section", pe(128, 2, 240, {{0x1000, 0x400}, {0x200, 0x1400}}), 0x1600},
        {"table end when sections are empty", pe(128, 2, 240, {{0, 0}, {0, 0}}), 128 + 24 + 240 + 80},
        {"pointer 0 does not count", pe(128, 1, 240, {{1 << 20, 0}}), 128 + 24 + 240 + 40},
        {"largest u32 fields", pe(64, 1, 0, {{0xFFFFFFFF, 0xFFFFFFFF}}), 0x1FFFFFFFEull},
        {"header at 4096", pe(4096, 1, 0, {{0x100, 0x2000}}), 0x2100},
        {"header at 4097", pe(4097, 1, 0, {{0x100, 0x2000}}), std::nullopt},
        {"header at 63", pe(63, 1, 0, {{0x100, 0x2000}}), std::nullopt},
        {"97 sections", pe(128, 97, 0, {}), std::nullopt},
        {"96 sections", pe(128, 96, 0, {}), 128 + 24 + 96 * 40},
        {"no section", pe(128, 0, 0, {}), std::nullopt},
    };
    for (auto& c : cases) EXPECT_EQ(answer(size_pe, c.img.b), c.want) << c.what;

    auto not_pe = pe(128, 1, 0, {{0x100, 0x2000}});
    // Changing the third signature byte makes the header not PE.
    not_pe.text(128, "PE\x01");
    EXPECT_EQ(answer(size_pe, not_pe.b), std::nullopt);
    auto cut = pe(128, 2, 0, {{0x100, 0x2000}, {0x100, 0x3000}});
    // The table needs 128 + 24 + 80 bytes, but only 60 of those 80 are kept.
    cut.b.resize(128 + 24 + 60);  // the second section header is cut off
    EXPECT_EQ(answer(size_pe, cut.b), std::nullopt);
}

}  // namespace
}  // namespace mlr
