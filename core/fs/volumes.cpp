/*
 * Finds the volumes of a medium. scan_volumes takes each partition range, names its file system
 * from the boot sector with sniff_fs, and hands it to the FAT, NTFS or exFAT scanner. A scan that
 * succeeds has its files held inside the volume and the readable medium, then marked with the
 * clusters the current tables use. A range no scanner knows becomes a BitLocker or Unrecognised
 * warning, and a scan that fails becomes an Unreadable one, each in an otherwise empty VolumeScan.
 */
#include "core/fs/volumes.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "core/checked.hpp"
#include "core/fs/cluster_use.hpp"
#include "core/fs/bytes.hpp"
#include "core/fs/exfat.hpp"
#include "core/fs/fat.hpp"
#include "core/fs/fat_geometry.hpp"
#include "core/fs/ntfs.hpp"
#include "core/volume_system/partitions.hpp"
#include "core/fs/volume_warning.hpp"

namespace mlr {

namespace {

VolumeScan empty_volume(std::uint64_t offset, std::uint64_t length, VolumeWarning warning) {
    VolumeScan v;
    v.offset = offset;
    v.size = length;
    // The warning takes the range's place and size, which the Partition and volume texts print.
    warning.offset = offset;
    warning.size = length;
    add_warning(v, std::move(warning));
    return v;
}

}  // namespace

Result<FsKind> sniff_fs(ReadAt& source, std::uint64_t offset) {
    std::array<std::uint8_t, 512> s{};
    auto got = read_fully(source, offset, s);
    if (!got) return got.error();
    // A range that ends before 512 bytes, as past the medium's end, is no error: it just matches
    // nothing.
    if (*got < s.size()) return FsKind::Unknown;
    // exFAT and NTFS are named by their text at byte 3 before the 0x55AA check, so they are
    // recognised without that signature.
    if (std::memcmp(&s[3], "EXFAT   ", 8) == 0) return FsKind::exFAT;
    if (std::memcmp(&s[3], "NTFS    ", 8) == 0) return FsKind::NTFS;
    if (s[510] != 0x55 || s[511] != 0xAA) return FsKind::Unknown;
    const std::uint16_t bps = le16(&s[11]);
    const std::uint8_t spc = s[13];
    if (!(bps == 512 || bps == 1024 || bps == 2048 || bps == 4096)) return FsKind::Unknown;
    // Sectors per cluster must be a power of two: 6 gives 6 & 5 = 4 and is rejected, while 8 gives
    // 8 & 7 = 0; zero is refused first.
    if (spc == 0 || (spc & (spc - 1)) != 0) return FsKind::Unknown;
    const auto geometry = fat_geometry(s);
    if (!geometry) return FsKind::Unknown;
    return geometry->type;
}

Result<std::vector<VolumeScan>> scan_volumes(ReadAt& source) {
    auto spans = list_partitions(source);
    if (!spans) return spans.error();
    std::vector<VolumeScan> volumes;
    volumes.reserve(spans->size());
    for (const PartitionSpan& span : *spans) {
        auto kind = sniff_fs(source, span.offset);
        // A boot sector that cannot be read stops the whole scan, as the header states; only a
        // failing scanner becomes a warning.
        if (!kind) return kind.error();
        // Each file-system case replaces this placeholder; the Unknown case always continues
        // before it is looked at.
        Result<VolumeScan> scanned = Error{};
        switch (*kind) {
            case FsKind::FAT12:
            case FsKind::FAT16:
            case FsKind::FAT32: scanned = fat_scan(source, span.offset, span.length); break;
            case FsKind::NTFS: scanned = ntfs_scan(source, span.offset, span.length); break;
            case FsKind::exFAT: scanned = exfat_scan(source, span.offset, span.length); break;
            case FsKind::Unknown: {
                // Ranges marked as holding nothing are skipped without any warning.
                if (span.holds_nothing) continue;
                std::array<std::uint8_t, 512> s{};
                (void)read_fully(source, span.offset, s);  // what came is enough to spot BitLocker
                const bool bitlocker = std::memcmp(&s[3], "-FVE-FS-", 8) == 0;
                volumes.push_back(empty_volume(
                    span.offset, span.length,
                    {bitlocker ? VolumeWarningKind::BitLocker : VolumeWarningKind::Unrecognised, 0, 0, {}}));
                continue;
            }
        }
        if (scanned) {
            // Sizes and places come from the volume's own records: held to
            // the volume, and to the medium when it ends sooner, here once
            // for every file system.
            const std::uint64_t end = saturating_add(span.offset, span.length);
            const std::uint64_t readable_end = std::min(end, source.size());
            for (DeletedFile& f : scanned->files) keep_inside_volume(f, span.offset, end, readable_end);
            // What the tables say now, for a restore to tell what was written over since.
            const ClusterUse use = ClusterUse::read_volume(source, *kind, span.offset, span.length);
            // Runs after keep_inside_volume, so in_use is asked only about the locations already
            // held inside the volume.
            for (DeletedFile& f : scanned->files) f.clusters_in_use = use.in_use(f.data);
            volumes.push_back(std::move(scanned).value());
        } else {
            const Error& why = scanned.error();
            volumes.push_back(
                empty_volume(span.offset, span.length, {VolumeWarningKind::Unreadable, 0, 0, why.message, why}));
        }
    }
    return volumes;
}

}  // namespace mlr
