#include "core/fs/fat.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "support/corpus.hpp"
#include "support/fat_builder.hpp"
#include "support/mem_reader.hpp"

namespace mlr {
namespace {

using test::long_entries;
using test::short_entry;

// FAT12, 4096-byte clusters, 60 clusters, a 16-entry root folder at byte 1024.
test::FatLayout small_layout() {
    test::FatLayout l;
    l.sectors_per_cluster = 8;
    l.root_entries = 16;
    l.clusters = 60;
    return l;
}
constexpr std::uint64_t kRoot = 1024;
constexpr std::uint64_t kCluster = 4096;

struct Volume {
    test::FatLayout layout = small_layout();
    std::vector<std::uint8_t> bytes = test::fat_volume(layout);

    // Writes entries one after the other from `at`.
    std::uint64_t put(std::uint64_t at, const std::vector<std::uint8_t>& entries) {
        std::copy(entries.begin(), entries.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
        return at + entries.size();
    }
    std::uint64_t cluster(std::uint32_t c) const { return test::cluster_at(layout, c); }
    void fat(std::uint32_t c, std::uint16_t v) { test::set_fat12(bytes, layout, c, v); }

    VolumeScan scan() {
        test::MemReader r(bytes);
        auto s = fat_scan(r, 0, bytes.size());
        EXPECT_TRUE(s) << (s ? "" : s.error().message);
        return s ? *s : VolumeScan{};
    }
};

std::vector<std::uint8_t> deleted(std::vector<std::uint8_t> e) {
    e[0] = 0xE5;
    return e;
}

std::vector<std::string> names(const VolumeScan& s) {
    std::vector<std::string> out;
    for (const auto& f : s.files) out.push_back(f.dir.empty() ? f.name : f.dir + "/" + f.name);
    return out;
}

TEST(FatScan, NamesOfDeletedEntries) {
    Volume v;
    std::uint64_t at = kRoot;
    at = v.put(at, deleted(short_entry("REPORT  TXT", 0x20, 2, 100)));
    at = v.put(at, long_entries(u"Rapport annuel été.txt", 0xE5));
    at = v.put(at, deleted(short_entry("RAPPOR~1TXT", 0x20, 3, 100)));
    at = v.put(at, deleted(short_entry("README     ", 0x20, 4, 100)));
    at = v.put(at, long_entries(u"   "));  // a long name of white space counts as none
    at = v.put(at, deleted(short_entry("B       C  ", 0x20, 5, 100)));
    at = v.put(at, deleted(short_entry("LABEL      ", 0x08, 6, 100)));
    at = v.put(at, deleted(short_entry("EMPTY   TXT", 0x20, 7, 0)));
    at = v.put(at, deleted(short_entry("ZERO    TXT", 0x20, 0, 10)));
    at = v.put(at, deleted(short_entry("ONE     TXT", 0x20, 1, 10)));
    at = v.put(at, deleted(short_entry("PAST    TXT", 0x20, 62, 10)));  // last cluster is 61
    at = v.put(at, short_entry("LIVE    TXT", 0x20, 8, 100));
    v.put(at, deleted(short_entry("AFTER   TXT", 0x20, 9, 100)));
    v.bytes[at] = 0x00;  // end of folder before AFTER.TXT
    EXPECT_EQ(names(v.scan()), (std::vector<std::string>{"_EPORT.TXT", "Rapport annuel été.txt", "_EADME", "_.C"}));
}

TEST(FatScan, RecordFields) {
    Volume v;
    v.put(kRoot, deleted(short_entry("PHOTO   JPG", 0x20, 5, 5000, 0x5A21, 0x7BFD)));
    const VolumeScan s = v.scan();
    ASSERT_EQ(s.files.size(), 1u);
    const DeletedFile& f = s.files[0];
    EXPECT_EQ(f.name, "_HOTO.JPG");
    EXPECT_EQ(f.dir, "");
    EXPECT_EQ(f.modified, "2025-01-01 15:31");
    EXPECT_EQ(f.data, DataLocation(Contiguous{v.cluster(5), 5000}));
    EXPECT_EQ(f.size, 5000u);
    EXPECT_EQ(f.health, Health::Good);
    EXPECT_EQ(f.origin, Origin::Deleted);
    EXPECT_EQ(s.fs, FsKind::FAT12);
    EXPECT_EQ(s.label, "NO NAME");
    EXPECT_TRUE(s.warnings.empty());
}

TEST(FatScan, HealthOfATenThousandByteFile) {
    struct Case { std::uint32_t first; std::vector<std::uint32_t> used; Health health; } cases[] = {
        {10, {}, Health::Good},                           // clusters 10, 11, 12 all free
        {10, {12}, Health::Overwritten},                  // the third is in use again
        {10, {13}, Health::Good},                         // the one after is not the file's
        {10, {10, 11, 12}, Health::FullyOverwritten},     // every one is in use again
        {10, {9, 10, 12, 13}, Health::Overwritten},       // all but one
        {60, {}, Health::Unknown},                        // 60, 61, then 62 is past the last cluster
        {60, {61}, Health::Overwritten},                  // the first decisive cluster wins
        {60, {60, 61}, Health::Overwritten},              // what lies past the volume is not known in use
    };
    for (const auto& c : cases) {
        Volume v;
        v.put(kRoot, deleted(short_entry("DATA    BIN", 0x20, c.first, 10000)));
        for (const std::uint32_t u : c.used) v.fat(u, 0xFFF);
        const VolumeScan s = v.scan();
        ASSERT_EQ(s.files.size(), 1u);
        EXPECT_EQ(s.files[0].health, c.health) << c.first << " " << c.used.size();
    }
}

// Deleted entries whose files share clusters: FAT keeps nothing that tells
// which was written last, and a copy keeps its file's dates (mcopy -m, cp -p),
// so no date makes one of them good; only data in use already settles one.
TEST(FatScan, DeletedFilesOnTheSameClustersAreUncertain) {
    Volume v;
    std::uint64_t at = kRoot;
    // Written first with a 2024 date, then a 2023 copy over its second cluster.
    at = v.put(at, deleted(short_entry("DATED24 BIN", 0x20, 10, 3 * kCluster, 0x5821, 0x7BFD)));
    at = v.put(at, deleted(short_entry("DATED23 BIN", 0x20, 11, kCluster, 0x5621, 0x7BFD)));
    at = v.put(at, deleted(short_entry("SAME1   BIN", 0x20, 20, 2 * kCluster)));
    at = v.put(at, deleted(short_entry("SAME2   BIN", 0x20, 21, 2 * kCluster)));
    at = v.put(at, deleted(short_entry("UNDATED BIN", 0x20, 30, 100, 0, 0)));
    at = v.put(at, deleted(short_entry("DATED   BIN", 0x20, 30, 100, 0x5A22)));
    at = v.put(at, deleted(short_entry("INUSE   BIN", 0x20, 40, 2 * kCluster)));  // its second cluster is in use again
    at = v.put(at, deleted(short_entry("BESIDE  BIN", 0x20, 40, kCluster)));
    v.put(at, deleted(short_entry("ALONE   BIN", 0x20, 50, kCluster)));
    v.fat(41, 0xFFF);
    const VolumeScan s = v.scan();
    std::vector<std::pair<std::string, Health>> got;
    for (const DeletedFile& f : s.files) got.emplace_back(f.name, f.health);
    const std::vector<std::pair<std::string, Health>> want = {
        {"_ATED24.BIN", Health::Unknown}, {"_ATED23.BIN", Health::Unknown},   {"_AME1.BIN", Health::Unknown},
        {"_AME2.BIN", Health::Unknown},   {"_NDATED.BIN", Health::Unknown},   {"_ATED.BIN", Health::Unknown},
        {"_NUSE.BIN", Health::Overwritten}, {"_ESIDE.BIN", Health::Unknown}, {"_LONE.BIN", Health::Good},
    };
    EXPECT_EQ(got, want);
}

TEST(FatScan, LongNameCarriesAcrossTheClustersOfOneFolder) {
    Volume v;
    v.put(kRoot, short_entry("DIR        ", 0x10, 2, 0));
    v.put(kRoot + 32, short_entry("OTHER      ", 0x10, 4, 0));
    v.fat(2, 3);
    v.fat(3, 0xFFF);
    v.fat(4, 0xFFF);
    // The long name's parts end cluster 2 (after entries that name nothing);
    // its short entry opens cluster 3.
    const auto lfn = long_entries(u"A name split over two clusters.txt", 0xE5);
    for (std::uint64_t at = v.cluster(2); at < v.cluster(2) + kCluster - lfn.size(); at += 32)
        v.put(at, deleted(short_entry("FILLER     ", 0x08, 0, 0)));
    v.put(v.cluster(2) + kCluster - lfn.size(), lfn);
    v.put(v.cluster(3), deleted(short_entry("ANAMES~1TXT", 0x20, 20, 10)));
    // Long-name pieces left open at the end of one folder never name a file of another.
    const auto dangling = long_entries(u"Not mine.txt", 0xE5);
    for (std::uint64_t at = v.cluster(3) + 32; at < v.cluster(3) + kCluster - dangling.size(); at += 32)
        v.put(at, deleted(short_entry("FILLER     ", 0x08, 0, 0)));
    v.put(v.cluster(3) + kCluster - dangling.size(), dangling);
    v.put(v.cluster(4), deleted(short_entry("MINE    TXT", 0x20, 21, 10)));
    EXPECT_EQ(names(v.scan()),
              (std::vector<std::string>{"DIR/A name split over two clusters.txt", "OTHER/_INE.TXT"}));
}

TEST(FatScan, LiveFolderChainThatLoopsIsReadOnce) {
    Volume v;
    v.put(kRoot, short_entry("LOOP       ", 0x10, 2, 0));
    v.fat(2, 3);
    v.fat(3, 2);  // 2 → 3 → 2 …
    v.put(v.cluster(2), deleted(short_entry("A       TXT", 0x20, 20, 10)));
    v.put(v.cluster(3), deleted(short_entry("B       TXT", 0x20, 21, 10)));
    EXPECT_EQ(names(v.scan()), (std::vector<std::string>{"LOOP/_.TXT", "LOOP/_.TXT"}));
    v.fat(2, 2);  // a cluster chained to itself
    EXPECT_EQ(names(v.scan()), (std::vector<std::string>{"LOOP/_.TXT"}));
}

TEST(FatScan, DeletedFolderReadAsConsecutiveFreeClusters) {
    Volume v;
    v.put(kRoot, deleted(short_entry("OLD        ", 0x10, 4, 0)));
    std::uint64_t at = v.put(v.cluster(4), short_entry(".          ", 0x10, 4, 0));
    at = v.put(at, short_entry("..         ", 0x10, 0, 0));
    at = v.put(at, short_entry("KEPT    TXT", 0x20, 30, 10));  // every entry of a deleted folder counts
    v.put(at, short_entry("SUB        ", 0x10, 7, 0));
    // The second cluster starts inside a long name: still a folder cluster.
    const auto lfn = long_entries(u"second.txt", 0xE5);
    v.put(v.cluster(5), lfn);
    v.put(v.cluster(5) + lfn.size(), deleted(short_entry("SECOND  TXT", 0x20, 31, 10)));
    v.put(v.cluster(6), std::vector<std::uint8_t>(64, 0x01));  // not a folder: the walk stops here
    v.put(v.cluster(7), deleted(short_entry("INNER   TXT", 0x20, 32, 10)));
    EXPECT_EQ(names(v.scan()), (std::vector<std::string>{"_LD/KEPT.TXT", "_LD/SUB/_NNER.TXT", "_LD/second.txt"}));

    v.fat(5, 0xFFF);  // the second cluster was reused: only the first one's entries
    EXPECT_EQ(names(v.scan()), (std::vector<std::string>{"_LD/KEPT.TXT", "_LD/SUB/_NNER.TXT"}));

    v.put(v.cluster(4), std::vector<std::uint8_t>(64, 0x01));  // free, but no folder there
    EXPECT_TRUE(v.scan().files.empty());
}

TEST(FatScan, InvalidBootSector) {
    struct Case { std::size_t at; } cases[] = {{11}, {13}, {19}, {22}};  // bytes per sector, sectors per cluster, total, FAT size
    for (const auto& c : cases) {
        auto d = test::fat_volume(small_layout());
        d[c.at] = 0;
        d[c.at + 1] = c.at == 13 ? d[c.at + 1] : 0;
        test::MemReader r(d);
        auto s = fat_scan(r, 0, d.size());
        ASSERT_FALSE(s) << c.at;
        EXPECT_EQ(s.error().kind, ErrorKind::InvalidData);
        EXPECT_EQ(s.error().message, "secteur de boot FAT invalide");
    }
}

TEST(FatScan, LabelTrimmedAndBlank) {
    auto d = test::fat_volume(small_layout(), "           ");
    test::MemReader r(d);
    EXPECT_EQ(fat_scan(r, 0, d.size())->label, "");
    d = test::fat_volume(small_layout(), "  CL\xC3\xA9 \xFF   ");
    test::MemReader r2(d);
    EXPECT_EQ(fat_scan(r2, 0, d.size())->label, "CL\xC3\xA9 \xEF\xBF\xBD");
}

TEST(FatScan, ReadErrorInAFolderFailsTheVolume) {
    Volume v;
    v.put(kRoot, short_entry("DIR        ", 0x10, 10, 0));
    test::MemReader r(v.bytes);
    r.fail_positioning_from(v.cluster(10));
    EXPECT_FALSE(fat_scan(r, 0, v.bytes.size()));
}

// FAT32: 70,000 clusters of 512 bytes; only the first part of the volume is held,
// the rest reads as nothing.
TEST(FatScan, Fat32HighClusterWord) {
    test::FatLayout l;
    l.fat32_fields = true;
    l.reserved = 32;
    l.fat_sectors = 548;
    l.clusters = 70000;
    auto d = test::fat_volume(l, "CLE USB    ");
    const std::uint64_t held = test::cluster_at(l, 10);
    test::set_fat32(d, l, 2, 0x0FFFFFFF);
    std::uint64_t at = test::cluster_at(l, 2);
    auto put = [&](std::vector<std::uint8_t> e) {
        std::copy(e.begin(), e.end(), d.begin() + static_cast<std::ptrdiff_t>(at));
        at += 32;
    };
    put(deleted(short_entry("HIGH    BIN", 0x20, 0x00010005, 10)));  // 65,541 <= 70,001: used whole
    put(deleted(short_entry("JUNK    BIN", 0x20, 0x7FFF0005, 10)));  // too large: the low word alone
    d.resize(held);
    test::MemReader r(d);
    r.set_reported_size(test::total_sectors(l) * 512);
    auto s = fat_scan(r, 0, r.size());
    ASSERT_TRUE(s);
    EXPECT_EQ(s->fs, FsKind::FAT32);
    EXPECT_EQ(s->label, "CLE USB");
    ASSERT_EQ(s->files.size(), 2u);
    EXPECT_EQ(s->files[0].data, DataLocation(Contiguous{test::cluster_at(l, 0x00010005), 10}));
    EXPECT_EQ(s->files[1].data, DataLocation(Contiguous{test::cluster_at(l, 5), 10}));
}

// A volume placed at an offset near 2^64: cluster offsets that would wrap are
// not listed as plausible places.
TEST(FatScan, ARowLargerThanTheVolumeIsNotAFile) {
    // 60 clusters of 4096 bytes: 245,760 bytes of data. A free cluster full of
    // picture data once gave rows of gigabytes that restored the whole medium.
    const struct {
        std::uint32_t size;
        bool listed;
    } cases[] = {{60 * 4096, true}, {60 * 4096 + 1, false}, {3'300'000'000u, false}};
    for (const auto& c : cases) {
        Volume v;
        v.put(kRoot, deleted(short_entry("BIG     JPG", 0x20, 2, c.size)));
        EXPECT_EQ(v.scan().files.size(), c.listed ? 1u : 0u) << c.size;
    }
    // A volume range shorter than its boot sector declares bounds the rows too.
    Volume v;
    v.put(kRoot, deleted(short_entry("BIG     JPG", 0x20, 2, 40 * 4096)));
    test::MemReader r(v.bytes);
    auto s = fat_scan(r, 0, v.cluster(2) + 30 * 4096);
    ASSERT_TRUE(s.ok());
    EXPECT_TRUE(s->files.empty());
}

TEST(FatScan, FreeClustersOfOtherDataAreNotFolders) {
    // Where a deleted folder's next clusters hold a picture, a text or noise,
    // the walk must end: every 512-byte boundary of the format corpus and of
    // random data, as the first bytes of a cluster.
    std::uint64_t windows = 0;
    const auto none_looks_like_a_folder = [&](const std::vector<std::uint8_t>& bytes, const std::string& what) {
        for (std::size_t at = 0; at + 64 <= bytes.size(); at += 512, ++windows)
            ASSERT_FALSE(looks_like_fat_folder(std::span(bytes).subspan(at, 64))) << what << " at " << at;
    };
    for (const auto& f : test::corpus_all()) none_looks_like_a_folder(test::read_bytes(f.path), f.name());
    for (std::uint64_t seed = 1; seed <= 8; ++seed) none_looks_like_a_folder(test::noise(1 << 20, seed), "noise");
    std::vector<std::uint8_t> text;
    for (const char* line : {"RAPPORT ANNUEL 2024  ", "Compte rendu de la reunion du 3 mars\r\n", "A1;B2;C3;D4\n"})
        for (int i = 0; i < 2000; ++i) text.insert(text.end(), line, line + std::strlen(line));
    none_looks_like_a_folder(text, "text");
    EXPECT_GT(windows, 10'000u);

    // What drivers write does pass: the dot entries, names, long-name parts.
    Volume v;
    std::uint64_t at = v.put(v.cluster(4), short_entry(".          ", 0x10, 4, 0));
    v.put(at, short_entry("..         ", 0x10, 0, 0));
    v.put(v.cluster(5), long_entries(u"photo de vacances.jpg", 0xE5));
    at = v.put(v.cluster(6), deleted(short_entry("IMG_0001JPG", 0x20, 9, 100)));
    for (std::uint32_t c : {4, 5, 6})
        EXPECT_TRUE(looks_like_fat_folder(std::span(v.bytes).subspan(v.cluster(c), 64))) << c;
}

TEST(FatScan, OffsetsThatWouldPass2To64AreDropped) {
    Volume v;
    v.put(kRoot, deleted(short_entry("FAR     BIN", 0x20, 50, 10)));
    struct Shifted final : ReadAt {
        std::vector<std::uint8_t>& d;
        std::uint64_t base;
        Shifted(std::vector<std::uint8_t>& bytes, std::uint64_t b) : d(bytes), base(b) {}
        Result<std::uint64_t> read_at(std::uint64_t offset, std::span<std::uint8_t> buf) override {
            if (offset < base || offset - base >= d.size()) return std::uint64_t{0};
            const std::uint64_t n = std::min<std::uint64_t>(buf.size(), d.size() - (offset - base));
            std::copy_n(d.begin() + static_cast<std::ptrdiff_t>(offset - base), n, buf.begin());
            return n;
        }
        std::uint64_t size() const override { return UINT64_MAX; }
        std::uint32_t sector_size() const override { return 512; }
    };
    const std::uint64_t base = UINT64_MAX - v.cluster(40);
    Shifted r(v.bytes, base);
    auto s = fat_scan(r, base, v.bytes.size());
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->files.empty());
}

}  // namespace
}  // namespace mlr

namespace mlr {
namespace {

// Many deleted files over one FAT with random used clusters, against the rule
// computed cluster by cluster. The FAT is one sector short of the volume, so
// the last clusters lie beyond it.
// The rule of the FAT over random files, and on top of it the rule of files
// that claim the same clusters (uncertain unless lost already), checked pair by pair.
TEST(FatScan, HealthOfManyFilesFollowsTheRule) {
    test::FatLayout l;
    l.root_entries = 512;
    l.fat_sectors = 5;  // 5 × 512 × 2 / 3 = 1706 entries for 2000 clusters
    l.clusters = 2000;
    auto d = test::fat_volume(l);
    std::mt19937 rng(7);
    std::vector<bool> used(l.clusters + 2, false);
    for (std::uint32_t c = 2; c < 1700; ++c) {
        used[c] = rng() % 6 == 0 || (c > 300 && c < 900);  // one long free run too
        if (used[c]) test::set_fat12(d, l, c, 0xFFF);
    }
    const auto beyond_fat = [&](std::uint64_t c) { return c + c / 2 + 1 >= std::uint64_t{l.fat_sectors} * 512; };
    struct Want { std::uint32_t first; std::uint32_t size; std::uint16_t date; std::uint16_t time; };
    std::vector<Want> wants;
    for (int i = 0; i < 500; ++i) {
        const std::uint32_t first = 2 + rng() % (l.clusters + 4);
        // Mostly small files, so that many keep the FAT's verdict; a few long ones.
        const std::uint32_t size = 1 + rng() % ((i % 10 == 0 ? 1200 : 4) * 512);
        // Dates that differ, tie or are absent: none of them may order the files.
        const std::uint16_t date = rng() % 10 == 0 ? 0 : static_cast<std::uint16_t>(0x5A21 + rng() % 8);
        const std::uint16_t time = static_cast<std::uint16_t>(rng() % 16);
        const auto e = short_entry("F       BIN", 0x20, first, size, date, time);
        std::copy(e.begin(), e.end(), d.begin() + static_cast<std::ptrdiff_t>(test::data_offset(l) - 512 * 32 + 32 * i));
        d[test::data_offset(l) - 512 * 32 + 32 * i] = 0xE5;
        if (first <= l.clusters + 1) wants.push_back({first, size, date, time});
    }
    test::MemReader r(d);
    auto s = fat_scan(r, 0, d.size());
    ASSERT_TRUE(s);
    ASSERT_EQ(s->files.size(), wants.size());
    const auto clusters = [](const Want& w) { return (std::uint64_t{w.size} + 511) / 512; };
    for (std::size_t i = 0; i < wants.size(); ++i) {
        Health want = Health::Good;
        const std::uint64_t n = clusters(wants[i]);
        bool all_used = true;
        for (std::uint64_t c = wants[i].first; c < wants[i].first + n; ++c) {
            if (c > l.clusters + 1 || beyond_fat(c) || !used[c]) all_used = false;
            if (want != Health::Good) continue;
            if (c > l.clusters + 1) want = Health::Unknown;
            else if (beyond_fat(c) || used[c]) want = Health::Overwritten;
        }
        if (want == Health::Overwritten && all_used) want = Health::FullyOverwritten;
        bool shared = false;
        for (std::size_t j = 0; j < wants.size(); ++j) {
            const Want& o = wants[j];
            if (j != i && o.first < wants[i].first + n && wants[i].first < o.first + clusters(o)) shared = true;
        }
        const bool lost = want == Health::Overwritten || want == Health::FullyOverwritten;
        if (shared && !lost) want = Health::Unknown;
        EXPECT_EQ(s->files[i].health, want) << wants[i].first << " " << wants[i].size;
    }
}

}  // namespace
}  // namespace mlr
