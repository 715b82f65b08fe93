/*
 * Builds small NTFS images in memory with VolumeBuilder and RecordBuilder, runs ntfs_scan over
 * them through a MemReader, and checks the deleted and recycled files it reports. Each test shapes
 * records, cluster allocation or read failures, then compares the reported folder, name, origin,
 * health, time and data location against hand-traced expectations. sample_volume gathers most path
 * and recycle-bin situations in one image, and the other tests reuse it or build narrower volumes.
 * Several tests also count reader calls to check that large or repeated structures are not read
 * again record by record.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <tuple>

#include "core/fs/ntfs.hpp"
#include "ntfs_builder.hpp"
#include "support/mem_reader.hpp"

namespace mlr {
namespace {

using test::filetime;
using test::RecordBuilder;
using test::run_list;
using test::VolumeBuilder;

// Flag values handed to RecordBuilder. The expected rows show deleted records, and live ones only
// inside a recycle bin, as the records that produce rows.
constexpr std::uint8_t kDeleted = 0, kLive = 1, kDeletedDir = 2, kLiveDir = 3;
// Two distinct times, so each expected row shows whether its time came from the record's own
// standard information (kOwn) or from a recycle-bin info file (kBin).
constexpr std::int64_t kOwnTime = 1'600'000'000;  // 2020-09-13 12:26
constexpr std::int64_t kBinTime = 1'700'000'000;  // 2023-11-14 22:13

// Bytes of a version-2 recycle-bin info file: a 24-byte header with the deletion time at offset
// 16, the path length in UTF-16 units counting the terminator at offset 24, then the path in
// UTF-16LE and a two-byte terminator. For a 31-character path the length field holds 32.
std::vector<std::uint8_t> recycle_info_v2(const std::u16string& path, std::int64_t deleted) {
    std::vector<std::uint8_t> b(28, 0);
    test::put64(b, 0, 2);
    test::put64(b, 8, 12345);
    test::put64(b, 16, filetime(deleted));
    test::put32(b, 24, static_cast<std::uint32_t>(path.size() + 1));
    auto p = test::utf16le(path);
    b.insert(b.end(), p.begin(), p.end());
    b.insert(b.end(), {0, 0});
    return b;
}
// Version-1 layout: the same deletion-time slot, but the path sits in a fixed 520-byte field after
// a 24-byte header, and the zero fill ends the string.
std::vector<std::uint8_t> recycle_info_v1(const std::u16string& path, std::int64_t deleted) {
    std::vector<std::uint8_t> b(24 + 520, 0);
    test::put64(b, 0, 1);
    test::put64(b, 16, filetime(deleted));
    auto p = test::utf16le(path);
    std::copy(p.begin(), p.end(), b.begin() + 24);
    return b;
}

// A record with its own time set to kOwnTime and one name under `parent`; `file` adds resident
// data, one byte 'x' by default.
RecordBuilder dir(std::uint8_t flags, std::uint64_t parent, const std::u16string& name) {
    return RecordBuilder(flags).std_info(filetime(kOwnTime)).file_name(parent, name);
}
RecordBuilder file(std::uint8_t flags, std::uint64_t parent, const std::u16string& name, std::vector<std::uint8_t> data = {'x'}) {
    return RecordBuilder(flags).std_info(filetime(kOwnTime)).file_name(parent, name).data(data);
}

// Folders, deleted files in every situation of a path, and a recycle bin.
VolumeBuilder sample_volume() {
    // Record 5 stands as the root: names under it come out with an empty folder. Records 16 and up
    // are the files, and each comment below gives the row it should or should not produce.
    VolumeBuilder v;
    v.set(16, dir(kLiveDir, 5, u"Users"));
    v.set(17, dir(kLiveDir, 16, u"Documents"));
    // Clusters 40-41 are never allocated, so the bitmap finds them free and the file is Good with
    // its 5000-byte size.
    v.set(18, RecordBuilder(kDeleted).std_info(filetime(kOwnTime)).file_name(17, u"report.docx").runs(run_list({{40, 2}}), 5000));
    // No standard information, so no time; its one real cluster, 44, is marked allocated below and
    // the other is sparse, which makes it FullyOverwritten.
    v.set(19, RecordBuilder(kDeleted).file_name(17, u"reused.bin").runs(run_list({{44, 1}, {std::nullopt, 1}}), 8192));
    v.allocate(44);
    v.set(20, file(kLive, 5, u"plain.txt"));
    // Its parent, record 20, is a file rather than a folder, so the path falls back to the
    // deleted-folder placeholder.
    v.set(21, file(kDeleted, 20, u"orphan.txt"));
    // Parent 23 is live, but 23's own parent, record 60, does not exist: the placeholder is joined
    // with "Sub".
    v.set(22, file(kDeleted, 23, u"deep.txt"));
    v.set(23, dir(kLiveDir, 60, u"Sub"));
    v.set(24, file(kDeleted, 5, u"root.txt", {'h', 'i'}));
    // A deleted folder produces no row of its own yet still names the path of record 26 inside it.
    v.set(25, dir(kDeletedDir, 5, u"OldDir"));
    v.set(26, file(kDeleted, 25, u"inside.txt"));
    // Expected to produce no row.
    v.set(27, file(kDeleted, 5, u"$LogFile"));
    v.set(28, dir(kLiveDir, 5, u"$Recycle.Bin"));
    v.set(29, dir(kLiveDir, 28, u"S-1-5-21-1-2-3-1001"));
    v.set(30, file(kDeleted, 29, u"$R3F2A1B.jpg"));
    v.set(31, file(kDeleted, 29, u"$I3F2A1B.jpg", recycle_info_v2(u"C:\\Users\\Anna\\Pictures\\cat.jpg", kBinTime)));
    v.set(32, file(kDeleted, 29, u"$RAAAAAA.txt"));
    v.set(33, dir(kLiveDir, 29, u"$RX1Y2Z3"));
    v.set(34, file(kLive, 29, u"$IX1Y2Z3", recycle_info_v1(u"D:\\Projets\\Alpha", kBinTime)));
    v.set(35, dir(kLiveDir, 33, u"docs"));
    v.set(36, file(kLive, 35, u"notes.txt"));
    // The bin folder's own live desktop.ini produces no row.
    v.set(37, file(kLive, 29, u"desktop.ini"));
    // A root folder named "recycler" is treated as a bin too: its live x.txt is listed as Recycle
    // with its own time.
    v.set(38, dir(kLiveDir, 5, u"recycler"));
    v.set(39, file(kLive, 38, u"x.txt"));
    // The test corrupts this record's fixup, so the scan drops it; ReadErrorsAndShortReads leaves
    // it whole.
    v.set(40, file(kDeleted, 5, u"torn.txt"));
    // Record 42 is overwritten in the first test, which sends this file to the placeholder folder.
    v.set(41, file(kDeleted, 42, u"lost-parent.txt"));
    v.set(42, dir(kLiveDir, 5, u"was-a-folder"));
    // A name but no data attribute: no row is expected.
    v.set(43, RecordBuilder(kDeleted).file_name(5, u"no-data"));
    // An emptied bin that held a folder item: its "$I" file is deleted too but
    // still readable, and names the folder the files came from.
    v.set(44, dir(kDeletedDir, 29, u"$RFOLD01"));
    v.set(45, file(kDeleted, 29, u"$IFOLD01", recycle_info_v2(u"C:\\Users\\Anna\\Old", kBinTime)));
    v.set(46, file(kDeleted, 44, u"inner.txt"));
    // The bin's own desktop.ini, emptied or not, is no recycled item; one
    // inside a recycled folder is.
    v.set(47, file(kDeleted, 28, u"desktop.ini"));
    v.set(48, file(kLive, 35, u"desktop.ini"));
    return v;
}

using Row = std::tuple<std::string, std::string, Origin, Health, std::optional<std::string>>;

// Projects each reported file onto the five fields compared in one EXPECT_EQ, keeping the scan's
// order.
std::vector<Row> rows(const VolumeScan& scan) {
    std::vector<Row> out;
    for (const DeletedFile& f : scan.files) out.emplace_back(f.dir, f.name, f.origin, f.health, f.modified);
    return out;
}

// How kOwnTime and kBinTime are expected to be rendered in DeletedFile::modified.
const std::string kOwn = "2020-09-13 12:26", kBin = "2023-11-14 22:13";
// Folder path of the recycle-bin subfolder, as reported for an $R file without its $I.
const std::string kSid = "$Recycle.Bin/S-1-5-21-1-2-3-1001";

TEST(NtfsScan, DeletedAndRecycledFiles) {
    VolumeBuilder v = sample_volume();
    // One MiB of zeros ahead of the volume, so every reported offset must include the volume's
    // start on the medium.
    std::vector<std::uint8_t> image(1'048'576, 0);  // the volume starts 1 MiB into the medium
    std::vector<std::uint8_t> volume = v.image();
    // Record 40's second sector was rewritten after the first: its fixup fails.
    volume[VolumeBuilder::kMftLcn * 4096 + 40 * 1024 + 1022] ^= 1;
    // Record 42 is no "FILE" record any more.
    volume[VolumeBuilder::kMftLcn * 4096 + 42 * 1024] = 'X';
    image.insert(image.end(), volume.begin(), volume.end());
    test::MemReader reader(image);
    // The scan is given where the volume begins and how long it is; the reader spans the whole
    // medium.
    auto scan = ntfs_scan(reader, 1'048'576, volume.size());
    ASSERT_TRUE(scan) << scan.error().message;
    EXPECT_EQ(scan->fs, FsKind::NTFS);
    EXPECT_EQ(scan->offset, 1'048'576u);
    EXPECT_EQ(scan->size, volume.size());
    EXPECT_TRUE(scan->label.empty());
    EXPECT_TRUE(scan->warnings.empty());
    // Deleted and emptied rows come first in record order (18 up to 46), then the live recycle-bin
    // rows (36, 39, 48). Plain live files, folders, $LogFile, desktop.ini at the bin's top,
    // no-data and torn.txt are absent.
    const std::vector<Row> want{
        {"Users/Documents", "report.docx", Origin::Deleted, Health::Good, kOwn},
        {"Users/Documents", "reused.bin", Origin::Deleted, Health::FullyOverwritten, std::nullopt},
        {"(dossier supprimé)", "orphan.txt", Origin::Deleted, Health::Good, kOwn},
        {"(dossier supprimé)/Sub", "deep.txt", Origin::Deleted, Health::Good, kOwn},
        {"", "root.txt", Origin::Deleted, Health::Good, kOwn},
        {"OldDir", "inside.txt", Origin::Deleted, Health::Good, kOwn},
        {"C:/Users/Anna/Pictures", "cat.jpg", Origin::Emptied, Health::Good, kBin},
        {kSid, "$RAAAAAA.txt", Origin::Emptied, Health::Good, kOwn},
        {"(dossier supprimé)", "lost-parent.txt", Origin::Deleted, Health::Good, kOwn},
        {"C:/Users/Anna/Old", "inner.txt", Origin::Emptied, Health::Good, kBin},
        {"D:/Projets/Alpha/docs", "notes.txt", Origin::Recycle, Health::Good, kBin},
        {"recycler", "x.txt", Origin::Recycle, Health::Good, kOwn},
        {"D:/Projets/Alpha/docs", "desktop.ini", Origin::Recycle, Health::Good, kBin},
    };
    EXPECT_EQ(rows(*scan), want);

    const DeletedFile& report = scan->files[0];
    EXPECT_EQ(report.size, 5000u);
    // Record 18 maps 2 clusters from cluster 40: 1,048,576 + 40 × 4096 for 8192 bytes, while total
    // keeps the 5000-byte file size.
    EXPECT_EQ(report.data, DataLocation(Runs{{{1'048'576 + 40 * 4096, 8192}}, 5000}))
        << "offsets are absolute on the medium";
    // The sparse cluster keeps its 4096-byte length with no offset, so later extents stay aligned
    // with the file.
    EXPECT_EQ(scan->files[1].data, DataLocation(Runs{{{1'048'576 + 44 * 4096, 4096}, {std::nullopt, 4096}}, 8192}));
    // Resident data is returned as bytes rather than extents.
    EXPECT_EQ(scan->files[4].data, DataLocation(Resident{{'h', 'i'}}));
    EXPECT_EQ(scan->files[4].size, 2u);
}

// A deleted record of `clusters` clusters from `lcn`, last changed at `lsn`;
// without a name when `name` is empty.
RecordBuilder deleted_on(const std::u16string& name, std::int64_t lcn, std::uint64_t clusters, std::uint64_t lsn) {
    // Every such record sits under the root and ends exactly at its last cluster, so the only
    // thing that differs between files is which clusters overlap and in what sequence-number
    // order.
    RecordBuilder r(kDeleted);
    r.lsn(lsn).std_info(filetime(kOwnTime));
    if (!name.empty()) r.file_name(5, name);
    return r.runs(run_list({{lcn, clusters}}), clusters * 4096);
}

// Name to health for one scan at offset 0; a later file with a duplicate name would replace the
// earlier entry.
std::map<std::string, Health> health_by_name(VolumeBuilder& v) {
    std::vector<std::uint8_t> image = v.image();
    test::MemReader reader(image);
    auto scan = ntfs_scan(reader, 0, image.size());
    EXPECT_TRUE(scan) << scan.error().message;
    std::map<std::string, Health> got;
    if (scan)
        for (const DeletedFile& f : scan->files) got[f.name] = f.health;
    return got;
}

// Deleted records whose runs claim the same clusters: the journal's sequence
// numbers tell which was deleted, so written, last; a volume written without
// the journal leaves them 0 and nothing tells.
TEST(NtfsScan, DeletedFilesOnTheSameClusters) {
    VolumeBuilder v;
    // Clusters 40-42, overlapped at cluster 41 by later.bin, which has the higher sequence number:
    // this file is partly Overwritten and later.bin stays Good.
    v.set(20, deleted_on(u"earlier.bin", 40, 3, 9000));
    v.set(21, deleted_on(u"later.bin", 41, 1, 9100));
    // a.bin (50-51) and b.bin (51-52) share cluster 51, and both sequence numbers are 0, so
    // neither can be ranked: both are Unknown.
    v.set(22, deleted_on(u"a.bin", 50, 2, 0));
    v.set(23, deleted_on(u"b.bin", 51, 2, 0));
    // Cluster 53 overlaps nothing, so it is Good even with a zero sequence number.
    v.set(24, deleted_on(u"apart.bin", 53, 1, 0));
    const std::map<std::string, Health> want{{"earlier.bin", Health::Overwritten},
                                             {"later.bin", Health::Good},
                                             {"a.bin", Health::Unknown},
                                             {"b.bin", Health::Unknown},
                                             {"apart.bin", Health::Good}};
    EXPECT_EQ(health_by_name(v), want);
}

// Records that no row shows wrote their clusters all the same: a nameless
// one (ntfs-3g drops the name of a file with an attribute list when deleting
// it) or an extension record whose file is not listed. Each claims its runs,
// ordered by its own sequence number.
TEST(NtfsScan, RecordsThatAreNotListedClaimTheirClustersToo) {
    VolumeBuilder v;
    // Cluster 40 lies entirely inside the nameless record's clusters 39-41, which carry the higher
    // sequence number, so the result is FullyOverwritten.
    v.set(20, deleted_on(u"taken.bin", 40, 1, 9000));
    v.set(21, deleted_on(u"", 39, 3, 9100));  // a log grown over it later
    v.set(22, deleted_on(u"part.bin", 44, 2, 9200));
    // An extension record of base 60, which has no listed file. Its run starts at cluster 3 of the
    // attribute and maps cluster 45, the second of part.bin's clusters 44-45, with a higher
    // sequence number, so part.bin is Overwritten.
    v.set(23, RecordBuilder(kDeleted).lsn(9300).sequence(2).base(60, 1).runs(run_list({{45, 1}}), 0, 3));
    // Both untold.bin and a nameless record claim cluster 48 with sequence number 0: Unknown.
    v.set(24, deleted_on(u"untold.bin", 48, 1, 0));
    v.set(25, deleted_on(u"", 48, 1, 0));
    // newer.bin is ahead of the nameless record on cluster 50 (9500 against 9400), so it stays
    // Good.
    v.set(26, deleted_on(u"newer.bin", 50, 1, 9500));
    v.set(27, deleted_on(u"", 50, 1, 9400));
    v.set(28, deleted_on(u"apart.bin", 52, 1, 0));
    const std::map<std::string, Health> want{{"taken.bin", Health::FullyOverwritten},
                                             {"part.bin", Health::Overwritten},
                                             {"untold.bin", Health::Unknown},
                                             {"newer.bin", Health::Good},
                                             {"apart.bin", Health::Good}};
    EXPECT_EQ(health_by_name(v), want);
}

TEST(NtfsScan, WithoutBitmapOnlyResidentFilesAreGood) {
    VolumeBuilder v = sample_volume();
    // Without a readable $Bitmap, one warning is expected and the clusters' state cannot be
    // checked.
    v.without_bitmap();
    test::MemReader reader(v.image());
    auto scan = ntfs_scan(reader, 0, reader.size());
    ASSERT_TRUE(scan);
    EXPECT_EQ(scan->warnings, std::vector<std::string>{"$Bitmap illisible : état des clusters non vérifié"});
    for (const DeletedFile& f : scan->files) {
        const bool resident = std::holds_alternative<Resident>(f.data);
        // Resident data needs no clusters, and live recycle-bin files are presumably still owned,
        // so only those stay Good. Every deleted file with runs becomes Unknown.
        const Health want = resident || f.origin == Origin::Recycle ? Health::Good : Health::Unknown;
        EXPECT_EQ(f.health, want) << f.name;
    }
}

TEST(NtfsScan, VolumeErrors) {
    // Each case patches `bytes` at offset `at` of a fresh sample image and expects an InvalidData
    // error with the given message.
    struct Case {
        const char* what;
        std::size_t at;
        std::vector<std::uint8_t> bytes;
        const char* error;
    };
    const std::size_t record0 = VolumeBuilder::kMftLcn * 4096;
    // Offsets 3, 13, 64 and 48 are boot-sector fields and record0 + n are bytes of MFT record 0,
    // as the labels name them. The last case puts the MFT's start cluster so high that its byte
    // offset overflows.
    const Case cases[] = {
        {"not NTFS", 3, {'F', 'A', 'T'}, "pas un volume NTFS"},
        {"zero sectors per cluster", 13, {0}, "boot NTFS incohérent"},
        {"record size", 64, {0x70}, "taille de MFT record invalide"},
        {"record 0 with an update sequence count of 1", record0 + 6, {1, 0}, "$MFT : USA hors bornes"},
        {"record 0 torn", record0 + 510, {0, 0}, "$MFT : fixup incohérent (enregistrement partiellement réécrit)"},
        {"record 0 without data runs", record0 + 56, {0xFF, 0xFF, 0xFF, 0xFF}, "$MFT sans data runs"},
        {"MFT beyond 2^64", 48, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, "boot NTFS incohérent"},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> image = sample_volume().image();
        // Overwrites in place, so the image keeps its size and only the named field changes.
        std::copy(c.bytes.begin(), c.bytes.end(), image.begin() + static_cast<std::ptrdiff_t>(c.at));
        test::MemReader reader(image);
        auto scan = ntfs_scan(reader, 0, image.size());
        ASSERT_FALSE(scan) << c.what;
        EXPECT_EQ(scan.error().message, c.error) << c.what;
        EXPECT_EQ(scan.error().kind, ErrorKind::InvalidData) << c.what;
    }
}

TEST(NtfsScan, ReadErrorsAndShortReads) {
    const std::vector<std::uint8_t> image = sample_volume().image();
    {
        test::MemReader reader(image);
        // Record 29 unreadable makes the walk read each record alone; record 30
        // cannot be reached.
        reader.add_bad_range(VolumeBuilder::kMftLcn * 4096 + 29 * 1024, VolumeBuilder::kMftLcn * 4096 + 29 * 1024 + 1);
        // Every seek at or past record 30 fails. After the bad byte at record 29 forces per-record
        // reads, reaching record 30 fails and the whole scan fails.
        reader.fail_positioning_from(VolumeBuilder::kMftLcn * 4096 + 30 * 1024);
        auto scan = ntfs_scan(reader, 0, image.size());
        ASSERT_FALSE(scan) << "a record that cannot be reached ends the scan";
        EXPECT_EQ(scan.error().message, "positionnement impossible");
    }
    {
        test::MemReader reader(image);
        // When even the boot sector cannot be reached, the scan fails with an error.
        reader.fail_positioning_from(0);
        EXPECT_FALSE(ntfs_scan(reader, 0, image.size()));
    }
    {
        // An unreadable record is skipped; the others are still listed.
        test::MemReader reader(image);
        // One bad byte inside record 18: only report.docx is lost.
        reader.add_bad_range(VolumeBuilder::kMftLcn * 4096 + 18 * 1024 + 100, VolumeBuilder::kMftLcn * 4096 + 18 * 1024 + 101);
        auto scan = ntfs_scan(reader, 0, image.size());
        ASSERT_TRUE(scan);
        ASSERT_FALSE(scan->files.empty());
        EXPECT_EQ(scan->files[0].name, "reused.bin");
        // 13 expected rows minus report.docx, plus torn.txt, since no fixup is broken in this
        // image.
        EXPECT_EQ(scan->files.size(), 13u) << "torn.txt is whole on this image";
        ASSERT_EQ(scan->warning_facts.size(), 1u) << "the record that could not be read is told";
        EXPECT_EQ(scan->warning_facts[0].kind, VolumeWarningKind::MftRecordsUnreadable);
        EXPECT_EQ(scan->warning_facts[0].count, 1u);
    }
}

}  // namespace
}  // namespace mlr

namespace mlr {
namespace {

TEST(NtfsScan, ManyRunsAndAnMftThatClaimsMoreThanTheMedium) {
    // With 4 records per cluster, the MFT's first 16 clusters hold 64 records and the second run's
    // 2,000,000 clusters would add 8,000,000.
    VolumeBuilder v;
    // 200 runs of one cluster each: more decoded than the record's own bytes.
    std::vector<std::pair<std::optional<std::int64_t>, std::uint64_t>> runs;
    // Only the first run is real (cluster 30); the other 199 are sparse, each one cluster long.
    for (int i = 0; i < 200; ++i) runs.emplace_back(i == 0 ? std::optional<std::int64_t>(30) : std::nullopt, 1);
    v.set(16, RecordBuilder(kDeleted).file_name(5, u"many.bin").runs(run_list(runs), 200 * 4096));
    // The MFT's second run lies far past the medium's end: 8,000,000 records in all.
    v.set(0, RecordBuilder().file_name(5, u"$MFT").runs(run_list({{VolumeBuilder::kMftLcn, 16}, {1'000'000, 2'000'000}}), 0));
    test::MemReader reader(v.image());
    auto scan = ntfs_scan(reader, 0, reader.size());
    ASSERT_TRUE(scan);
    ASSERT_EQ(scan->files.size(), 1u);
    const auto& data = std::get<Runs>(scan->files[0].data);
    EXPECT_EQ(data.extents.size(), 200u);
    EXPECT_EQ(data.extents[0], (Extent{30 * 4096, 4096}));
    EXPECT_EQ(data.total, 200u * 4096);
    // Reading 8,000,000 records one by one would far exceed 100 calls, so the scan must avoid
    // per-record reads for the part of the MFT that lies past the medium.
    EXPECT_LT(reader.reads(), 100u) << "records past the end of the medium are not read one by one";
}

}  // namespace
}  // namespace mlr

namespace mlr {
namespace {

// Attribute type codes used in the attribute-list entries below.
constexpr std::uint32_t kNameAttr = 0x30, kDataAttr = 0x80;

// film.mp4 deleted: its base record 30 maps clusters 0-3 of the file, its
// extension records 31 and 32 (freed with it, each freeing raising the
// sequence numbers by one) map clusters 4-5 and 6-7.
VolumeBuilder listed_volume() {
    // Each list entry gives an attribute type, its first cluster within the attribute, a record
    // number and a sequence number. The entries carry 1 while the extension records now carry 2,
    // which the scan must still accept as the same file.
    VolumeBuilder v;
    v.set(30, RecordBuilder(kDeleted)
                  .sequence(2)
                  .std_info(filetime(kOwnTime))
                  .file_name(5, u"film.mp4")
                  .attribute_list({{kNameAttr, 0, 30, 1}, {kDataAttr, 0, 30, 1}, {kDataAttr, 4, 31, 1}, {kDataAttr, 6, 32, 1}})
                  .runs(run_list({{40, 4}}), 8 * 4096 - 100));
    // Starts at cluster 4 of the file's data and maps clusters 50-51.
    v.set(31, RecordBuilder(kDeleted).sequence(2).base(30, 1).runs(run_list({{50, 2}}), 0, 4));
    // Starts at cluster 6 and maps clusters 46-47; it comes after 31 in the file even though its
    // clusters come earlier on the volume.
    v.set(32, RecordBuilder(kDeleted).sequence(2).base(30, 1).runs(run_list({{46, 2}}), 0, 6));
    return v;
}

TEST(NtfsScan, RunsGoOnInTheExtensionRecordsThatStillBelongToTheFile) {
    using Bytes = std::vector<std::uint8_t>;
    struct Case {
        const char* what;
        std::function<void(VolumeBuilder&)> change;
        std::uint64_t unreadable_record;  // 0: none
        Health health;
        std::vector<Extent> extents;
    };
    // The three pieces in the file's own order: 4 clusters from 40, 2 from 50, 2 from 46.
    const std::vector<Extent> whole{{40 * 4096, 4 * 4096}, {50 * 4096, 2 * 4096}, {46 * 4096, 2 * 4096}};
    // A missing middle piece stays as a hole (no offset, flag set) so that later data keeps its
    // position; a missing last piece is simply left off. Each loss makes the file Incomplete,
    // while size and total keep the full 8 × 4096 − 100 bytes.
    const Case cases[] = {
        {"every piece found", [](VolumeBuilder&) {}, 0, Health::Good, whole},
        {"one taken by another file since",
         [](VolumeBuilder& v) { v.set(32, RecordBuilder(kLive).sequence(3).base(33, 1).runs(run_list({{46, 2}}), 0, 6)); },
         0, Health::Incomplete, {whole[0], whole[1]}},
        {"one no longer an extension record", [](VolumeBuilder& v) { v.set(31, file(kLive, 5, u"new.txt")); }, 0,
         Health::Incomplete, {whole[0], {std::nullopt, 2 * 4096, true}, whole[2]}},
        {"one unreadable", [](VolumeBuilder&) {}, 31, Health::Incomplete,
         {whole[0], {std::nullopt, 2 * 4096, true}, whole[2]}},
        // As ntfs-3g leaves a file it deletes: the list cut short, its last entries gone.
        {"the list no longer naming the last piece",
         [](VolumeBuilder& v) {
             v.set(30, RecordBuilder(kDeleted)
                           .sequence(2)
                           .std_info(filetime(kOwnTime))
                           .file_name(5, u"film.mp4")
                           .attribute_list({{kNameAttr, 0, 30, 1}, {kDataAttr, 0, 30, 1}, {kDataAttr, 4, 31, 1}})
                           .runs(run_list({{40, 4}}), 8 * 4096 - 100));
         },
         0, Health::Incomplete, {whole[0], whole[1]}},
        {"one mapping other clusters than the list says",
         [](VolumeBuilder& v) { v.set(32, RecordBuilder(kDeleted).sequence(2).base(30, 1).runs(run_list({{46, 2}}), 0, 7)); },
         0, Health::Incomplete, {whole[0], whole[1]}},
    };
    for (const Case& c : cases) {
        VolumeBuilder v = listed_volume();
        c.change(v);
        Bytes image = v.image();
        test::MemReader reader(image);
        // Zero means no record is made unreadable; otherwise one byte at the start of that record
        // is marked bad.
        if (c.unreadable_record != 0) {
            const std::uint64_t at = VolumeBuilder::kMftLcn * 4096 + c.unreadable_record * 1024;
            reader.add_bad_range(at, at + 1);
        }
        auto scan = ntfs_scan(reader, 0, image.size());
        ASSERT_TRUE(scan) << c.what;
        const auto it = std::find_if(scan->files.begin(), scan->files.end(), [](const DeletedFile& f) { return f.name == "film.mp4"; });
        ASSERT_NE(it, scan->files.end()) << c.what;
        EXPECT_EQ(it->health, c.health) << c.what;
        EXPECT_EQ(it->size, 8u * 4096 - 100) << c.what;
        const auto& runs = std::get<Runs>(it->data);
        EXPECT_EQ(runs.extents, c.extents) << c.what;
        EXPECT_EQ(runs.total, 8u * 4096 - 100) << c.what;
    }
}

// ntfs-3g moves the $FILE_NAME out first when a record fills up, that of a
// large folder as well as that of a file.
TEST(NtfsScan, ANameKeptInAnExtensionRecordNamesTheFile) {
    VolumeBuilder v;
    // A live folder whose name lives only in its extension record 17, as the list entry points
    // there.
    v.set(16, RecordBuilder(kLiveDir).sequence(1).attribute_list({{kNameAttr, 0, 17, 1}}));
    v.set(17, RecordBuilder(kLive).sequence(1).base(16, 1).file_name(5, u"Videos"));
    v.set(30, RecordBuilder(kDeleted)
                  .sequence(2)
                  .std_info(filetime(kOwnTime))
                  .attribute_list({{kNameAttr, 0, 31, 1}, {kDataAttr, 0, 30, 1}})
                  .runs(run_list({{40, 1}}), 4000));
    // The deleted file's name likewise sits in extension record 31, with the folder above as
    // parent.
    v.set(31, RecordBuilder(kDeleted).sequence(2).base(30, 1).file_name(16, u"clip.avi"));
    test::MemReader reader(v.image());
    auto scan = ntfs_scan(reader, 0, reader.size());
    ASSERT_TRUE(scan);
    // Record 31 is neither a second file nor an unnamed row; its name is attached to base record
    // 30.
    ASSERT_EQ(scan->files.size(), 1u) << "the extension record is no file of its own";
    EXPECT_EQ(scan->files[0].name, "clip.avi");
    EXPECT_EQ(scan->files[0].dir, "Videos");
    EXPECT_EQ(scan->files[0].health, Health::Good);
}

// An MFT in two fragments whose second one only an extension record of $MFT
// maps: the records there are walked too.
TEST(NtfsScan, TheMftsOwnRunsInAnExtensionRecord) {
    // Record 0 maps only the first 8 clusters (records 0-31); record 15 maps the next 8 starting
    // at cluster 8 of the attribute, which hold records 32-63, including record 40.
    VolumeBuilder v;  // the MFT takes clusters 4 to 19: 64 records
    v.set(0, RecordBuilder()
                 .sequence(1)
                 .file_name(5, u"$MFT")
                 .attribute_list({{kDataAttr, 0, 0, 0}, {kDataAttr, 8, 15, 0}})
                 .runs(run_list({{VolumeBuilder::kMftLcn, 8}}), 64 * 1024));
    // Record 15 lies in the first fragment, so it can be read before the second fragment is known.
    v.set(15, RecordBuilder().sequence(1).base(0, 1).runs(run_list({{VolumeBuilder::kMftLcn + 8, 8}}), 0, 8));
    v.set(40, RecordBuilder(kDeleted).std_info(filetime(kOwnTime)).file_name(5, u"far.txt").data({'f'}));
    {
        test::MemReader reader(v.image());
        auto scan = ntfs_scan(reader, 0, reader.size());
        ASSERT_TRUE(scan);
        ASSERT_EQ(scan->files.size(), 1u);
        EXPECT_EQ(scan->files[0].name, "far.txt");
        EXPECT_TRUE(scan->warnings.empty());
    }
    // Its extension record lost: the table is said to be read in part, and
    // the records it mapped to be unreadable.
    v.set(15, RecordBuilder().sequence(1).base(0, 1));
    // The rebuilt record 15 has no runs, so records 32-63 cannot be located: 32 unreadable records
    // and no far.txt.
    test::MemReader reader(v.image());
    auto scan = ntfs_scan(reader, 0, reader.size());
    ASSERT_TRUE(scan);
    EXPECT_TRUE(scan->files.empty());
    ASSERT_EQ(scan->warning_facts.size(), 2u);
    EXPECT_EQ(scan->warning_facts[0].kind, VolumeWarningKind::MftUnmapped);
    EXPECT_EQ(scan->warnings[0],
              "La table des fichiers (MFT) n'a pas pu être lue en entier : l'emplacement de ses enregistrements est "
              "illisible. Des fichiers supprimés peuvent manquer.");
    EXPECT_EQ(scan->warning_facts[1].kind, VolumeWarningKind::MftRecordsUnreadable);
    EXPECT_EQ(scan->warning_facts[1].count, 32u);
    EXPECT_EQ(scan->warnings[1],
              "Enregistrements de la MFT illisibles : 32. Des fichiers supprimés peuvent manquer ou être classés sous "
              "« (dossier supprimé) ».");
}

TEST(NtfsScan, EncryptedFilesAreToldAndNeverRestored) {
    // A 40-byte raw attribute that carries the name $EFS at offset 24; the header fields are
    // written as the scan expects to parse them.
    std::vector<std::uint8_t> efs_stream(40, 0);
    test::put32(efs_stream, 0, 0x100);
    test::put32(efs_stream, 4, 40);
    efs_stream[9] = 4;
    test::put16(efs_stream, 10, 24);
    test::put16(efs_stream, 20, 32);
    const auto name = test::utf16le(u"$EFS");
    std::copy(name.begin(), name.end(), efs_stream.begin() + 24);

    VolumeBuilder v;
    // flag.doc carries a second value in its standard information; plain.doc, with no such value
    // and no $EFS attribute, is the control that stays Good.
    v.set(30, RecordBuilder(kDeleted).std_info(filetime(kOwnTime), 0x4000).file_name(5, u"flag.doc").runs(run_list({{40, 1}}), 100));
    // stream.doc is marked only by the raw $EFS attribute.
    v.set(31, RecordBuilder(kDeleted).std_info(filetime(kOwnTime)).file_name(5, u"stream.doc").raw(efs_stream).runs(run_list({{41, 1}}), 100));
    v.set(32, RecordBuilder(kDeleted).std_info(filetime(kOwnTime)).file_name(5, u"plain.doc").runs(run_list({{42, 1}}), 100));
    test::MemReader reader(v.image());
    auto scan = ntfs_scan(reader, 0, reader.size());
    ASSERT_TRUE(scan);
    std::map<std::string, Health> health;
    for (const DeletedFile& f : scan->files) health[f.name] = f.health;
    EXPECT_EQ(health, (std::map<std::string, Health>{
                          {"flag.doc", Health::Encrypted}, {"stream.doc", Health::Encrypted}, {"plain.doc", Health::Good}}));
}

// A compressed file of three units of 16 clusters: the first compressed into
// one cluster (its tail sparse), the second stored whole, the third sparse.
TEST(NtfsScan, CompressedFilesCarryTheirUnit) {
    VolumeBuilder v;
    // The last argument gives the compression unit as a power of two in clusters: 2^4 = 16
    // clusters, 65,536 bytes.
    v.set(30, RecordBuilder(kDeleted)
                  .std_info(filetime(kOwnTime))
                  .file_name(5, u"packed.txt")
                  .runs(run_list({{40, 1}, {std::nullopt, 15}, {3, 16}, {std::nullopt, 16}}), 40 * 4096, 0, 4));
    test::MemReader reader(v.image());
    auto scan = ntfs_scan(reader, 0, reader.size());
    ASSERT_TRUE(scan);
    ASSERT_EQ(scan->files.size(), 1u);
    const DeletedFile& f = scan->files[0];
    EXPECT_EQ(f.size, 40u * 4096);
    const auto& runs = std::get<Runs>(f.data);
    EXPECT_EQ(runs.compression_unit, 16u * 4096);
    EXPECT_EQ(runs.total, 40u * 4096);
    // Only the real clusters are checked against the bitmap; the sparse tails pad compression
    // units and do not make the file Incomplete.
    EXPECT_EQ(f.health, Health::Good) << "the sparse runs of a compressed file are no clusters it uses";
}

// Thousands of deleted records that all point at one attribute list of
// thousands of entries (a damaged or forged volume): the list is read once,
// and each record it names once, not again for every record pointing at it.
TEST(NtfsScan, AnAttributeListSharedByManyRecordsIsReadOnce) {
    // 1500 base records from record 24, followed by 3000 extension records starting at record
    // 1524.
    constexpr std::uint64_t kBases = 1500, kEntries = 3000, kFirstBase = 24;
    // 1524 + 3000 = 4524 records are needed, and (4524 + 3) / 4 × 4 rounds this up to whole
    // 4-record clusters: 4524.
    constexpr std::uint64_t kFirstExt = kFirstBase + kBases, kRecords = (kFirstExt + kEntries + 3) / 4 * 4;
    // The list is placed right after the MFT's 1131 clusters. At 32 bytes per entry, 3000 entries
    // take 96,000 bytes: 96,000 / 4096 + 1 = 24 clusters.
    constexpr std::uint64_t kListLcn = VolumeBuilder::kMftLcn + kRecords / 4, kListClusters = kEntries * 32 / 4096 + 1;
    // A volume sized to hold the MFT and the list, with the MFT given kRecords records.
    VolumeBuilder v(kListLcn + kListClusters, kRecords);
    RecordBuilder::ListEntries entries;
    for (std::uint64_t i = 0; i < kEntries; ++i) entries.emplace_back(kDataAttr, i, kFirstExt + i, 0);
    v.write(kListLcn * 4096, RecordBuilder::list_bytes(entries));
    // The list's clusters are marked in use, as a live list's would be.
    for (std::uint64_t c = kListLcn; c < kListLcn + kListClusters; ++c) v.allocate(c);
    // Each piece one sparse cluster of the first base's file.
    for (std::uint64_t i = 0; i < kEntries; ++i)
        v.set(kFirstExt + i, RecordBuilder(kDeleted).sequence(2).base(kFirstBase, 1).runs(
                                 run_list({{std::nullopt, 1}}), kEntries * 4096, i));
    // Every base names the same non-resident list, but all extension records name kFirstBase as
    // their base.
    for (std::uint64_t n = kFirstBase; n < kFirstExt; ++n)
        v.set(n, RecordBuilder(kDeleted)
                     .sequence(2)
                     .std_info(filetime(kOwnTime))
                     .attribute_list_runs(run_list({{kListLcn, kListClusters}}), kEntries * 32)
                     .file_name(5, u"f" + std::u16string(1, static_cast<char16_t>(u'0' + n % 10))));
    std::vector<std::uint8_t> image = v.image();
    test::MemReader reader(image);
    auto scan = ntfs_scan(reader, 0, image.size());
    ASSERT_TRUE(scan) << scan.error().message;
    // 3000 + 150 read calls at most: the shared list and its entries' records are read once, not
    // once per base.
    EXPECT_LT(reader.reads(), kEntries + kBases / 10) << "records read again for each base";
    ASSERT_EQ(scan->files.size(), kBases);
    // The list is the first base's: its file is whole, the others are told incomplete.
    EXPECT_EQ(scan->files[0].size, kEntries * 4096);
    EXPECT_EQ(scan->files[0].health, Health::Good);
    for (std::size_t i = 1; i < scan->files.size(); ++i) EXPECT_EQ(scan->files[i].health, Health::Incomplete) << i;
}

}  // namespace
}  // namespace mlr
