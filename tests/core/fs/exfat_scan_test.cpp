// The exFAT scanner over volumes built byte by byte: boot checks, entry sets,
// locations, health, walks and their bounds.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/fs/exfat.hpp"
#include "core/fs/exfat_builder.hpp"
#include "support/mem_reader.hpp"

namespace mlr {
namespace {

using test::ExfatBuilder;
using test::MemReader;
using Set = ExfatBuilder::Set;

VolumeScan scan_ok(ExfatBuilder& b, std::uint64_t at = 0) {
    MemReader medium(b.bytes());
    auto r = exfat_scan(medium, at, b.bytes().size() - at);
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    return r ? *r : VolumeScan{};
}

const DeletedFile* find(const VolumeScan& v, const std::string& dir, const std::string& name) {
    for (const auto& f : v.files)
        if (f.dir == dir && f.name == name) return &f;
    return nullptr;
}

TEST(ExfatBoot, DamagedFieldsAreAnInvalidBootSector) {
    struct Case {
        const char* what;
        std::size_t offset;
        std::vector<std::uint8_t> bytes;
    };
    const std::vector<Case> cases = {
        {"sector shift 8", 108, {8}},
        {"sector shift 13", 108, {13}},
        {"sector shift 16", 108, {16}},
        {"clusters of 64 MiB", 109, {17}},
        {"cluster shift 25 (2^34-byte clusters)", 109, {25}},
        {"no cluster", 92, {0, 0, 0, 0}},
        {"root cluster 1", 96, {1, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ExfatBuilder b;
        for (std::size_t i = 0; i < c.bytes.size(); ++i) b.bytes()[c.offset + i] = c.bytes[i];
        MemReader medium(b.bytes());
        auto r = exfat_scan(medium, 0, b.bytes().size());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, ErrorKind::InvalidData);
        EXPECT_EQ(r.error().message, "secteur de boot exFAT invalide");
    }
    // The largest real clusters, 32 MiB (4096-byte sectors, shift 13), are accepted.
    ExfatBuilder b;
    b.bytes()[108] = 12;
    b.bytes()[109] = 13;
    MemReader medium(b.bytes());
    EXPECT_TRUE(exfat_scan(medium, 0, b.bytes().size()));
}

TEST(ExfatBoot, ReadErrorsEndTheScan) {
    ExfatBuilder b;
    b.add({.name = u"a.txt", .first = 10, .length = 100});
    {
        MemReader medium(b.bytes());
        medium.fail_positioning_from(0);
        EXPECT_FALSE(exfat_scan(medium, 0, b.bytes().size()));
    }
    {
        MemReader medium(b.bytes());
        medium.fail_positioning_from(b.cluster_offset(2));  // root directory
        auto r = exfat_scan(medium, 0, b.bytes().size());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, "positionnement impossible");
    }
}

TEST(ExfatScan, DeletedFileRecord) {
    ExfatBuilder b;
    b.add({.name = u"photo-été.jpg", .first = 10, .length = 1300, .no_fat_chain = true});
    b.add({.name = u"live.txt", .first = 20, .length = 100, .deleted = false});
    b.add({.name = u"vide.txt", .first = 21, .length = 0});
    b.add({.name = u"hors.txt", .first = 66, .length = 10});  // past the last cluster (65)
    b.add({.name = u"zero.txt", .first = 0, .length = 10});
    const VolumeScan v = scan_ok(b);
    EXPECT_EQ(v.fs, FsKind::exFAT);
    EXPECT_EQ(v.label, "");
    EXPECT_TRUE(v.warnings.empty());
    EXPECT_EQ(v.offset, 0u);
    EXPECT_EQ(v.size, b.bytes().size());
    ASSERT_EQ(v.files.size(), 1u);
    const DeletedFile& f = v.files[0];
    EXPECT_EQ(f.name, "photo-été.jpg");
    EXPECT_EQ(f.dir, "");
    // The creation stamp, not the last-modified one (2004-01-01 00:00).
    EXPECT_EQ(f.modified, "2025-01-01 15:31");
    EXPECT_EQ(f.data, DataLocation(Contiguous{b.cluster_offset(10), 1300}));
    EXPECT_EQ(f.size, 1300u);
    EXPECT_EQ(f.health, Health::Good);
    EXPECT_EQ(f.origin, Origin::Deleted);
}

TEST(ExfatScan, VolumeInsideAPartitionHasAbsoluteOffsets) {
    ExfatBuilder b;
    b.add({.name = u"a.bin", .first = 10, .length = 700});
    b.chain(10, 2);
    std::vector<std::uint8_t> disk(65536, 0);
    disk.insert(disk.end(), b.bytes().begin(), b.bytes().end());
    MemReader medium(disk);
    auto r = exfat_scan(medium, 65536, b.bytes().size());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->offset, 65536u);
    ASSERT_EQ(r->files.size(), 1u);
    EXPECT_EQ(r->files[0].data, DataLocation(Runs{{{65536 + b.cluster_offset(10), b.cluster_size()}}, 700}));
}

TEST(ExfatScan, LocationFollowsTheFatChain) {
    ExfatBuilder b;
    const std::uint64_t cs = b.cluster_size();
    // Chain cleared on deletion: the free clusters from the first on.
    b.add({.name = u"cleared", .first = 10, .length = 3 * cs});
    // Contiguous chain: one extent.
    b.add({.name = u"contiguous", .first = 20, .length = 3 * cs - 5});
    b.chain(20, 3);
    // Fragmented chain 30 -> 31 -> 40 -> 41.
    b.add({.name = u"fragmented", .first = 30, .length = 4 * cs});
    b.set_fat(30, 31);
    b.set_fat(31, 40);
    b.set_fat(40, 41);
    b.set_fat(41, 0xFFFFFFFF);
    // A chain that runs off the volume gets a hole of one cluster there.
    b.add({.name = u"outside", .first = 50, .length = 3 * cs});
    b.set_fat(50, 500);
    // A chain longer than the file stops at the file's cluster count.
    b.add({.name = u"short", .first = 60, .length = cs});
    b.chain(60, 3);
    // A bad-cluster mark ends the chain.
    b.add({.name = u"bad", .first = 14, .length = 2 * cs});
    b.set_fat(14, 0xFFFFFFF7);
    const VolumeScan v = scan_ok(b);
    struct Want {
        const char* name;
        Runs runs;
    };
    const std::vector<Want> wants = {
        {"contiguous", {{{b.cluster_offset(20), 3 * cs}}, 3 * cs - 5}},
        {"fragmented", {{{b.cluster_offset(30), 2 * cs}, {b.cluster_offset(40), 2 * cs}}, 4 * cs}},
        {"outside", {{{b.cluster_offset(50), cs}, {std::nullopt, cs}}, 3 * cs}},
        {"short", {{{b.cluster_offset(60), cs}}, cs}},
        {"bad", {{{b.cluster_offset(14), cs}}, 2 * cs}},
    };
    ASSERT_EQ(v.files.size(), wants.size() + 1);
    EXPECT_EQ(v.files[0].name, "cleared");
    EXPECT_EQ(v.files[0].data, DataLocation(Runs{{{b.cluster_offset(10), 3 * cs}}, 3 * cs}));
    for (std::size_t i = 0; i < wants.size(); ++i) {
        SCOPED_TRACE(wants[i].name);
        EXPECT_EQ(v.files[i + 1].name, wants[i].name);
        EXPECT_EQ(v.files[i + 1].data, DataLocation(wants[i].runs));
    }
}

// Drivers clear a deleted file's chain; they gave it the free clusters from
// its first on, skipping those in use, and so does the reading (as icat).
TEST(ExfatScan, ClearedChainTakesTheFreeClustersFromTheFirst) {
    const std::uint64_t cs = ExfatBuilder().cluster_size();
    struct Case {
        const char* what;
        std::uint32_t first;
        std::uint64_t length;
        std::vector<std::uint32_t> in_use;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> taken;  // (first cluster, count)
        Health health;
    };
    const std::vector<Case> cases = {
        {"between live files", 10, 4 * cs - 100, {11, 12, 15}, {{10, 1}, {13, 2}, {16, 1}}, Health::Good},
        {"its first cluster in use again", 10, 3 * cs, {10, 12}, {{10, 2}, {13, 1}}, Health::Overwritten},
        {"a last cluster partly used", 20, 2 * cs + 1, {21}, {{20, 1}, {22, 2}}, Health::Good},
        {"the volume ends first", 60, 8 * cs, {61}, {{60, 1}, {62, 4}}, Health::Unknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ExfatBuilder b;
        b.add({.name = u"f", .first = c.first, .length = c.length});
        for (std::uint32_t u : c.in_use) b.allocate(u);
        const VolumeScan v = scan_ok(b);
        ASSERT_EQ(v.files.size(), 1u);
        Runs want{{}, c.length};
        for (const auto& [first, count] : c.taken) want.extents.push_back({b.cluster_offset(first), count * cs});
        EXPECT_EQ(v.files[0].data, DataLocation(want));
        EXPECT_EQ(v.files[0].health, c.health);
    }
    // Without a bitmap nothing tells which clusters were free: consecutive.
    ExfatBuilder b;
    b.remove_bitmap_entry();
    b.add({.name = u"f", .first = 10, .length = 3 * cs});
    const VolumeScan v = scan_ok(b);
    ASSERT_EQ(v.files.size(), 1u);
    EXPECT_EQ(v.files[0].data, DataLocation(Contiguous{b.cluster_offset(10), 3 * cs}));
}

// Deleted files that share clusters: exFAT records nothing that tells which
// was written last, and a copy keeps its file's timestamps, so neither a later
// stamp nor its 10 ms count makes one of them good; only data in use already
// settles one.
TEST(ExfatScan, DeletedFilesOnTheSameClustersAreUncertain) {
    ExfatBuilder b;
    const std::uint64_t cs = b.cluster_size();
    // Written first with a 2024 stamp, then a 2023 copy over its second cluster.
    b.add({.name = u"dated-2024", .first = 10, .length = 3 * cs, .no_fat_chain = true, .date = 0x5821});
    b.add({.name = u"dated-2023", .first = 11, .length = cs, .no_fat_chain = true, .date = 0x5621});
    b.add({.name = u"same1", .first = 20, .length = 2 * cs, .no_fat_chain = true});
    b.add({.name = u"same2", .first = 21, .length = 2 * cs, .no_fat_chain = true});
    const std::uint32_t by10ms = b.add({.name = u"by-10-ms", .first = 30, .length = cs, .no_fat_chain = true});
    b.add({.name = u"before", .first = 30, .length = cs, .no_fat_chain = true});
    b.entry(2, by10ms)[20] = 50;
    b.add({.name = u"in-use", .first = 40, .length = 2 * cs, .no_fat_chain = true});  // its second cluster is in use again
    b.add({.name = u"beside", .first = 40, .length = cs, .no_fat_chain = true});
    b.add({.name = u"alone", .first = 50, .length = cs, .no_fat_chain = true});
    b.allocate(41);
    const VolumeScan v = scan_ok(b);
    const std::vector<std::pair<const char*, Health>> wants = {
        {"dated-2024", Health::Unknown}, {"dated-2023", Health::Unknown}, {"same1", Health::Unknown},
        {"same2", Health::Unknown},      {"by-10-ms", Health::Unknown},   {"before", Health::Unknown},
        {"in-use", Health::Overwritten}, {"beside", Health::Unknown},     {"alone", Health::Good},
    };
    ASSERT_EQ(v.files.size(), wants.size());
    for (const auto& [name, health] : wants) EXPECT_EQ(find(v, "", name)->health, health) << name;
}

TEST(ExfatScan, LoopingChainIsCutAtTheFileSize) {
    ExfatBuilder b(256);  // a FAT with more entries than the file has clusters
    const std::uint64_t cs = b.cluster_size();
    b.add({.name = u"loop", .first = 10, .length = 100 * cs});
    b.set_fat(10, 20);
    b.set_fat(20, 10);
    const VolumeScan v = scan_ok(b);
    ASSERT_EQ(v.files.size(), 1u);
    const auto& runs = std::get<Runs>(v.files[0].data);
    EXPECT_EQ(runs.extents.size(), 100u);
    EXPECT_EQ(runs.total, 100 * cs);
}

TEST(ExfatScan, HealthFromTheBitmap) {
    ExfatBuilder b;
    const std::uint64_t cs = b.cluster_size();
    b.add({.name = u"one-byte", .first = 10, .length = 1});
    b.allocate(11);  // the next cluster is not the file's
    b.add({.name = u"second-reused", .first = 20, .length = 2 * cs});
    b.chain(20, 1);  // the chain does not pass through 21, its bit still counts
    b.allocate(21);
    b.add({.name = u"intact", .first = 30, .length = 3 * cs});
    b.chain(30, 3);
    b.add({.name = u"last-reused", .first = 40, .length = 3 * cs, .no_fat_chain = true});
    b.allocate(42);
    // The bitmap's 8 bytes cover clusters 2..65, and its cluster is loaded
    // whole: the bits of 66 and 67 are there, and clear.
    b.add({.name = u"past-bitmap", .first = 64, .length = 4 * cs, .no_fat_chain = true});
    const VolumeScan v = scan_ok(b);
    const std::vector<std::pair<const char*, Health>> wants = {
        {"one-byte", Health::Good},    {"second-reused", Health::Overwritten}, {"intact", Health::Good},
        {"last-reused", Health::Overwritten}, {"past-bitmap", Health::Good},
    };
    ASSERT_EQ(v.files.size(), wants.size());
    for (const auto& [name, health] : wants) EXPECT_EQ(find(v, "", name)->health, health) << name;

    // Files longer than the bitmap describes, on a volume of their own (they
    // overlap, and equal stamps leave them uncertain between them anyway).
    ExfatBuilder big;
    // The loaded bitmap (one 2 KiB cluster) covers 16,384 clusters.
    big.add({.name = u"huge", .first = 45, .length = 20000 * cs, .no_fat_chain = true});
    big.add({.name = u"huge-reused", .first = 12, .length = 20000 * cs, .no_fat_chain = true});
    big.allocate(40);
    // Lengths of 2^64 - 1 bytes must not wrap the cluster range.
    big.add({.name = u"max", .first = 50, .length = UINT64_MAX, .no_fat_chain = true});
    const VolumeScan w = scan_ok(big);
    ASSERT_EQ(w.files.size(), 3u);
    EXPECT_EQ(find(w, "", "huge")->health, Health::Unknown);
    EXPECT_EQ(find(w, "", "huge-reused")->health, Health::Overwritten);
    EXPECT_EQ(find(w, "", "max")->health, Health::Unknown);
}

TEST(ExfatScan, WithoutBitmapHealthComesFromTheFirstFatEntry) {
    ExfatBuilder b;
    const std::uint64_t cs = b.cluster_size();
    b.remove_bitmap_entry();
    b.add({.name = u"free", .first = 10, .length = 2 * cs});
    b.set_fat(11, 12);  // only the first entry counts
    b.add({.name = u"reused", .first = 20, .length = cs});
    b.set_fat(20, 0xFFFFFFFF);
    b.add({.name = u"nochain", .first = 30, .length = cs, .no_fat_chain = true});
    const VolumeScan v = scan_ok(b);
    ASSERT_EQ(v.warnings.size(), 1u);
    EXPECT_EQ(v.warnings[0],
              "bitmap d'allocation introuvable : l'état (intact / écrasé) des fichiers ne peut pas être vérifié");
    ASSERT_EQ(v.files.size(), 3u);
    EXPECT_EQ(find(v, "", "free")->health, Health::Good);
    EXPECT_EQ(find(v, "", "reused")->health, Health::Overwritten);
    EXPECT_EQ(find(v, "", "nochain")->health, Health::Unknown);
}

TEST(ExfatScan, BitmapThatCannotBeLoaded) {
    struct Case {
        const char* what;
        void (*damage)(ExfatBuilder&);
        bool warns;
    };
    const std::vector<Case> cases = {
        {"first cluster outside the volume", [](ExfatBuilder& b) { b.put32(b.at(2, 0) + 20, 70); }, true},
        {"larger than 64 MiB",
         [](ExfatBuilder& b) {
             b.put32(92, 600'000'000);  // needs 75 MB of bitmap
             b.put64(b.at(2, 0) + 24, 75'000'000);
         },
         true},
        {"entry in the root's second cluster",
         [](ExfatBuilder& b) {
             std::memcpy(b.entry(5, 0), b.entry(2, 0), 32);
             b.remove_bitmap_entry();
             b.set_fat(2, 5);
             b.set_fat(5, 0xFFFFFFFF);
         },
         false},
        {"empty bitmap", [](ExfatBuilder& b) { b.put64(b.at(2, 0) + 24, 0); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ExfatBuilder b;
        c.damage(b);
        const VolumeScan v = scan_ok(b);
        EXPECT_EQ(v.warnings.size(), c.warns ? 1u : 0u);
    }
}

// A bitmap cluster that reads short ends the bitmap: the bits after the gap are
// not moved onto earlier clusters, and the reading stops at once instead of
// turning round a looping chain.
TEST(ExfatScan, BitmapStopsAtAnUnreadableCluster) {
    ExfatBuilder b(8192, 0);  // 1,024 bytes of bitmap in clusters 3 and 4
    b.put64(b.at(2, 0) + 24, 1ull << 40);  // length far beyond the cluster count
    b.set_fat(3, 4);
    b.set_fat(4, 4);  // a loop over the unreadable cluster
    b.allocate(4);
    b.allocate(10);
    b.add({.name = u"reused", .first = 10, .length = 1, .no_fat_chain = true});
    b.add({.name = u"free", .first = 11, .length = 1, .no_fat_chain = true});
    b.add({.name = u"behind-gap", .first = 5000, .length = 1, .no_fat_chain = true});
    MemReader medium(b.bytes());
    medium.add_bad_range(b.cluster_offset(4) + 100, b.cluster_offset(5));
    auto r = exfat_scan(medium, 0, b.bytes().size());
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->warnings.empty());
    ASSERT_EQ(r->files.size(), 3u);
    EXPECT_EQ(find(*r, "", "reused")->health, Health::FullyOverwritten);
    EXPECT_EQ(find(*r, "", "free")->health, Health::Good);
    EXPECT_EQ(find(*r, "", "behind-gap")->health, Health::Unknown);
    EXPECT_LT(medium.reads(), 20u);
}

TEST(ExfatScan, NamesFromTheNameEntries) {
    ExfatBuilder b;
    // 20 units over two name entries; the units after the name length are padding.
    b.add({.name = u"vingt-caracteres.txt", .first = 10, .length = 5});
    const std::uint32_t abc = b.add({.name = u"abc", .first = 11, .length = 5});
    b.put16(b.at(2, abc + 2) + 2 + 2 * 3, u'X');  // padding after "abc"
    // White space around a name is trimmed; a name of spaces skips the set.
    b.add({.name = u"  espace.txt ", .first = 12, .length = 5});
    b.add({.name = u"   ", .first = 13, .length = 5});
    // An unpaired surrogate becomes U+FFFD.
    b.add({.name = std::u16string(u"a") + char16_t(0xD800) + u"b", .first = 14, .length = 5});
    const VolumeScan v = scan_ok(b);
    std::vector<std::string> names;
    for (const auto& f : v.files) names.push_back(f.name);
    EXPECT_EQ(names, (std::vector<std::string>{"vingt-caracteres.txt", "abc", "espace.txt", "a\xEF\xBF\xBD" "b"}));
}

TEST(ExfatScan, MalformedSetsAreSkipped) {
    ExfatBuilder b;
    const std::uint32_t per_cluster = static_cast<std::uint32_t>(b.cluster_size() / 32);
    // A set whose second entry is not a stream extension.
    b.put(2, 1, {.name = u"nostream", .first = 10, .length = 5});
    b.entry(2, 2)[0] = 0x41;
    // A file entry with no secondary entries.
    b.put(2, 4, {.name = u"nosecondary", .first = 11, .length = 5, .secondaries = 0});
    // Fine, right after.
    b.put(2, 6, {.name = u"kept", .first = 12, .length = 5});
    b.fill(2, 9, per_cluster);
    b.set_fat(2, 5);
    b.set_fat(5, 0xFFFFFFFF);
    b.put(5, 0, {.name = u"second-cluster", .first = 14, .length = 5});
    // A set with a name entry missing: the name stops at the first foreign entry.
    b.put(5, 3, {.name = u"abcdefghijklmnopqrst", .first = 15, .length = 5});
    b.entry(5, 6)[0] = 0x20;
    const VolumeScan v = scan_ok(b);
    std::vector<std::string> names;
    for (const auto& f : v.files) names.push_back(f.name);
    EXPECT_EQ(names, (std::vector<std::string>{"kept", "second-cluster", "abcdefghijklmno"}));
}

// A set that runs past the end of a folder's cluster is completed from the
// folder's next cluster: the next one in the chain, the next one on the disk
// for a folder without a chain or a deleted folder. With no next cluster, or
// a cluster that ends early, it is not listed.
TEST(ExfatScan, SetAcrossClustersIsJoined) {
    ExfatBuilder b(128);
    const std::uint32_t last = static_cast<std::uint32_t>(b.cluster_size() / 32) - 1;
    auto folder = [&](std::u16string name, std::uint32_t first, std::uint32_t clusters, bool deleted,
                      bool no_fat_chain) {
        b.add({.name = std::move(name), .first = first, .length = clusters * b.cluster_size(), .deleted = deleted,
               .dir = true, .no_fat_chain = no_fat_chain});
        b.fill(first, 0, last);
    };
    // Chain 10 -> 12: the stream and name entries, written into 11 by the builder, move to 12.
    folder(u"Chain", 10, 2, false, false);
    b.set_fat(10, 12);
    b.set_fat(12, 0xFFFFFFFF);
    b.put(10, last, {.name = u"x-chain", .first = 100, .length = 5});
    std::memcpy(b.entry(12, 0), b.entry(11, 0), 64);
    std::memset(b.entry(11, 0), 0, 64);
    b.put(12, 2, {.name = u"after-chain", .first = 101, .length = 5});
    folder(u"Contig", 20, 2, false, true);
    b.put(20, last, {.name = u"x-contig", .first = 102, .length = 5});
    b.put(21, 2, {.name = u"after-contig", .first = 103, .length = 5});
    // The deleted folder's second cluster begins with the end of x-del: its
    // other sets are read all the same.
    folder(u"Del", 30, 2, true, false);
    b.put(30, 0, {.name = u"d0", .first = 107, .length = 5});  // what the probe of a deleted folder needs
    b.put(30, last, {.name = u"x-del", .first = 104, .length = 5});
    b.put(31, 2, {.name = u"after-del", .first = 108, .length = 5});
    // One cluster only: nothing to complete the set from.
    folder(u"Last", 40, 1, false, false);
    b.set_fat(40, 0xFFFFFFFF);
    b.put(40, last, {.name = u"x-last", .first = 105, .length = 5});
    // An end marker before the set's end in the cluster: not joined.
    folder(u"Marker", 50, 2, false, true);
    b.put(50, last - 3, {.name = u"x-marker", .first = 106, .length = 5});
    b.entry(50, last - 1)[0] = 0;
    // A set that would need more than the whole next cluster: not joined.
    folder(u"Long", 60, 4, false, true);
    b.put(60, last, {.name = u"x-long", .first = 109, .length = 5, .secondaries = 200});
    const VolumeScan v = scan_ok(b);
    std::vector<std::string> paths;
    for (const auto& f : v.files) paths.push_back(f.dir + "|" + f.name);
    EXPECT_EQ(paths, (std::vector<std::string>{"Chain|x-chain", "Chain|after-chain", "Contig|x-contig",
                                               "Contig|after-contig", "Del|d0", "Del|x-del", "Del|after-del"}));
}

// Clusters of 128 KiB are read in pieces; a set that lies across two pieces
// is whole all the same.
TEST(ExfatScan, LargeClusterReadInPieces) {
    ExfatBuilder b(16, 8);
    b.fill(2, 1, 2047);
    b.put(2, 2047, {.name = u"across-pieces", .first = 10, .length = 5});
    b.put(2, 4000, {.name = u"far", .first = 11, .length = 5});
    b.fill(2, 2050, 4000);
    const VolumeScan v = scan_ok(b);
    std::vector<std::string> names;
    for (const auto& f : v.files) names.push_back(f.name);
    EXPECT_EQ(names, (std::vector<std::string>{"across-pieces", "far"}));
}

TEST(ExfatScan, EndMarkerStopsTheCluster) {
    ExfatBuilder b;
    b.add({.name = u"before", .first = 10, .length = 5});
    b.put(2, 10, {.name = u"after", .first = 11, .length = 5});
    const VolumeScan v = scan_ok(b);
    ASSERT_EQ(v.files.size(), 1u);
    EXPECT_EQ(v.files[0].name, "before");
}

TEST(ExfatScan, FoldersLiveAndDeleted) {
    ExfatBuilder b;
    // Live chained folder "Docs" (cluster 10) with a deleted file and a live
    // contiguous folder "Sub" (cluster 11) holding a deleted file.
    b.add({.name = u"Docs", .first = 10, .length = b.cluster_size(), .deleted = false, .dir = true});
    b.set_fat(10, 0xFFFFFFFF);
    std::uint32_t s = b.put(10, 0, {.name = u"d1.txt", .first = 20, .length = 5});
    b.put(10, s, {.name = u"Sub", .first = 11, .length = b.cluster_size(), .deleted = false, .dir = true,
                  .no_fat_chain = true});
    b.put(11, 0, {.name = u"s1.txt", .first = 21, .length = 5});
    // A file in the root after the folder: listed after the folder's files.
    b.add({.name = u"root.txt", .first = 22, .length = 5});
    // Deleted folder "Old" over clusters 12..13 (taken as consecutive, FAT not
    // looked at), holding a deleted file, a live file (not listed) and a
    // deleted sub-folder.
    b.add({.name = u"Old", .first = 12, .length = 2 * b.cluster_size(), .dir = true});
    s = b.put(12, 0, {.name = u"o1.txt", .first = 23, .length = 5});
    b.put(12, s, {.name = u"live-in-deleted.txt", .first = 24, .length = 5, .deleted = false});
    b.put(13, 0, {.name = u"OldSub", .first = 14, .length = 5, .dir = true});
    b.put(14, 0, {.name = u"o2.txt", .first = 25, .length = 5});
    // A deleted folder whose cluster now holds something else yields nothing.
    b.add({.name = u"Gone", .first = 15, .length = 5, .dir = true});
    b.put(15, 0, {.name = u"hidden.txt", .first = 26, .length = 5});
    b.entry(15, 0)[0] = 0x83;
    const VolumeScan v = scan_ok(b);
    std::vector<std::string> paths;
    for (const auto& f : v.files) paths.push_back(f.dir + "|" + f.name);
    EXPECT_EQ(paths, (std::vector<std::string>{"Docs|d1.txt", "Docs/Sub|s1.txt", "|root.txt", "Old|o1.txt",
                                               "Old/OldSub|o2.txt"}));
}

TEST(ExfatScan, WithoutFatNothingIsWalked) {
    ExfatBuilder b;
    b.add({.name = u"a.txt", .first = 10, .length = 5});
    b.put32(84, 0);  // FAT length 0
    const VolumeScan v = scan_ok(b);
    EXPECT_TRUE(v.files.empty());
    EXPECT_TRUE(v.warnings.empty());  // the bitmap is still found in the root's first cluster
}

// Folders nested 30 deep, each holding one deleted file: the one at depth 24
// is parsed, the one at depth 25 is not.
TEST(ExfatScan, DepthLimit) {
    for (bool deleted : {false, true}) {
        SCOPED_TRACE(deleted ? "deleted folders" : "live folders");
        ExfatBuilder b(128);
        std::uint32_t parent = 2, slot = 1;
        for (std::uint32_t d = 1; d <= 30; ++d) {
            const std::uint32_t c = 10 + d;
            b.put(parent, slot, {.name = u"d", .first = c, .length = b.cluster_size(), .deleted = deleted, .dir = true});
            b.set_fat(c, 0xFFFFFFFF);
            slot = b.put(c, 0, {.name = u"f" + std::u16string(1, char16_t(u'0' + d % 10)), .first = 100, .length = 1});
            parent = c;
        }
        const VolumeScan v = scan_ok(b);
        ASSERT_EQ(v.files.size(), 24u);
        EXPECT_EQ(v.files.back().dir.size(), 24u * 2 - 1);
    }
}

// A contiguous folder that lists itself: each cluster is parsed once in the
// whole scan, instead of once per path that reaches it.
TEST(ExfatScan, FolderThatContainsItselfIsParsedOnce) {
    ExfatBuilder b;
    b.add({.name = u"A", .first = 10, .length = 2 * b.cluster_size(), .deleted = false, .dir = true,
           .no_fat_chain = true});
    std::uint32_t s = b.put(10, 0, {.name = u"self", .first = 10, .length = 2 * b.cluster_size(), .deleted = false,
                                    .dir = true, .no_fat_chain = true});
    b.put(10, s, {.name = u"again", .first = 10, .length = 2 * b.cluster_size(), .deleted = false, .dir = true,
                  .no_fat_chain = true});
    b.put(11, 0, {.name = u"x.txt", .first = 20, .length = 5});
    MemReader medium(b.bytes());
    auto r = exfat_scan(medium, 0, b.bytes().size());
    ASSERT_TRUE(r);
    ASSERT_EQ(r->files.size(), 1u);
    EXPECT_EQ(r->files[0].dir, "A");
    EXPECT_LT(medium.reads(), 20u);
}

// Hundreds of live folders stored without a chain, each declaring a million
// clusters that lie past the end of the medium: nothing out there can be read,
// so the walk ends at the medium's end instead of stepping through hundreds of
// millions of clusters (the scan used to take minutes here).
TEST(ExfatScan, ContiguousFoldersPastTheMediumEndAreNotWalked) {
    ExfatBuilder b(8, 7);  // 64 KiB clusters: room for the sets in the root
    b.put32(92, 0xF0000000u);  // a cluster count far beyond the medium
    const std::uint32_t kClusters = 1u << 20;
    for (std::uint32_t i = 0; i < 600; ++i)
        b.add({.name = u"d", .first = 16 + i * kClusters, .length = std::uint64_t{kClusters} * b.cluster_size(),
               .deleted = false, .dir = true, .no_fat_chain = true});
    b.add({.name = u"last.txt", .first = 5, .length = 100});
    MemReader medium(b.bytes());
    auto r = exfat_scan(medium, 0, b.bytes().size());
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_EQ(r->files.size(), 1u);
    EXPECT_EQ(r->files[0].name, "last.txt");
}

TEST(ExfatScan, LoopingRootChainIsParsedOnce) {
    ExfatBuilder b;
    b.add({.name = u"a.txt", .first = 10, .length = 5});
    b.set_fat(2, 2);
    MemReader medium(b.bytes());
    auto r = exfat_scan(medium, 0, b.bytes().size());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->files.size(), 1u);
    EXPECT_LT(medium.reads(), 10u);
}

TEST(ExfatScan, DeletedFolderProbeReadErrorEndsTheScan) {
    ExfatBuilder b;
    b.add({.name = u"Old", .first = 12, .length = 5, .dir = true});
    MemReader medium(b.bytes());
    medium.fail_positioning_from(b.cluster_offset(12));
    auto r = exfat_scan(medium, 0, b.bytes().size());
    EXPECT_FALSE(r);
}

TEST(ExfatJoinPath, JoinsWithASlash) {
    EXPECT_EQ(exfat_join_path("", "a"), "a");
    EXPECT_EQ(exfat_join_path("a/b", "c"), "a/b/c");
}

}  // namespace
}  // namespace mlr
