// ZIP archives built record by record: the walk, its fallback and its bounds,
// and the refiner's markers.
#include <optional>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "core/formats/format_functions.hpp"
#include "support/corpus.hpp"
#include "tests/core/formats/doc_test_support.hpp"

namespace mlr {
namespace {

using test::MemReader;
using test::doc::answer;
using test::doc::Image;
using Size = std::optional<std::uint64_t>;

void local(Image& z, std::string_view name, std::string_view data, std::uint16_t flags = 0,
           std::optional<std::uint32_t> packed = std::nullopt) {
    const std::size_t at = z.b.size();
    z.text(at, "PK\x03\x04").u16(at + 6, flags).u32(at + 18, packed.value_or(static_cast<std::uint32_t>(data.size())));
    z.u32(at + 22, data.size()).u16(at + 26, name.size()).u16(at + 28, 0);
    z.text(at + 30, name).append(data);
}
void central(Image& z, std::string_view name) {
    const std::size_t at = z.b.size();
    z.text(at, "PK\x01\x02").u16(at + 28, name.size()).u16(at + 30, 0).u16(at + 32, 0).text(at + 46, name);
}
void end_record(Image& z, std::string_view comment) {
    const std::size_t at = z.b.size();
    z.text(at, "PK\x05\x06").u16(at + 20, comment.size()).text(at + 22, comment);
}
void zip64_end(Image& z, std::uint64_t record_size, std::size_t body) {
    const std::size_t at = z.b.size();
    z.text(at, "PK\x06\x06").u64(at + 4, record_size).fill(at + 12, body, 0);
}
void zip64_locator(Image& z) {
    const std::size_t at = z.b.size();
    z.text(at, "PK\x06\x07").fill(at + 4, 16, 0);
}
void descriptor(Image& z) {
    const std::size_t at = z.b.size();
    z.text(at, "PK\x07\x08").fill(at + 4, 12, 0);
}

// `archive` followed by `after`, the whole as the window.
std::vector<std::uint8_t> then(const std::vector<std::uint8_t>& archive, const std::vector<std::uint8_t>& after) {
    auto all = archive;
    all.insert(all.end(), after.begin(), after.end());
    return all;
}

TEST(SizeZip, FollowsTheRecords) {
    const auto tail = test::noise(3000, 5);
    {
        Image z;  // stored entries, central directory, end record with a 5-byte comment
        local(z, "a.txt", "alpha");
        local(z, "b.txt", std::string(700, 'b'));
        central(z, "a.txt");
        central(z, "b.txt");
        end_record(z, "12345");
        EXPECT_EQ(answer(size_zip, then(z.b, tail)), z.b.size());
        // An end record whose comment runs past the window still names its end.
        EXPECT_EQ(answer(size_zip, z.b, z.b.size() - 3), z.b.size());
    }
    {
        Image z;  // sizes after the entry in a data descriptor, ZIP64 records before the end record
        local(z, "a", "x");
        descriptor(z);
        central(z, "a");
        zip64_end(z, 44, 44);
        zip64_locator(z);
        end_record(z, "");
        EXPECT_EQ(answer(size_zip, then(z.b, tail)), z.b.size());
    }
}

TEST(SizeZip, BrokenWalksGiveAbsent) {
    Image huge;  // a ZIP64 end record whose size would wrap the position
    local(huge, "a", "x");
    zip64_end(huge, UINT64_MAX - 5, 0);
    end_record(huge, "");
    EXPECT_EQ(answer(size_zip, huge.b), std::nullopt);

    Image past;  // an entry that runs past the window
    local(past, "a", "x", 0, 5000);
    end_record(past, "");
    EXPECT_EQ(answer(size_zip, then(past.b, std::vector<std::uint8_t>(100, 0))), std::nullopt);

    Image cut;  // the window ends inside a central directory header
    local(cut, "a", "x");
    cut.text(cut.b.size(), "PK\x01\x02");
    EXPECT_EQ(answer(size_zip, cut.b), std::nullopt);

    Image lone;  // damage and no end record anywhere
    local(lone, "a", "x");
    lone.append("garbage!");
    EXPECT_EQ(answer(size_zip, then(lone.b, std::vector<std::uint8_t>(500, 0))), std::nullopt);
}

// An end record that describes the central directory starting at `cd_at` and ending where the record begins.
void own_end_record(Image& z, std::size_t cd_at, std::string_view comment) {
    const std::size_t at = z.b.size();
    end_record(z, comment);
    z.u32(at + 12, at - cd_at).u32(at + 16, cd_at);
}

// An archive whose entry cannot be walked: flags 8 (sizes in a data descriptor) or a ZIP64 size.
Image unwalkable(std::uint16_t flags, std::optional<std::uint32_t> packed, std::string_view data = "alpha") {
    Image z;
    local(z, "a.txt", data, flags, packed);
    if (flags & 8) descriptor(z);
    const std::size_t cd = z.b.size();
    central(z, "a.txt");
    own_end_record(z, cd, "ab");
    return z;
}

TEST(SizeZip, UnfollowableEntriesEndAtTheirOwnEndRecord) {
    Image second;  // a later archive on the medium
    local(second, "b", "b");
    const std::size_t second_cd = second.b.size();
    central(second, "b");
    own_end_record(second, second_cd, "xyz");
    const auto gap = test::noise(40'000, 9);
    for (auto [flags, packed] : {std::pair<std::uint16_t, std::optional<std::uint32_t>>{8, std::nullopt},
                                 {0, 0xFFFFFFFFu}}) {
        const Image first = unwalkable(flags, packed);
        EXPECT_EQ(answer(size_zip, then(first.b, gap)), first.b.size()) << flags;
        // The later archive's end record describes a directory counted from its own start.
        EXPECT_EQ(answer(size_zip, then(then(first.b, gap), second.b)), first.b.size()) << flags;
        // An archive stored inside this one: its end record comes first but is not ours.
        const Image inner = unwalkable(flags, packed);
        const Image outer = unwalkable(8, std::nullopt, std::string(reinterpret_cast<const char*>(inner.b.data()), inner.b.size()));
        EXPECT_EQ(answer(size_zip, then(outer.b, gap)), outer.b.size()) << flags;
        // Without an end record of its own the size is unknown, whatever follows.
        Image cut = first;
        cut.b.resize(cut.b.size() - 30);
        EXPECT_EQ(answer(size_zip, then(then(cut.b, gap), second.b)), std::nullopt) << flags;
    }

    Image damaged;  // an unknown record in the chain
    local(damaged, "a", "x");
    damaged.append("PK\x09\x09");
    const std::size_t cd = damaged.b.size();
    central(damaged, "a");
    own_end_record(damaged, cd, "");
    EXPECT_EQ(answer(size_zip, then(damaged.b, gap)), damaged.b.size());

    Image empty;  // an empty archive after damage: no directory at all
    local(empty, "a", "x", 8);
    const std::size_t at = empty.b.size();
    end_record(empty, "");
    empty.u32(at + 12, 0).u32(at + 16, at);
    EXPECT_EQ(answer(size_zip, then(empty.b, gap)), empty.b.size());
}

TEST(SizeZip, EntryOfAnArchiveStopsAtTheEndOfThatArchive) {
    // An archive whose entries keep their sizes in data descriptors: each
    // entry's local header is a candidate of its own.
    Image outer;
    local(outer, "a.txt", "alpha", 8);
    descriptor(outer);
    const std::size_t entry = outer.b.size();
    local(outer, "b.txt", std::string(300, 'b'), 8);
    descriptor(outer);
    const std::size_t cd = outer.b.size();
    central(outer, "a.txt");
    central(outer, "b.txt");
    own_end_record(outer, cd, "");
    // Far after it, an end record that would pass for the entry's own.
    Image medium = outer;
    medium.append(std::string(20'000, 'x'));
    const std::size_t decoy_cd = medium.b.size();
    central(medium, "c");
    const std::size_t decoy = medium.b.size();
    end_record(medium, "");
    medium.u32(decoy + 12, decoy - decoy_cd).u32(decoy + 16, decoy_cd - entry);
    const std::vector<std::uint8_t> from_entry(medium.b.begin() + static_cast<std::ptrdiff_t>(entry), medium.b.end());
    EXPECT_EQ(answer(size_zip, from_entry), std::nullopt);
    EXPECT_EQ(answer(size_zip, medium.b), outer.b.size());
}

TEST(SizeZip, Zip64EndRecordIsCheckedThroughItsLocator) {
    auto zip64 = [](std::uint64_t stated_offset) {
        Image z;
        local(z, "a", "x", 0, 0xFFFFFFFFu);
        const std::size_t cd = z.b.size();
        central(z, "a");
        const std::size_t rec = z.b.size();
        zip64_end(z, 44, 44);
        z.u64(rec + 40, rec - cd).u64(rec + 48, stated_offset);
        const std::size_t loc = z.b.size();
        zip64_locator(z);
        z.u64(loc + 8, rec);
        const std::size_t end = z.b.size();
        end_record(z, "");
        z.u32(end + 12, 0xFFFFFFFFu).u32(end + 16, 0xFFFFFFFFu);
        return std::pair{z, cd};
    };
    const auto gap = test::noise(5000, 4);
    auto [good, cd] = zip64(0);
    good = zip64(cd).first;
    EXPECT_EQ(answer(size_zip, then(good.b, gap)), good.b.size());
    const Image wrong = zip64(cd + 1).first;  // its directory does not end at its ZIP64 record
    EXPECT_EQ(answer(size_zip, then(wrong.b, gap)), std::nullopt);
}

// Where end-record signatures stand, relative to one another and to the
// 32 KiB pieces in which the window is searched: the one that is the
// archive's own counts, whatever stands around it.
TEST(SizeZip, OwnEndRecordAmongManyHits) {
    constexpr std::size_t kWindow = 120'000, kPiece = 32'768;
    struct Case {
        const char* what;
        std::vector<std::size_t> decoys;
        std::size_t own;
    } cases[] = {
        {"one piece after a hit, fully inside it", {100}, 100 + kPiece - 4},
        {"across the end of the piece after a hit", {100}, 100 + kPiece - 2},
        {"starting three bytes before that end", {100}, 100 + kPiece - 3},
        {"just past that piece", {100}, 100 + kPiece},
        {"far apart", {100}, 100 + 2 * kPiece + 77},
        {"close to the window's end", {100, kWindow - 60}, kWindow - 30},
        {"the first of two that would both fit", {}, 5000},
        {"after signatures back to back", {}, 100'004},
    };
    for (auto& c : cases) {
        if (std::string_view(c.what).starts_with("after"))
            for (std::size_t a = 40; a < 100'000; a += 4) c.decoys.push_back(a);
        Image z;
        local(z, "a", "x", 8);
        const std::size_t cd = z.b.size();
        central(z, "a");
        z.fill(z.b.size(), kWindow - z.b.size(), 0x11);
        for (std::size_t a : c.decoys) z.text(a, "PK\x05\x06").u16(a + 20, 0);
        // The directory is taken to run up to the record: only a record at `own` fits it.
        z.text(c.own, "PK\x05\x06").u32(c.own + 12, c.own - cd).u32(c.own + 16, cd).u16(c.own + 20, 0);
        if (std::string_view(c.what).starts_with("the first")) {
            const std::size_t later = 9000;
            z.text(later, "PK\x05\x06").u32(later + 12, later - cd).u32(later + 16, cd).u16(later + 20, 0);
        }
        EXPECT_EQ(answer(size_zip, z.b), c.own + 22) << c.what;
    }

    // An unreadable stretch ends the search as it ends any search.
    Image z;
    local(z, "a", "x", 8);
    const std::size_t cd = z.b.size();
    central(z, "a");
    z.fill(z.b.size(), 200'000, 0x11);
    const std::size_t own = 150'000;
    z.text(own, "PK\x05\x06").u32(own + 12, own - cd).u32(own + 16, cd).u16(own + 20, 0);
    EXPECT_EQ(answer(size_zip, z.b), own + 22);
    MemReader medium(z.b);
    medium.add_bad_range(100'000, 100'001);
    ProbeCtx ctx(medium, 0, z.b.size());
    EXPECT_EQ(size_zip(ctx), std::nullopt);
}

TEST(SizeZip, RecordCountIsBounded) {
    // Data descriptors back to back, the end record after the 200,000th record or before it.
    for (auto [records, want] : {std::pair<std::uint64_t, Size>{199'999, 199'999 * 16 + 22}, {200'000, std::nullopt}}) {
        const std::uint64_t end_at = records * 16;
        test::doc::MadeReader medium(end_at + 22,
                                     test::doc::repeated("PK\x07\x08", 16, end_at, "PK\x05\x06"));
        ProbeCtx ctx(medium, 0, medium.size());
        EXPECT_EQ(size_zip(ctx), want) << records;
    }
}

TEST(ExtZip, FirstMarkerInOrderDecides) {
    struct Case {
        std::vector<std::string> names;
        std::optional<std::string_view> want;
    } cases[] = {
        {{"[Content_Types].xml", "_rels/.rels", "word/document.xml"}, "docx"},
        {{"xl/workbook.xml"}, "xlsx"},
        {{"ppt/presentation.xml"}, "pptx"},
        {{"mimetypeapplication/vnd.oasis.opendocument.text"}, "odt"},
        {{"mimetypeapplication/vnd.oasis.opendocument.spreadsheet"}, "ods"},
        {{"mimetypeapplication/vnd.oasis.opendocument.presentation"}, "odp"},
        {{"mimetypeapplication/epub+zip"}, "epub"},
        {{"META-INF/MANIFEST.MF", "AndroidManifest.xml"}, "apk"},
        {{"META-INF/MANIFEST.MF"}, "jar"},
        {{"xl/workbook.xml", "word/document.xml"}, "docx"},
        {{"mimetype", "application/vnd.oasis.opendocument.text"}, std::nullopt},  // not adjacent
        {{"readme.txt"}, std::nullopt},
    };
    for (const auto& c : cases) {
        Image z;
        for (const auto& n : c.names) local(z, n, "");
        EXPECT_EQ(answer(ext_zip, z.b), c.want) << c.names.front();
    }
    Image late;  // beyond the first 64 KiB
    local(late, "filler", std::string(65'536, 'f'));
    local(late, "word/document.xml", "");
    EXPECT_EQ(answer(ext_zip, late.b), std::nullopt);
}

}  // namespace
}  // namespace mlr
