// The scanner over images made by mkntfs and ntfs-3g (scripts/make-fs-fixtures-ntfs),
// checked against what the maker wrote and against the Sleuth Kit's view.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "core/fs/bytes.hpp"
#include "core/fs/ntfs.hpp"
#include "core/fs/ntfs_record.hpp"
#include "core/fs/restore.hpp"
#include "core/fs/volumes.hpp"
#include "ntfs_builder.hpp"
#include "support/fat_builder.hpp"
#include "support/fs_fixtures.hpp"
#include "support/long_test.hpp"
#include "support/mem_reader.hpp"
#include "support/temp_dir.hpp"

namespace mlr {
namespace {

std::string fixture(const std::string& file) { return std::string(MLR_FIXTURES) + "/fs/ntfs/" + file; }
std::vector<std::uint8_t> load_image(const std::string& name) { return test::load_fs_image("ntfs/" + name); }
std::vector<std::vector<std::string>> load_tsv(const std::string& file) { return test::load_tsv("ntfs/" + file); }
using test::sha256_hex;

std::vector<std::uint8_t> read_found(test::MemReader& medium, const DeletedFile& f) {
    auto data = read_file_data(medium, f, UINT64_MAX);
    EXPECT_TRUE(data) << f.name;
    return data ? *data : std::vector<std::uint8_t>{};
}

using test::path_of;

const char* origin_text(Origin o) {
    return o == Origin::Deleted ? "deleted" : o == Origin::Recycle ? "recycle" : "emptied";
}
using test::health_text;

// The files that the maker made share their clusters with another deleted
// file: neither the bitmap nor the peers notice, they are shown uncertain.
std::set<std::string> sharing_clusters(const std::string& name) {
    std::set<std::string> out;
    for (const auto& row : test::load_tsv("ntfs/" + name + ".manifest.tsv"))
        if (row.at(4) == "unknown") out.insert(row.at(0).empty() ? row.at(1) : row.at(0) + "/" + row.at(1));
    return out;
}

class NtfsImage : public ::testing::TestWithParam<const char*> {};

TEST_P(NtfsImage, ListsWhatTheMakerDeletedAndRecycled) {
    const std::string name = GetParam();
    test::MemReader medium(load_image(name));
    ASSERT_GT(medium.size(), 0u) << "xz and the committed image are needed";
    auto scan = ntfs_scan(medium, 0, medium.size());
    ASSERT_TRUE(scan) << scan.error().message;
    EXPECT_TRUE(scan->warnings.empty());

    std::map<std::string, std::string> oracle_health;
    for (const auto& row : load_tsv(name + ".health.tsv")) oracle_health[row.at(1)] = row.at(2);

    std::map<std::string, const DeletedFile*> found;
    for (const DeletedFile& f : scan->files) EXPECT_TRUE(found.emplace(path_of(f), &f).second) << path_of(f);
    std::set<std::string> made;
    for (const auto& row : load_tsv(name + ".manifest.tsv")) {
        const std::string path = row.at(0).empty() ? row.at(1) : row.at(0) + "/" + row.at(1);
        made.insert(path);
        auto it = found.find(path);
        ASSERT_NE(it, found.end()) << path;
        const DeletedFile& f = *it->second;
        EXPECT_EQ(f.size, std::stoull(row.at(2))) << path;
        EXPECT_EQ(origin_text(f.origin), row.at(5)) << path;
        const std::string health = row.at(4) == "oracle" ? oracle_health.at(path) : row.at(4);
        EXPECT_EQ(health_text(f.health), health) << path;
        // "oracle": the bitmap alone decides. "unknown": deleted files that
        // share clusters (the holes that the fragmented file filled), on a
        // volume whose journal does not tell which was written last.
        if (row.at(4) == "good") {
            EXPECT_EQ(sha256_hex(read_found(medium, f)), row.at(3)) << path;
        }
        ASSERT_TRUE(f.modified) << path;
    }
    for (const auto& [path, f] : found) EXPECT_TRUE(made.contains(path)) << "not made: " << path;
}

// Every deleted file the Sleuth Kit lists is ours too, with the same bytes and
// the health its cluster states give, except what the scanner leaves out on
// purpose and the files that share clusters.
TEST_P(NtfsImage, AgreesWithTheSleuthKit) {
    const std::string name = GetParam();
    test::MemReader medium(load_image(name));
    auto scan = ntfs_scan(medium, 0, medium.size());
    ASSERT_TRUE(scan);
    std::map<std::string, const DeletedFile*> found;
    for (const DeletedFile& f : scan->files) found[path_of(f)] = &f;
    std::map<std::string, std::string> icat;
    for (const auto& row : load_tsv(name + ".icat.tsv")) icat[row.at(2)] = row.at(1);
    std::map<std::string, std::string> health;
    for (const auto& row : load_tsv(name + ".health.tsv")) health[row.at(1)] = row.at(2);
    const std::set<std::string> shared = sharing_clusters(name);

    int compared = 0;
    for (const auto& row : load_tsv(name + ".fls.txt")) {
        const std::string& path = row.at(1);
        if (row.at(0).starts_with("-/d")) continue;  // folders are never listed
        // Nameless records: fresh volumes' reserved 16 to 23, and files that
        // kept their name in an extension record, which ntfs-3g empties when
        // it deletes them. Nothing nameless is listed.
        if (path.starts_with("$OrphanFiles/")) continue;
        const std::string leaf = path.substr(path.rfind('/') + 1);
        if (path.starts_with("$Recycle.Bin/") && leaf.starts_with("$I")) continue;  // index files are not shown
        if (path.starts_with("$Recycle.Bin/") && leaf.starts_with("$R") && !found.contains(path)) {
            // Shown under the former path its index file gives (the manifest checks which).
            continue;
        }
        auto it = found.find(path);
        ASSERT_NE(it, found.end()) << path;
        EXPECT_EQ(health_text(it->second->health), shared.contains(path) ? "unknown" : health.at(path)) << path;
        if (it->second->health == Health::Good) {
            EXPECT_EQ(sha256_hex(read_found(medium, *it->second)), icat.at(path)) << path;
            ++compared;
        }
    }
    EXPECT_GT(compared, 0);
}

// ntfs-3g's own undeleter: every named deleted file it finds is ours too, with
// its size and time, and "100%" recoverable exactly where we say Good, except
// files that share clusters, which it does not notice.
TEST_P(NtfsImage, AgreesWithNtfsundelete) {
    const std::string name = GetParam();
    test::MemReader medium(load_image(name));
    auto scan = ntfs_scan(medium, 0, medium.size());
    ASSERT_TRUE(scan);
    std::ifstream in(fixture(name + ".ntfsundelete.txt"));
    const std::set<std::string> shared = sharing_clusters(name);
    int checked = 0;
    for (std::string text; std::getline(in, text);) {
        // Inode, flags, recoverable percentage, date, time, size, name.
        std::istringstream fields(text);
        std::uint64_t inode = 0, size = 0;
        std::string flags, percent, date, time, leaf;
        if (!(fields >> inode >> flags >> percent >> date >> time >> size) || flags.size() != 4) continue;
        std::getline(fields >> std::ws, leaf);
        if (flags[0] != 'F') continue;  // folders are never listed
        if (leaf.starts_with("$I")) continue;  // index files are not shown
        // A "$R" item whose index file is known is shown under its former name.
        const bool renamed = leaf.starts_with("$R");
        const DeletedFile* hit = nullptr;
        for (const DeletedFile& f : scan->files)
            if (f.size == size && f.origin != Origin::Recycle && (f.name == leaf || (renamed && f.origin == Origin::Emptied)))
                hit = &f;
        ASSERT_NE(hit, nullptr) << leaf;
        if (shared.contains(path_of(*hit))) EXPECT_EQ(hit->health, Health::Unknown) << leaf;
        // It does not decompress: it gives compressed files 0%.
        else if (flags[2] == 'C') EXPECT_EQ(hit->health, Health::Good) << leaf;
        else EXPECT_EQ(hit->health == Health::Good, percent == "100%") << leaf;
        if (hit->name == leaf) {
            EXPECT_EQ(hit->modified, date + " " + time) << leaf;
        }
        ++checked;
    }
    EXPECT_GT(checked, 0);
}

// Damaged copies: the scanner must neither crash, nor hang, nor read outside
// its buffers (the sanitizer build runs this too).
TEST_P(NtfsImage, BitFlippedCopiesNeverCrash) {
    const std::string name = GetParam();
    test::MemReader medium(load_image(name));
    auto clean = ntfs_scan(medium, 0, medium.size());
    ASSERT_TRUE(clean);
    std::vector<std::uint8_t>& bytes = medium.data();
    // Where the structures are: the boot sector and the first records of the MFT.
    const std::uint64_t cluster = static_cast<std::uint64_t>(bytes[11] | (bytes[12] << 8)) * bytes[13];
    std::uint64_t mft = 0;
    for (int i = 7; i >= 0; --i) mft = (mft << 8) | bytes[48 + static_cast<std::size_t>(i)];
    const std::uint64_t mft_at = mft * cluster;
    std::mt19937_64 rng(20261214);
    // Every count of flips from 1 to 16 in each build; fewer rounds of them under the sanitizers.
    for (int round = 0, rounds = test::cases_for_build(300, 96); round < rounds; ++round) {
        test::announce_case(name + " round " + std::to_string(round) + ", " + std::to_string(1 + round % 16) +
                            " bits changed");
        std::vector<std::pair<std::size_t, std::uint8_t>> flips;
        for (int k = 0; k < 1 + round % 16; ++k) {
            const bool in_boot = rng() % 8 == 0;
            const std::size_t at = in_boot ? rng() % 512 : static_cast<std::size_t>(mft_at + rng() % (128 * 1024));
            if (at >= bytes.size()) continue;
            const auto mask = static_cast<std::uint8_t>(1u << (rng() % 8));
            flips.emplace_back(at, mask);
            bytes[at] ^= mask;
        }
        auto scan = ntfs_scan(medium, 0, medium.size());
        if (scan) {
            // Whatever the damage, a find's size is the size of the data it points at.
            for (const DeletedFile& f : scan->files) ASSERT_EQ(location_byte_count(f.data), f.size) << round;
        }
        for (auto it = flips.rbegin(); it != flips.rend(); ++it) bytes[it->first] ^= it->second;
    }
}

// The undelete entry finds the volume in its partition; every offset then
// counts from the start of the medium.
TEST_P(NtfsImage, FoundInAnMbrPartition) {
    const std::string name = GetParam();
    const std::vector<std::uint8_t> volume = load_image(name);
    test::MemReader alone(volume);
    auto direct = ntfs_scan(alone, 0, alone.size());
    ASSERT_TRUE(direct);

    constexpr std::uint64_t kStart = 2048 * 512;
    std::vector<std::uint8_t> disk(kStart, 0);
    std::uint8_t* entry = disk.data() + 446;
    entry[4] = 0x07;  // NTFS
    test::put32(disk, 446 + 8, kStart / 512);
    test::put32(disk, 446 + 12, static_cast<std::uint32_t>(volume.size() / 512));
    disk[510] = 0x55;
    disk[511] = 0xAA;
    disk.insert(disk.end(), volume.begin(), volume.end());
    test::MemReader medium(std::move(disk));
    auto volumes = scan_volumes(medium);
    ASSERT_TRUE(volumes);
    ASSERT_EQ(volumes->size(), 1u);
    const VolumeScan& v = volumes->front();
    EXPECT_EQ(v.fs, FsKind::NTFS);
    EXPECT_EQ(v.offset, kStart);
    ASSERT_EQ(v.files.size(), direct->files.size());
    for (std::size_t i = 0; i < v.files.size(); ++i) {
        const DeletedFile& f = v.files[i];
        EXPECT_EQ(path_of(f), path_of(direct->files[i]));
        EXPECT_EQ(read_found(medium, f), read_found(alone, direct->files[i])) << path_of(f);
    }
}

// Every deleted file the Sleuth Kit can read comes back through the restore
// as `icat` gives it, or carries a state that says why not; compressed files
// come back decompressed. So does every "$R" item of a bin, still there or
// emptied, which is listed under its former path: it is matched by what it
// restores to.
TEST_P(NtfsImage, RestoresWhatIcatGives) {
    const std::string name = GetParam();
    test::MemReader medium(load_image(name));
    auto scan = ntfs_scan(medium, 0, medium.size());
    ASSERT_TRUE(scan);
    std::map<std::string, const DeletedFile*> found;
    for (const DeletedFile& f : scan->files) found[path_of(f)] = &f;
    test::TempDir dest;
    const auto restored_sha = [&](const DeletedFile& f) {
        auto path = restore_file(medium, f, dest.path());
        EXPECT_TRUE(path) << path_of(f);
        if (!path) return std::string();
        std::ifstream in(*path, std::ios::binary);
        const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return sha256_hex(bytes);
    };
    int restored = 0;
    std::vector<std::string> in_bin;  // icat's sha256 of every "$R" item
    for (const auto& row : load_tsv(name + ".icat.tsv")) {
        const std::string& path = row.at(2);
        auto it = found.find(path);
        if (it == found.end()) {
            const std::string leaf = path.substr(path.rfind('/') + 1);
            if (path.starts_with("$Recycle.Bin/") && leaf.starts_with("$R")) in_bin.push_back(row.at(1));
            continue;  // else not listed on purpose (the other tests say which)
        }
        const DeletedFile& f = *it->second;
        if (f.health != Health::Good) continue;
        EXPECT_EQ(restored_sha(f), row.at(1)) << path;
        ++restored;
    }
    EXPECT_GT(restored, 0);
    if (in_bin.empty()) return;
    std::multiset<std::string> recycled;
    for (const DeletedFile& f : scan->files)
        if (f.origin != Origin::Deleted && f.health == Health::Good) recycled.insert(restored_sha(f));
    for (const std::string& sha : in_bin) EXPECT_TRUE(recycled.contains(sha)) << sha;
}

INSTANTIATE_TEST_SUITE_P(Images, NtfsImage, ::testing::Values("ntfs512", "ntfs4k", "ntfscomp", "ntfsattr", "ntfsmft", "ntfslog"));

// A copy of a real image with the encrypted flag set by hand on one deleted
// file's record (EFS cannot be made on Linux): listed as encrypted, and
// neither previewed nor restored as if its ciphertext were the file.
TEST(NtfsImages, AnEncryptedFileIsToldAndNotRestored) {
    std::vector<std::uint8_t> image = load_image("ntfscomp");
    ASSERT_FALSE(image.empty());
    const std::vector<std::uint8_t> wanted = test::utf16le(u"hasard.bin");
    std::size_t marked = 0;
    // The file's record: 1 KiB records, its $STANDARD_INFORMATION first, in
    // the record's first sector (no fixup word is touched).
    for (std::size_t at = 0; at + 1024 <= image.size(); at += 1024) {
        if (std::memcmp(&image[at], "FILE", 4) != 0) continue;
        if (std::search(image.begin() + at, image.begin() + at + 1024, wanted.begin(), wanted.end()) ==
            image.begin() + at + 1024)
            continue;
        const std::size_t attr = at + test::le16_at(image, at + 20);
        ASSERT_EQ(image[attr], 0x10);
        const std::size_t content = attr + test::le16_at(image, attr + 20);
        image[content + 33] |= 0x40;  // 0x4000, FILE_ATTRIBUTE_ENCRYPTED
        ++marked;
    }
    ASSERT_EQ(marked, 1u);
    test::MemReader medium(std::move(image));
    auto scan = ntfs_scan(medium, 0, medium.size());
    ASSERT_TRUE(scan);
    int encrypted = 0;
    test::TempDir dest;
    for (const DeletedFile& f : scan->files) {
        if (f.name != "hasard.bin") {
            EXPECT_NE(f.health, Health::Encrypted) << f.name;
            continue;
        }
        ++encrypted;
        EXPECT_EQ(f.health, Health::Encrypted);
        auto restored = restore_file(medium, f, dest.path());
        ASSERT_FALSE(restored);
        EXPECT_EQ(restored.error().id, "error_efs_encrypted");
        auto preview = read_file_data(medium, f, 1 << 20);
        ASSERT_FALSE(preview);
        EXPECT_EQ(preview.error().id, "error_efs_encrypted");
    }
    EXPECT_EQ(encrypted, 1);
    EXPECT_TRUE(std::filesystem::is_empty(dest.path())) << "nothing written for it";
}

// The raw record of the in-use file whose $DATA starts at `lcn` and goes on
// through an attribute list; its offset in `image`.
std::size_t listed_record_at(const std::vector<std::uint8_t>& image, std::uint64_t lcn, std::uint64_t stride) {
    for (std::size_t at = 0; at + 1024 <= image.size(); at += 1024) {
        if (std::memcmp(&image[at], "FILE", 4) != 0) continue;
        std::vector<std::uint8_t> rec(image.begin() + at, image.begin() + at + 1024);
        if (!ntfs_apply_fixups(rec, stride)) continue;
        const MftRecord r = ntfs_parse_record(rec);
        if (r.runs && !r.runs->empty() && r.runs->front().lcn == lcn && r.attribute_list_runs) return at;
    }
    return 0;
}

// A copy of a real image whose listed file lost the middle of its clusters'
// map: the run list in its base record cut short, so that its extension
// record's piece follows a stretch that no piece maps. Those bytes exist
// somewhere but cannot be found: the restore counts them unread, never as
// zeros the file held.
TEST(NtfsImages, AMissingMiddlePieceIsUnreadNotZeros) {
    std::vector<std::uint8_t> image = load_image("ntfsattr");
    ASSERT_FALSE(image.empty());
    const std::uint64_t stride = test::le16_at(image, 11);
    const std::uint64_t cluster = stride * image[13];
    const auto clip_of = [](const VolumeScan& scan) -> const DeletedFile* {
        for (const DeletedFile& f : scan.files)
            if (f.name == "clip.avi") return &f;
        return nullptr;
    };
    std::uint64_t first_lcn = 0;
    {
        test::MemReader pristine(image);
        auto scan = ntfs_scan(pristine, 0, pristine.size());
        ASSERT_TRUE(scan);
        const DeletedFile* clip = clip_of(*scan);
        ASSERT_NE(clip, nullptr);
        first_lcn = *std::get<Runs>(clip->data).extents.front().offset / cluster;
    }
    const std::size_t at = listed_record_at(image, first_lcn, stride);
    ASSERT_NE(at, 0u);
    // The base record's $DATA: its run list, ended after half its runs.
    std::size_t attr = at + test::le16_at(image, at + 20);
    while (le32(&image[attr]) != kAttrData) attr += le32(&image[attr + 4]);
    std::vector<std::pair<std::size_t, std::uint64_t>> runs_at;  // (header, clusters mapped before it)
    std::uint64_t mapped = 0;
    for (std::size_t run = attr + test::le16_at(image, attr + 32); image[run] != 0;) {
        const std::uint8_t h = image[run];
        runs_at.emplace_back(run, mapped);
        std::uint64_t clusters = 0;
        for (int b = (h & 15) - 1; b >= 0; --b) clusters = clusters << 8 | image[run + 1 + b];
        mapped += clusters;
        run += 1 + (h & 15) + (h >> 4);
    }
    ASSERT_GT(runs_at.size(), 10u);
    std::size_t cut = runs_at.size() / 2;
    while ((runs_at[cut].first - at) % stride >= stride - 2) ++cut;  // not on a fixup word
    image[runs_at[cut].first] = 0;
    const std::uint64_t gap = (mapped - runs_at[cut].second) * cluster;

    test::MemReader medium(std::move(image));
    auto scan = ntfs_scan(medium, 0, medium.size());
    ASSERT_TRUE(scan);
    const DeletedFile* clip = clip_of(*scan);
    ASSERT_NE(clip, nullptr);
    EXPECT_EQ(clip->size, 942080u);
    EXPECT_EQ(clip->health, Health::Incomplete);
    const auto& runs = std::get<Runs>(clip->data);
    const auto lost = std::find_if(runs.extents.begin(), runs.extents.end(), [](const Extent& e) { return e.lost; });
    ASSERT_NE(lost, runs.extents.end());
    EXPECT_EQ(lost->len, gap);
    test::TempDir dest;
    WriteCount count;
    auto restored = restore_file(medium, *clip, dest.path(), {}, &count);
    ASSERT_TRUE(restored) << restored.error().message;
    EXPECT_EQ(count.unread, gap);
    EXPECT_EQ(count.bytes, 942080u) << "the length written, its lost stretch a hole";
    EXPECT_TRUE(count.incomplete());
    EXPECT_EQ(std::filesystem::file_size(*restored), 942080u) << "the later bytes keep their place";
}

// Copies of a real image whose MFT keeps part of its runs in an extension
// record, with the MFT's own attribute list over an unreadable sector: the
// volume says that the file table itself could not be read in full, never a
// clean "no file", also when record 0 holds nothing else than that list.
TEST(NtfsImages, AFileTableThatCannotBeReadIsSaid) {
    const std::vector<std::uint8_t> image = load_image("ntfsmft");
    ASSERT_FALSE(image.empty());
    const std::uint64_t stride = test::le16_at(image, 11);
    const std::uint64_t cluster = stride * image[13];
    const std::size_t record0 = static_cast<std::size_t>(le64(&image[48]) * cluster);
    std::vector<std::uint8_t> rec(image.begin() + record0, image.begin() + record0 + 1024);
    ASSERT_TRUE(ntfs_apply_fixups(rec, stride));
    const MftRecord mft = ntfs_parse_record(rec);
    ASSERT_TRUE(mft.attribute_list_runs && !mft.attribute_list_runs->empty());
    const std::uint64_t list_at = *mft.attribute_list_runs->front().lcn * cluster;
    std::size_t data_attr = record0 + test::le16_at(image, record0 + 20);
    while (le32(&image[data_attr]) != kAttrData) data_attr += le32(&image[data_attr + 4]);
    ASSERT_LT(data_attr - record0, stride - 2) << "in the record's first sector, clear of its fixup word";

    struct Case {
        const char* what;
        bool only_the_list;  // record 0's own $DATA made an attribute no reader takes
        bool list_unreadable;
        std::vector<VolumeWarningKind> warnings;
    };
    const Case cases[] = {
        {"whole", false, false, {}},
        {"its list unreadable", false, true, {VolumeWarningKind::MftUnmapped, VolumeWarningKind::MftRecordsUnreadable}},
        {"record 0 holding only its unreadable list", true, true,
         {VolumeWarningKind::ClusterBitmapUnreadable, VolumeWarningKind::MftUnmapped}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> copy = image;
        if (c.only_the_list) copy[data_attr] = 0x70;
        test::MemReader medium(std::move(copy));
        if (c.list_unreadable) medium.add_bad_range(list_at, list_at + stride);
        auto scan = ntfs_scan(medium, 0, medium.size());
        ASSERT_TRUE(scan) << scan.error().message;
        std::vector<VolumeWarningKind> kinds;
        for (const VolumeWarning& w : scan->warning_facts) kinds.push_back(w.kind);
        EXPECT_EQ(kinds, c.warnings);
        if (c.list_unreadable) {
            EXPECT_LT(scan->files.size(), 10u) << "the deleted notes lie in the part of the table no run leads to";
        } else {
            EXPECT_EQ(scan->files.size(), 10u);
        }
    }
}

}  // namespace
}  // namespace mlr
