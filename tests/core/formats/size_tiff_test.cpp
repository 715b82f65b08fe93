/*
 * Checks size_tiff, which is expected to give the end of the furthest byte a TIFF's directories
 * point at, on images built in memory in both byte orders. The Tiff builder zero-fills a buffer of
 * fixed size and writes the header. It then lays down directories of 12-byte entries and the
 * arrays they point to, with every field going through put16 or put32 in the chosen order. The
 * cases cover strips, out-of-line arrays, chained and nested directories, cycles and the visit
 * limit, and the answer must be absent when a directory or pointer array lies beyond the image. A
 * last test runs a Canon raw file through its table row.
 */
#include <gtest/gtest.h>

#include "core/formats/format_functions.hpp"
#include "tests/core/formats/byte_builder.hpp"

namespace mlr::test {
namespace {

using Size = std::optional<std::uint64_t>;

// Field type codes written into each entry's type field.
enum : std::uint16_t { kByte = 1, kAscii = 2, kShort = 3, kLong = 4, kDouble = 12 };

// One 12-byte directory entry before it is written: tag and type as 16-bit values, count and value
// as 32-bit ones.
struct Entry {
    std::uint16_t tag, type;
    std::uint32_t count, value;  // the value field as a u32 of the file's byte order
};

// A TIFF laid out field by field, in either byte order.
class Tiff {
public:
    // The buffer is zeroed to `size` bytes up front, so any field not written reads as zero, and
    // every later write must fall inside it. The header is the order mark twice, then 42, then the
    // first directory's offset at 4.
    Tiff(bool little_endian, std::size_t size, std::uint32_t first_dir = 8) : le_(little_endian), b_(size, 0) {
        b_[0] = b_[1] = little_endian ? 'I' : 'M';
        put16(2, 42);
        put32(4, first_dir);
    }
    // Writes v low byte first when little-endian and high byte first otherwise. b_.at throws on a
    // write past the buffer, so a layout that overruns fails loudly instead of growing the image.
    void put16(std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 2; ++i) b_.at(at + i) = static_cast<std::uint8_t>(v >> (8 * (le_ ? i : 1 - i)));
    }
    void put32(std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b_.at(at + i) = static_cast<std::uint8_t>(v >> (8 * (le_ ? i : 3 - i)));
    }
    // How a writer stores one or two SHORTs in a value field: from its first byte on.
    std::uint32_t short_field(std::uint16_t a, std::uint16_t b = 0) const {
        // Little-endian puts a in the low half and big-endian puts it in the high half, and put32
        // writes that half first in both orders, so a always lands in the field's first two bytes.
        return le_ ? a | (std::uint32_t{b} << 16) : (std::uint32_t{a} << 16) | b;
    }
    // Writes the entry count at `at`, the entries from at + 2 at 12 bytes each, then the
    // next-directory offset. Three entries at 8 fill 10 through 45 and put the next offset at 46.
    Tiff& dir(std::size_t at, const std::vector<Entry>& entries, std::uint32_t next = 0) {
        put16(at, static_cast<std::uint32_t>(entries.size()));
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const std::size_t e = at + 2 + 12 * i;
            put16(e, entries[i].tag);
            put16(e + 2, entries[i].type);
            put32(e + 4, entries[i].count);
            put32(e + 8, entries[i].value);
        }
        put32(at + 2 + 12 * entries.size(), next);
        return *this;
    }
    // longs and shorts lay out the arrays that entries point to, at 4 and 2 bytes per item, and
    // return *this so they chain after dir.
    Tiff& longs(std::size_t at, const std::vector<std::uint32_t>& v) {
        for (std::size_t i = 0; i < v.size(); ++i) put32(at + 4 * i, v[i]);
        return *this;
    }
    Tiff& shorts(std::size_t at, const std::vector<std::uint32_t>& v) {
        for (std::size_t i = 0; i < v.size(); ++i) put16(at + 2 * i, v[i]);
        return *this;
    }
    const Bytes& bytes() const { return b_; }

private:
    bool le_;
    Bytes b_;
};

constexpr std::uint16_t kWidth = 256, kStripOffsets = 273, kStripByteCounts = 279, kDescription = 270,
                        kSubIfds = 330, kJpegOffset = 513, kJpegLength = 514, kExif = 34665, kGps = 34853;

struct TiffCase {
    std::string what;
    Tiff tiff;
    Size size;
};

// One strip of 50 bytes at 200, both given as LONGs inside the value fields, so the image ends at
// 250.
Tiff one_strip(bool le) {
    Tiff t(le, 300);
    t.dir(8, {{kWidth, kShort, 1, t.short_field(16)}, {kStripOffsets, kLong, 1, 200}, {kStripByteCounts, kLong, 1, 50}});
    return t;
}

TEST(SizeTiff, DirectoriesTagsAndStrips) {
    std::vector<TiffCase> cases;
    // Every case is built twice, once per byte order, with the same expected size.
    for (bool le : {true, false}) {
        const std::string order = le ? "II: " : "MM: ";
        cases.push_back({order + "one strip", one_strip(le), 250});
        {
            Tiff t(le, 300);
            t.dir(8, {{kStripOffsets, kShort, 1, t.short_field(200)}, {kStripByteCounts, kShort, 1, t.short_field(50)}});
            cases.push_back({order + "one SHORT in the value field", t, 250});
        }
        {
            Tiff t(le, 300);
            // Offsets 100 and 200 with counts 10 and 60 end at 110 and 260, and the larger wins.
            t.dir(8, {{kStripOffsets, kShort, 2, t.short_field(100, 200)},
                      {kStripByteCounts, kShort, 2, t.short_field(10, 60)}});
            cases.push_back({order + "two SHORTs in the value field", t, 260});
        }
        {
            Tiff t(le, 300);
            // Three items no longer fit the 4-byte value field, so each value is an offset to an
            // array, at 100 and 120. The last strip, 500 + 30, ends at 530.
            t.dir(8, {{kStripOffsets, kLong, 3, 100}, {kStripByteCounts, kShort, 3, 120}});
            t.longs(100, {300, 400, 500}).shorts(120, {10, 20, 30});
            cases.push_back({order + "strip arrays", t, 530});
        }
        {
            Tiff t(le, 300);
            // Only one byte count is given, so only the strip at 250 pairs with it: the answer is
            // 260, not 510.
            t.dir(8, {{kStripOffsets, kLong, 3, 100}, {kStripByteCounts, kLong, 1, 10}});
            t.longs(100, {250, 400, 500});
            cases.push_back({order + "pairs only as many as the shorter list", t, 260});
        }
        {
            Tiff t(le, 300);
            // The 40-byte description at 1000 reaches furthest, to 1040, well past the 300-byte
            // image, and it is counted without being read.
            t.dir(8, {{kDescription, kAscii, 40, 1000}, {kWidth, 13, 10, 500}, {kWidth, kDouble, 1, 600}});
            cases.push_back({order + "tag data past the limit is counted, not read", t, 1040});
        }
        {
            Tiff t(le, 300);
            t.dir(8, {{kJpegOffset, kLong, 1, 100}, {kJpegLength, kLong, 1, 1400}});
            cases.push_back({order + "JPEG interchange format", t, 1500});
        }
        {
            Tiff t(le, 600);
            // The first directory's next offset leads to a second one at 300, whose strip, 900 +
            // 124, ends at 1024.
            t.dir(8, {{kStripOffsets, kLong, 1, 100}, {kStripByteCounts, kLong, 1, 10}}, 300);
            t.dir(300, {{kStripOffsets, kLong, 1, 900}, {kStripByteCounts, kLong, 1, 124}});
            cases.push_back({order + "second page", t, 1024});
        }
        {
            Tiff t(le, 600);
            t.dir(8, {{kStripOffsets, kLong, 1, 100}, {kStripByteCounts, kLong, 1, 10}}, 300);
            // The second directory points back to 8, so the walk must stop and still give 700 +
            // 10.
            t.dir(300, {{kStripOffsets, kLong, 1, 700}, {kStripByteCounts, kLong, 1, 10}}, 8);
            cases.push_back({order + "directories in a cycle", t, 710});
        }
        {
            Tiff t(le, 600);
            t.dir(8, {{kStripOffsets, kLong, 1, 100}, {kStripByteCounts, kLong, 1, 10}}, 300);
            // A count of 5000 would need 60,000 bytes of entries after 300, far beyond the
            // 600-byte image. That directory adds nothing, and only the first strip, ending at
            // 110, counts.
            t.put16(300, 5000);
            t.put32(302 + 8, 9000);  // would reach far if it were read
            cases.push_back({order + "second directory of 5000 entries", t, 110});
        }
        {
            Tiff t(le, 2000);
            // Sub-directories are reached through a two-item SubIFD array at 100 and through the
            // Exif and GPS pointers. The JPEG data named in the one at 600 ends at 2000, past
            // every description.
            t.dir(8, {{kSubIfds, kLong, 2, 100}, {kExif, kLong, 1, 300}, {kGps, kLong, 1, 400}});
            t.longs(100, {500, 600});
            t.dir(300, {{kDescription, kAscii, 10, 1100}});
            t.dir(400, {{kDescription, kAscii, 10, 1200}});
            t.dir(500, {{kDescription, kAscii, 10, 1300}});
            t.dir(600, {{kJpegOffset, kLong, 1, 1000}, {kJpegLength, kLong, 1, 1000}});
            cases.push_back({order + "SubIFDs, Exif and GPS directories", t, 2000});
        }
        {
            Tiff t(le, 300);
            // An Exif pointer past the image makes the whole answer absent, unlike plain tag data
            // past it.
            t.dir(8, {{kExif, kLong, 1, 5000}});
            cases.push_back({order + "Exif directory beyond the limit", t, std::nullopt});
        }
        {
            Tiff t(le, 300);
            // 100 LONG offsets at 290 would run to 690, past the 300-byte image.
            t.dir(8, {{kStripOffsets, kLong, 100, 290}, {kStripByteCounts, kLong, 1, 10}});
            cases.push_back({order + "strip offsets beyond the limit", t, std::nullopt});
        }
        {
            Tiff t(le, 40);
            // Three entries need bytes up to 50, but the image holds only 40.
            t.put16(8, 3);  // three entries, the third cut off
            cases.push_back({order + "directory cut by the limit", t, std::nullopt});
        }
        {
            Tiff t(le, 100);
            t.dir(8, {});
            cases.push_back({order + "empty first directory", t, std::nullopt});
        }
        {
            Tiff t(le, 300);
            // The single entry's data fits in its value field, so the answer is the directory's
            // own end: 8 + 2 + 12 + 4 = 26.
            t.dir(8, {{kWidth, kShort, 1, 16}}, 0);
            t.put32(8 + 2 + 12, 0);
            cases.push_back({order + "directory alone", t, 26});
        }
    }
    {
        Tiff t(true, 300);
        t.dir(8, {{kStripOffsets, kLong, 1, 200}, {kStripByteCounts, kLong, 1, 50}});
        Bytes b = t.bytes();
        // Changing II into IM leaves an order mark that names neither order.
        b[1] = 'M';
        EXPECT_EQ(run_placed(size_tiff, b, 64), std::nullopt) << "mixed byte order mark";
    }
    for (const auto& c : cases) EXPECT_EQ(run_placed(size_tiff, c.tiff.bytes(), 0), c.size) << c.what;
}

// At most 65 directories are visited, in last-in first-out order.
TEST(SizeTiff, SixtyFiveDirectoriesAtMost) {
    // 70 directories of 18 bytes each sit in their own 32-byte slots, chained in order, and each
    // names 5 description bytes at 10,000 + k. Only k = 0 to 64 are visited, so the furthest end
    // is 10,064 + 5.
    Tiff t(true, 8 + 70 * 32);
    for (std::uint32_t k = 0; k < 70; ++k)
        t.dir(8 + 32 * k, {{kDescription, kAscii, 5, 10'000 + k}}, k + 1 < 70 ? 8 + 32 * (k + 1) : 0);
    EXPECT_EQ(run_placed(size_tiff, t.bytes(), 0), 10'005u + 64);
}

// Hostile SubIFD lists (thousands of pointers, most of them repeats) cost
// little memory, and which directories get visited stays as the rule says:
// the pointers are pushed in order, the last visited first, 65 visits at most.
TEST(SizeTiff, LongSubIfdListsVisitTheRightDirectories) {
    for (std::uint32_t distinct : {63u, 64u}) {
        Tiff t(true, 41'000);
        t.dir(8, {{kSubIfds, kLong, 4096, 1000}, {kSubIfds, kLong, 4096, 18'000}});
        std::vector<std::uint32_t> first(4096), second(4096);
        for (std::uint32_t i = 0; i < 4096; ++i) {
            // Bytes from 40,000 on are zero, so each of these pointers reads as a directory with
            // no entries.
            first[i] = 40'000 + 2 * (i % distinct);  // empty directories: each visit uses one of the 65
            second[i] = 40'000 + 2 * ((i * 7) % distinct);
        }
        first[0] = 36'000;  // the first pushed: visited last, if at all
        t.longs(1000, first).longs(18'000, second);
        t.dir(36'000, {{kDescription, kAscii, 100, 50'000}});
        // With 63 distinct empty directories, the root, those 63 and the one at 36,000 make 65
        // visits, so that directory's description end, 50,100, counts. With 64, the limit is spent
        // first, and the furthest byte is the end of the second pointer array: 18,000 + 4 × 4096 =
        // 34,384.
        const Size expected = distinct == 63 ? 50'100u : 18'000u + 4 * 4096;
        EXPECT_EQ(run_placed(size_tiff, t.bytes(), 0), expected) << distinct << " distinct empty directories";
    }
}

// A Canon raw file: TIFF directories for the previews, the Exif directory,
// and the raw data last, found through the fourth directory.
TEST(SizeTiff, CanonRawThroughItsRow) {
    // The first directory sits at 16 rather than 8, which leaves bytes 8 to 15 for the raw header:
    // two letters, a 16-bit value and the raw directory's offset.
    Tiff t(true, 30'000, 16);
    t.put16(8, 'C' | ('R' << 8));
    t.put16(10, 2);
    t.put32(12, 600);  // the raw directory, also reached through the chain
    // Directories chain 16, 400, 500, 600. The last one holds the raw strip, 10,000 + 20,000,
    // which ends at 30,000, the furthest of all.
    t.dir(16, {{kWidth, kShort, 1, 64}, {kStripOffsets, kLong, 1, 2000}, {kStripByteCounts, kLong, 1, 3000},
               {kExif, kLong, 1, 300}},
          400);
    t.dir(300, {{kDescription, kAscii, 20, 5000}});
    t.dir(400, {{kJpegOffset, kLong, 1, 5100}, {kJpegLength, kLong, 1, 900}}, 500);
    t.dir(500, {{kStripOffsets, kLong, 1, 6000}, {kStripByteCounts, kLong, 1, 4000}}, 600);
    t.dir(600, {{kStripOffsets, kLong, 1, 10'000}, {kStripByteCounts, kLong, 1, 20'000}, {0xC640, kShort, 3, 700}});
    const auto row = table_row("cr2");
    const Bytes& b = t.bytes();
    // The built bytes must start with the row's magic, so the row really applies to this image.
    ASSERT_TRUE(std::equal(row.magic.begin(), row.magic.end(), b.begin()));
    EXPECT_EQ(run_placed(row.size_fn, b, 4096), 30'000u);
    // Cut at half: the directories are all there, but the size passes the end of the medium.
    EXPECT_EQ(run_placed(row.size_fn, truncated(b, 15'000), 0), 30'000u);
}

}  // namespace
}  // namespace mlr::test
