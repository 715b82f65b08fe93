// Compound files built sector by sector: the allocation table's last used
// sector, the DIFAT that lists the table's sectors, and the stream names.
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/formats/format_functions.hpp"
#include "tests/core/formats/doc_test_support.hpp"

namespace mlr {
namespace {

using test::doc::answer;
using test::doc::Image;
using Size = std::optional<std::uint64_t>;

// Special FAT entry values for a free sector, the end of a chain, a FAT sector and a DIFAT sector.
constexpr std::uint32_t kFree = 0xFFFFFFFF, kEnd = 0xFFFFFFFE, kFatMark = 0xFFFFFFFD, kDifatMark = 0xFFFFFFFC;

// Defaults: 512-byte sectors (shift 9) and one FAT sector, sector 0, listed in the header. There
// is no DIFAT sector, and sector 0 holds only its own FAT mark.
struct Compound {
    std::uint16_t shift = 9;
    std::uint32_t fat_count = 1;
    std::vector<std::uint32_t> header_difat = {0};
    std::uint32_t difat_start = kEnd;
    // Sector number → its u32 entries (the rest of the sector stays free).
    std::map<std::uint32_t, std::vector<std::uint32_t>> sectors = {{0, {kFatMark}}};

    std::vector<std::uint8_t> bytes() const {
        // The sector size comes from the shift: 9 gives 512 and 12 gives 4096.
        const std::size_t s = std::size_t{1} << shift;
        Image img(512);
        // The signature, then the sector shift at 30, the FAT sector count at 44 and the first
        // DIFAT sector at 68.
        img.text(0, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1").u16(30, shift).u32(44, fat_count).u32(68, difat_start);
        // The header's DIFAT list is 436 / 4 = 109 entries from offset 76, and all start free.
        img.fill(76, 436, 0xFF);
        for (std::size_t i = 0; i < header_difat.size(); ++i) img.u32(76 + 4 * i, header_difat[i]);
        for (const auto& [n, entries] : sectors) {
            // Sector n starts at (n + 1) × s, because the header takes the first sector-sized
            // slot.
            const std::size_t at = (std::size_t{n} + 1) * s;
            // Entries not given stay 0xFFFFFFFF, that is free.
            img.fill(at, s, 0xFF);
            for (std::size_t i = 0; i < entries.size(); ++i) img.u32(at + 4 * i, entries[i]);
        }
        return img.b;
    }
};

// FAT entries 0 .. n-1: entry 0 marks the FAT's own sector, the others form one chain.
std::vector<std::uint32_t> chain(std::uint32_t n) {
    // For example, chain(4) is {kFatMark, 2, 3, kEnd}, so n entries are used.
    std::vector<std::uint32_t> e = {kFatMark};
    for (std::uint32_t i = 1; i + 1 < n; ++i) e.push_back(i + 1);
    e.push_back(kEnd);
    return e;
}

// The size is (highest used entry + 2) sectors: the entries plus the header slot. With entry 10
// that is 12 × 512 = 6144.
TEST(SizeOle2, LastUsedSectorOfTheTable) {
    Compound base;
    base.sectors[0] = chain(11);  // highest used entry: 10
    EXPECT_EQ(answer(size_ole2, base.bytes()), 6'144u);

    struct Case {
        const char* what;
        Compound c;
        Size want;
    };
    auto with = [&](auto change) {
        Compound c = base;
        change(c);
        return c;
    };
    // Shifts 13 and 6 are refused, and shifts 12 and 7 scale the same 12 sectors. A 128-byte
    // sector holds 32 entries, so the 11-entry chain still fits.
    Case cases[] = {
        {"shift 13", with([](Compound& c) { c.shift = 13; }), std::nullopt},
        {"shift 6", with([](Compound& c) { c.shift = 6; }), std::nullopt},
        {"shift 12", with([](Compound& c) { c.shift = 12; }), 12 * 4096},
        {"shift 7", with([](Compound& c) { c.shift = 7; }), 12 * 128},
        {"no FAT sector", with([](Compound& c) { c.fat_count = 0; }), std::nullopt},
        {"over a million FAT sectors", with([](Compound& c) { c.fat_count = 1'000'001; }), std::nullopt},
        {"nothing in use", with([](Compound& c) { c.sectors[0] = {}; }), std::nullopt},
        {"empty list", with([](Compound& c) { c.header_difat = {}; }), std::nullopt},
        {"DIFAT mark counts as used", with([](Compound& c) {
             // Entry 40 becomes the highest used one, giving (40 + 2) × 512.
             c.sectors[0].resize(41, kFree);
             c.sectors[0][40] = kDifatMark;
         }), 42 * 512},
        {"free entries in between", with([](Compound& c) { c.sectors[0] = {kFatMark, kFree, kFree, 7}; }), 5 * 512},
        {"second FAT sector", with([](Compound& c) {
             c.fat_count = 2;
             c.header_difat = {0, 2};
             // A 512-byte FAT sector holds 128 entries, so entry 5 of the second one is entry 128
             // + 5 overall.
             c.sectors[2] = {kFree, kFree, kFree, kFree, kFree, 9};
         }), (128 + 5 + 2) * 512},
        {"a free sector after a used one", with([](Compound& c) {
             c.fat_count = 2;
             c.header_difat = {0, 2};
             // The second FAT sector is all free, so the highest used entry stays 10 in the first.
             c.sectors[2] = {};
         }), 6'144},
        {"one sector listed twice", with([](Compound& c) {
             c.fat_count = 2;
             // Sector 0 is read again as the second FAT sector, so its entry 10 counts as entry
             // 128 + 10.
             c.header_difat = {0, 0};
         }), (128 + 10 + 2) * 512},
        {"listed sectors beyond the declared count are ignored", with([](Compound& c) {
             c.header_difat = {0, 2};
             c.sectors[2] = {kFree, kFree, kFree, kFree, kFree, 9};
         }), 6'144},
        {"the header list stops at a free entry", with([](Compound& c) {
             c.fat_count = 3;
             c.header_difat = {0, kFree, 2};
             // Listing stops at the free entry, so sector 2's entries never count.
             c.sectors[2] = {1, 1, 1};
         }), 6'144},
        {"FAT sector beyond the window", with([](Compound& c) {
             c.fat_count = 2;
             // Sector 500 lies far past the built image, so the second FAT sector cannot be read.
             c.header_difat = {0, 500};
         }), std::nullopt},
    };
    for (auto& c : cases) EXPECT_EQ(answer(size_ole2, c.c.bytes()), c.want) << c.what;
}

// Sector 1 is a DIFAT sector: 127 FAT sector numbers, then the number of the next DIFAT sector.
// Its FAT entry 5 is the highest used, giving (5 + 2) × 512.
TEST(SizeOle2, FatSectorsListedByDifatSectors) {
    Compound c;  // the header lists nothing; DIFAT sector 1 lists FAT sector 0
    c.header_difat = {};
    c.difat_start = 1;
    c.sectors[0] = {kFatMark, kDifatMark, kFree, kFree, 3, kEnd};  // highest used: 5
    c.sectors[1] = {0};
    c.sectors[1].resize(127, kFree);
    c.sectors[1].push_back(kEnd);  // no next DIFAT sector
    EXPECT_EQ(answer(size_ole2, c.bytes()), 7 * 512u);

    Compound loop = c;  // a DIFAT sector that names itself as the next: the walk is bounded
    // The answer matches the one without the loop, so the self-reference does not change the
    // result.
    loop.sectors[1].back() = 1;
    EXPECT_EQ(answer(size_ole2, loop.bytes()), 7 * 512u);

    Compound lost = c;  // the next DIFAT sector cannot be read
    // Sector 400 lies past the image, and the unreadable DIFAT sector refuses the whole answer.
    lost.sectors[1].back() = 400;
    EXPECT_EQ(answer(size_ole2, lost.bytes()), std::nullopt);

    Compound cut = c;  // DIFAT entries stop at the first free one
    cut.fat_count = 2;
    // Reading stops at the free second entry, so sector 3 is not taken as a FAT sector.
    cut.sectors[1] = {0, kFree, 3};
    cut.sectors[1].resize(127, kFree);
    cut.sectors[1].push_back(kEnd);
    cut.sectors[3] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    EXPECT_EQ(answer(size_ole2, cut.bytes()), 7 * 512u);
}

// Names are searched as UTF-16LE, each ASCII byte followed by 0. When WordDocument and Workbook
// both appear, doc is chosen.
TEST(ExtOle2, StreamNamesInUtf16) {
    auto utf16 = [](std::string_view s) {
        std::string out;
        for (char ch : s) {
            out += ch;
            out += '\0';
        }
        return out;
    };
    struct Case {
        std::vector<std::string> names;
        std::size_t at;
        std::optional<std::string_view> want;
    } cases[] = {
        {{utf16("Workbook")}, 1024, "xls"},
        {{utf16("Workbook"), utf16("WordDocument")}, 1024, "doc"},
        {{utf16("PowerPoint Document")}, 1024, "ppt"},
        {{utf16("VisioDocument")}, 1024, "vsd"},
        {{utf16("Root Entry")}, 1024, std::nullopt},
        {{"WordDocument"}, 1024, std::nullopt},                  // not UTF-16
        {{utf16("WordDocument")}, 32'768 - 24, "doc"},           // ends at the edge of the search
        {{utf16("WordDocument")}, 32'768 - 23, std::nullopt},    // past it
    };
    for (const auto& c : cases) {
        // 40000 bytes keeps every placed name inside the image. A name past 32768 is missed only
        // because of the search bound.
        Image img(40'000);
        img.text(0, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1");
        std::size_t at = c.at;
        for (const auto& n : c.names) {
            img.text(at, n);
            at += 128;
        }
        // 24 bytes of UTF-16 "WordDocument" placed at 32768 − 24 end exactly at 32768, and one
        // byte later passes it.
        EXPECT_EQ(answer(ext_ole2, img.b), c.want) << c.names.front().size() << " at " << c.at;
    }
}

}  // namespace
}  // namespace mlr
