/*
 * Tests the MFT record layer. ntfs_apply_fixups restores sector-end words from the update sequence
 * array. ntfs_decode_runs turns a run list into DataRuns. ntfs_parse_record extracts name, parent,
 * modified time, resident data or runs from a repaired record. RecordBuilder yields both the
 * on-disk image and the repaired one, so tests either apply fixups to on_disk() or feed repaired()
 * straight to the parser. Malformed cases check that bad offsets and lengths are dropped rather
 * than read past the buffer.
 */
#include <gtest/gtest.h>

#include "core/fs/ntfs_record.hpp"
#include "ntfs_builder.hpp"

namespace mlr {
namespace {

using test::kNsDos;
using test::kNsPosix;
using test::kNsWin32;
using test::RecordBuilder;

TEST(NtfsFixups, RepairEverySectorFromTheArray) {
    const RecordBuilder r = RecordBuilder().file_name(5, u"a.txt").data({1, 2, 3});
    std::vector<std::uint8_t> disk = r.on_disk();
    const std::vector<std::uint8_t> want = r.repaired();
    ASSERT_EQ(disk.size(), want.size());
    // Makes sure the on-disk image differs, so the test cannot pass when ntfs_apply_fixups changes
    // nothing.
    ASSERT_NE(disk, want);
    ASSERT_TRUE(ntfs_apply_fixups(disk, 512));
    // Everything but the array itself, which stays as on the disk, is repaired.
    EXPECT_TRUE(std::equal(disk.begin(), disk.begin() + 48, want.begin()));
    EXPECT_TRUE(std::equal(disk.begin() + 54, disk.end(), want.begin() + 54));
}

TEST(NtfsFixups, StrideIsTheSectorSizeNotAFixed512) {
    // 4,096-byte record, 4,096-byte sectors, count 2: one fixup at bytes 4,094..4,095.
    std::vector<std::uint8_t> rec(4096, 0);
    test::put16(rec, 4, 48);
    test::put16(rec, 6, 2);
    // The check value 0x1234 sits at 48 and the one saved word, 0xBEEF, at 50. The sector end at
    // 4,094 must carry the check value and receives 0xBEEF back, stored little-endian as EF BE.
    test::put16(rec, 48, 0x1234);
    test::put16(rec, 50, 0xBEEF);
    test::put16(rec, 510, 0x5555);  // where a 512 stride would look
    test::put16(rec, 4094, 0x1234);
    ASSERT_TRUE(ntfs_apply_fixups(rec, 4096));
    EXPECT_EQ(rec[4094], 0xEF);
    EXPECT_EQ(rec[4095], 0xBE);
    EXPECT_EQ(rec[510], 0x55);
}

TEST(NtfsFixups, RecordsInBlocksOf512OnLargeSectors) {
    // What mkntfs writes with 4,096-byte sectors: 4,096-byte records whose
    // update sequence still covers every 512 bytes (9 entries).
    const RecordBuilder r = RecordBuilder(1, 4096, 512).file_name(5, u"mini.txt").data(std::vector<std::uint8_t>(900, 0x41));
    std::vector<std::uint8_t> disk = r.on_disk();
    // Nine entries are one check word plus eight 512-byte blocks. Even with 4,096 passed as the
    // sector size, every 512-byte end must be restored.
    ASSERT_EQ(test::le16_at(disk, 6), 9);
    ASSERT_TRUE(ntfs_apply_fixups(disk, 4096));
    const MftRecord rec = ntfs_parse_record(disk);
    ASSERT_TRUE(rec.resident);
    // The 900 bytes of resident data cross those block ends, so they only read back whole if the
    // ends are restored.
    EXPECT_EQ(*rec.resident, std::vector<std::uint8_t>(900, 0x41)) << "the words at 510, 1022 are repaired";
}

TEST(NtfsFixups, RefusedRecords) {
    struct Case {
        const char* what;
        std::uint16_t array, count;
        std::size_t size;
        bool torn;
        const char* error;
    };
    // A count below 2 is refused. So is an array at 1,020 with count 3, which needs bytes up to
    // 1,026 of a 1,024-byte record. Flipping byte 1,022 makes the last sector end disagree with
    // the check word.
    const Case cases[] = {
        {"count 1", 48, 1, 1024, false, "USA hors bornes"},
        {"count 0", 48, 0, 1024, false, "USA hors bornes"},
        {"array past the end", 1020, 3, 1024, false, "USA hors bornes"},
        {"sector written after the record", 48, 3, 1024, true,
         "fixup incohérent (enregistrement partiellement réécrit)"},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> rec = RecordBuilder().file_name(5, u"x").on_disk();
        test::put16(rec, 4, c.array);
        test::put16(rec, 6, c.count);
        if (c.torn) rec[1022] ^= 0xFF;
        auto r = ntfs_apply_fixups(rec, 512);
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error().message, c.error) << c.what;
    }
}

TEST(NtfsFixups, ShortRecordIsRepairedAsFarAsItGoes) {
    std::vector<std::uint8_t> rec = RecordBuilder().file_name(5, u"x").on_disk();
    // Only the first sector end, at 510, lies inside 600 bytes. The missing second one is skipped,
    // not treated as an error.
    rec.resize(600);  // the second sector's fixup word lies beyond
    EXPECT_TRUE(ntfs_apply_fixups(rec, 512));
}

TEST(NtfsRuns, DecodeRunLists) {
    using R = std::vector<DataRun>;
    struct Case {
        const char* what;
        std::vector<std::uint8_t> list;
        R want;
    };
    // A header's low nibble is the length size and its high nibble the offset size. 0x31: 5
    // clusters at 0x001000 = 4096. 0x01: 4 sparse clusters with no offset. 0x21: 3 clusters at
    // delta 0xFF00 = -256 from the last real lcn, giving 3840. 0x00 ends the list.
    const Case cases[] = {
        {"sparse keeps the previous lcn, negative delta",
         {0x31, 0x05, 0x00, 0x10, 0x00, 0x01, 0x04, 0x21, 0x03, 0x00, 0xFF, 0x00},
         R{{4096, 5}, {std::nullopt, 4}, {3840, 3}}},
        {"first delta negative", {0x21, 0x03, 0xFF, 0xFF}, R{}},
        {"length size 9 ends", {0x11, 0x02, 0x05, 0x09, 1, 2, 3, 4, 5, 6, 7, 8, 9, 1}, R{{5, 2}}},
        {"offset size 9 ends", {0x11, 0x02, 0x05, 0x90}, R{{5, 2}}},
        {"length size 0 ends", {0x11, 0x02, 0x05, 0x10, 0x07}, R{{5, 2}}},
        {"truncated field ends", {0x11, 0x02, 0x05, 0x32, 0x01}, R{{5, 2}}},
        {"zero clusters kept", {0x11, 0x00, 0x05, 0x00}, R{{5, 0}}},
        {"delta past 2^63 ends", {0x81, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F,
                                  0x81, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, R{{0x7FFFFFFFFFFFFFFF, 1}}},
    };
    for (const Case& c : cases) EXPECT_EQ(ntfs_decode_runs(c.list), c.want) << c.what;
}

TEST(NtfsRuns, StopAfter65537Runs) {
    std::vector<std::uint8_t> list;
    // Each 0x01 0x01 pair is a well-formed one-cluster sparse run, yet only 65,537 of the 70,000
    // are returned.
    for (int i = 0; i < 70'000; ++i) list.insert(list.end(), {0x01, 0x01});  // sparse runs of one cluster
    EXPECT_EQ(ntfs_decode_runs(list).size(), 65'537u);
}

TEST(NtfsRecord, NameChoice) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::u16string, std::uint8_t>> names;
        std::string want;
    };
    // A Win32 or POSIX name beats a DOS one in either order, and the first of two long names is
    // kept. A DOS name is used only when alone. An unpaired surrogate becomes U+FFFD, bytes EF BF
    // BD.
    const Case cases[] = {
        {"DOS then Win32", {{u"REPORT~1.DOC", kNsDos}, {u"report.docx", kNsWin32}}, "report.docx"},
        {"Win32 then DOS", {{u"report.docx", kNsWin32}, {u"REPORT~1.DOC", kNsDos}}, "report.docx"},
        {"DOS alone", {{u"REPORT~1.DOC", kNsDos}}, "REPORT~1.DOC"},
        {"two Win32 names", {{u"first.txt", kNsWin32}, {u"second.txt", kNsWin32}}, "first.txt"},
        {"POSIX counts as long", {{u"A~1", kNsDos}, {u"a:b", kNsPosix}}, "a:b"},
        {"accents and an unpaired surrogate", {{u"été\xD800.txt", 3}}, "été\xEF\xBF\xBD.txt"},
    };
    for (const Case& c : cases) {
        RecordBuilder b;
        std::uint64_t parent = 40;
        for (const auto& [n, ns] : c.names) b.file_name(parent++, n, ns);
        MftRecord r = ntfs_parse_record(b.repaired());
        ASSERT_TRUE(r.name) << c.what;
        EXPECT_EQ(*r.name, c.want) << c.what;
    }
    MftRecord r = ntfs_parse_record(RecordBuilder().file_name(0x1234, u"x").repaired());
    // The parent read back must be exactly the record number given to the builder.
    EXPECT_EQ(r.parent, 0x1234u) << "the sequence number is dropped";
}

TEST(NtfsRecord, AttributesRead) {
    MftRecord r = ntfs_parse_record(RecordBuilder()
                                        .std_info(test::filetime(1'700'000'000))
                                        .file_name(5, u"a.bin")
                                        .named_data({9, 9, 9})
                                        .data({1, 2, 3})
                                        .repaired());
    // The named stream {9,9,9} is skipped in favour of the unnamed one. Resident data leaves runs
    // empty and data_size 0.
    EXPECT_EQ(r.modified, "2023-11-14 22:13");
    EXPECT_EQ(r.resident, (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_FALSE(r.runs);
    EXPECT_EQ(r.data_size, 0u);

    MftRecord nr = ntfs_parse_record(
        RecordBuilder().std_info(0).runs(test::run_list({{100, 3}, {std::nullopt, 2}}), 20'000).repaired());
    EXPECT_FALSE(nr.modified) << "a FILETIME of 0 gives no time";
    EXPECT_FALSE(nr.name);
    ASSERT_TRUE(nr.runs);
    EXPECT_EQ(*nr.runs, (std::vector<DataRun>{{100, 3}, {std::nullopt, 2}}));
    EXPECT_EQ(nr.data_size, 20'000u);
}

TEST(NtfsRecord, MalformedAttributesNeverReadOutside) {
    const std::vector<std::uint8_t> good = RecordBuilder().file_name(5, u"name.txt").data({1, 2, 3}).repaired();
    // The first attribute starts at 56. first + 24 + 64 assumes file name content after a 24-byte
    // resident header, where offset 64 holds the name length.
    const std::size_t first = 56;
    struct Case {
        const char* what;
        std::size_t at;
        std::uint32_t value;
        int width;
    };
    const Case cases[] = {
        {"attribute length below 16", first + 4, 8, 4},
        {"attribute length past bytes in use", first + 4, 4000, 4},
        {"bytes in use past the record", 24, 100'000, 4},
        {"name length past the end", first + 24 + 64, 255, 1},
        {"content offset past the end", first + 20, 0xFFFF, 2},
        {"first attribute past the end", 20, 0xFFF0, 2},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> rec = good;
        if (c.width == 1) rec[c.at] = static_cast<std::uint8_t>(c.value);
        if (c.width == 2) test::put16(rec, c.at, static_cast<std::uint16_t>(c.value));
        if (c.width == 4) test::put32(rec, c.at, c.value);
        MftRecord r = ntfs_parse_record(rec);  // the sanitizer build checks the reads
        // Passes when the name is missing or unchanged, so a broken attribute may be dropped but
        // must never yield a different name.
        EXPECT_FALSE(r.name && *r.name != "name.txt") << c.what;
    }
    // A non-resident header cut short by its attribute's length, and a run
    // list that would start past the attribute: both ignored.
    for (std::uint16_t list_at : {std::uint16_t{64}, std::uint16_t{0x7FFF}}) {
        std::vector<std::uint8_t> a(48, 0);
        // Type 0x80 with byte 8 set to 1 makes a non-resident data attribute, and offset 32 holds
        // the run list offset. The first pass declares 48 bytes, the second 72 with the list at
        // 0x7FFF.
        test::put32(a, 0, 0x80);
        test::put32(a, 4, list_at == 64 ? 48 : 72);
        a[8] = 1;
        if (list_at != 64) a.resize(72, 0);
        test::put16(a, 32, list_at);
        MftRecord r = ntfs_parse_record(RecordBuilder().raw(a).repaired());
        EXPECT_FALSE(r.runs);
    }
}

}  // namespace
}  // namespace mlr
