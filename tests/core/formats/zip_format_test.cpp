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

TEST(SizeZip, UnfollowableEntriesEndAtTheLastEndRecord) {
    auto archive = [](std::uint16_t flags, std::optional<std::uint32_t> packed) {
        Image z;
        local(z, "a.txt", "alpha", flags, packed);
        central(z, "a.txt");
        end_record(z, "ab");
        return z;
    };
    Image second;  // a later archive on the medium: its end record wins
    local(second, "b", "b");
    central(second, "b");
    end_record(second, "xyz");
    const auto gap = test::noise(40'000, 9);
    for (auto [flags, packed] : {std::pair<std::uint16_t, std::optional<std::uint32_t>>{8, std::nullopt},
                                 {0, 0xFFFFFFFFu}}) {
        const Image first = archive(flags, packed);
        EXPECT_EQ(answer(size_zip, then(first.b, gap)), first.b.size()) << flags;
        auto both = then(then(first.b, gap), second.b);
        EXPECT_EQ(answer(size_zip, both), both.size()) << flags;
    }
    Image damaged;  // an unknown record in the chain
    local(damaged, "a", "x");
    damaged.append("PK\x09\x09");
    end_record(damaged, "");
    EXPECT_EQ(answer(size_zip, damaged.b), damaged.b.size());
}

// Where the end-record signatures stand, relative to one another and to the
// 32 KiB pieces in which the window is searched: the last one counts.
TEST(SizeZip, LastEndRecordAmongManyHits) {
    constexpr std::size_t kWindow = 120'000, kPiece = 32'768;
    struct Case {
        const char* what;
        std::vector<std::size_t> at;
    } cases[] = {
        {"one piece after a hit, fully inside it", {100, 100 + kPiece - 4}},
        {"across the end of the piece after a hit", {100, 100 + kPiece - 2}},
        {"starting three bytes before that end", {100, 100 + kPiece - 3}},
        {"just past that piece", {100, 100 + kPiece}},
        {"far apart", {100, 100 + 2 * kPiece + 77}},
        {"close to the window's end", {100, kWindow - 30, kWindow - 22}},
        {"back to back", {}},
    };
    for (auto& c : cases) {
        if (c.at.empty())
            for (std::size_t a = 40; a < 100'000; a += 4) c.at.push_back(a);
        Image z;
        local(z, "a", "x", 8);
        z.fill(z.b.size(), kWindow - z.b.size(), 0x11);
        for (std::size_t a : c.at) z.text(a, "PK\x05\x06").u16(a + 20, 0);
        EXPECT_EQ(answer(size_zip, z.b), c.at.back() + 22) << c.what;
    }

    Image z;  // scattered at random, counted by brute force
    local(z, "a", "x", 8);
    z.fill(z.b.size(), 200'000, 0x11);
    std::mt19937 gen(3);
    for (int i = 0; i < 3000; ++i) z.text(40 + gen() % 199'000, "PK\x05\x06");
    std::size_t last = 0;
    for (std::size_t a = 0; a + 4 <= z.b.size(); ++a)
        if (std::string_view(reinterpret_cast<const char*>(z.b.data() + a), 4) == "PK\x05\x06") last = a;
    z.u16(last + 20, 0);
    EXPECT_EQ(answer(size_zip, z.b), last + 22);

    // An unreadable stretch ends the search as it ends any search.
    MemReader medium(z.b);
    medium.add_bad_range(100'000, 100'001);
    ProbeCtx ctx(medium, 0, z.b.size());
    auto before = answer(size_zip, std::vector<std::uint8_t>(z.b.begin(), z.b.begin() + 100'000));
    EXPECT_EQ(size_zip(ctx), before);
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
