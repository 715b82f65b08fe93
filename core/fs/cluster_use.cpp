/*
 * Builds, for every filesystem on a medium whose boot sector and bitmap can be read, a bitmap of
 * the clusters in use now, and counts how many clusters of a deleted file's data those bitmaps
 * mark as taken. read walks the partition list, sniffs each partition's filesystem and hands it to
 * read_volume, which loads a bitmap derived from a FAT, or exFAT's or NTFS's own. Volumes whose
 * geometry or bitmap cannot be read are left out. in_use maps each piece of a file's data to the
 * volume that holds its start. taken_since compares that count with the one recorded for the
 * deleted file.
 */
#include "core/fs/cluster_use.hpp"

#include <algorithm>
#include <array>
#include <type_traits>
#include <variant>

#include "core/checked.hpp"
#include "core/fs/allocation_bitmap.hpp"
#include "core/fs/bytes.hpp"
#include "core/fs/exfat_volume.hpp"
#include "core/fs/fat_geometry.hpp"
#include "core/fs/ntfs.hpp"
#include "core/fs/volumes.hpp"
#include "core/fs/walk_limits.hpp"
#include "core/volume_system/partitions.hpp"

namespace mlr {

// The bitmap's bit k tells cluster k, which begins at `first_at` + k ×
// `cluster_size`; the volume spans [start, end) of the medium.
struct ClusterUse::Volume {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::uint64_t first_at = 0;
    std::uint64_t cluster_size = 0;
    AllocationBitmap bitmap;
};

namespace {

// A FAT turned into a bitmap: bit k for cluster k + 2, set where its entry is
// not 0 (a file's, the end of a chain, a bad cluster).
std::optional<AllocationBitmap> fat_bitmap(ReadAt& medium, const FatGeometry& geo, std::uint64_t offset) {
    const auto at = checked_add(offset, geo.fat_offset);
    if (!at) return std::nullopt;
    // The read is capped by the declared FAT size, kMaxFatBytes and what the medium holds from the
    // FAT's start; the vector is then shrunk to what was actually read.
    std::vector<std::uint8_t> fat(std::min({geo.fat_size, kMaxFatBytes, bytes_held_from(medium, *at)}), 0);
    auto got = read_fully(medium, *at, fat);
    if (!got) return std::nullopt;
    fat.resize(*got);
    // Only the entries read: a damaged boot sector may declare billions of
    // clusters, and those past what was read are not known to be in use.
    const std::uint64_t held = geo.type == FsKind::FAT12   ? fat.size() * 2 / 3
                               : geo.type == FsKind::FAT16 ? fat.size() / 2
                                                           : fat.size() / 4;
    // Entries 0 and 1 are reserved, so held entries describe held - 2 clusters: 1024 FAT16 bytes
    // give 512 entries, 510 clusters; FAT12 packs two entries in three bytes, so 1536 bytes give
    // 1024 entries.
    const std::uint64_t count = std::min<std::uint64_t>(geo.cluster_count, held > 2 ? held - 2 : 0);
    std::vector<std::uint8_t> bits(AllocationBitmap::bytes_for(count), 0);
    for (std::uint64_t k = 0; k < count; ++k) {
        const auto entry = fat_entry(fat, geo.type, k + 2);
        // Bits from the first entry that fat_entry gives no value for onwards stay clear.
        if (!entry) break;
        if (*entry != 0) bits[k / 8] |= static_cast<std::uint8_t>(1u << (k % 8));
    }
    return AllocationBitmap(std::move(bits));
}

}  // namespace

ClusterUse::ClusterUse() = default;
ClusterUse::ClusterUse(ClusterUse&&) noexcept = default;
ClusterUse& ClusterUse::operator=(ClusterUse&&) noexcept = default;
ClusterUse::~ClusterUse() = default;

ClusterUse ClusterUse::read_volume(ReadAt& medium, FsKind fs, std::uint64_t offset, std::uint64_t length) {
    ClusterUse use;
    // Saturating, so a length that runs past the largest offset still yields an end.
    const std::uint64_t end = saturating_add(offset, length);
    std::array<std::uint8_t, 512> boot{};
    auto got = read_fully(medium, offset, boot);
    // A boot sector that cannot be read whole leaves the result with no volumes.
    if (!got || *got < boot.size()) return use;
    switch (fs) {
        case FsKind::FAT12:
        case FsKind::FAT16:
        case FsKind::FAT32: {
            const auto geo = fat_geometry(boot);
            const auto first = geo ? checked_add(offset, geo->data_offset) : std::nullopt;
            if (!first) break;
            if (auto bits = fat_bitmap(medium, *geo, offset))
                use.volumes_.push_back({offset, end, *first, geo->cluster_size, std::move(*bits)});
            break;
        }
        case FsKind::exFAT: {
            const auto geo = exfat_geometry(boot, offset);
            // Bit 0 of the exFAT bitmap is cluster 2, so that cluster's offset is where bit 0's
            // cluster begins.
            const auto first = geo ? geo->cluster_offset(2) : std::nullopt;
            if (!first) break;
            const auto fat = exfat_read_region(medium, *geo);
            if (auto bits = exfat_load_bitmap(medium, *geo, fat ? &*fat : nullptr))
                use.volumes_.push_back({offset, end, *first, geo->cluster_size, std::move(*bits)});
            break;
        }
        case FsKind::NTFS:
            if (auto bits = ntfs_read_bitmap(medium, offset))
                use.volumes_.push_back({offset, end, offset, bits->geometry.cluster_size, std::move(bits->bitmap)});
            break;
        case FsKind::Unknown: break;
    }
    return use;
}

ClusterUse ClusterUse::read(ReadAt& medium) {
    ClusterUse use;
    auto spans = list_partitions(medium);
    if (!spans) return use;
    for (const PartitionSpan& span : *spans) {
        const auto kind = sniff_fs(medium, span.offset);
        if (!kind || *kind == FsKind::Unknown) continue;
        ClusterUse one = read_volume(medium, *kind, span.offset, span.length);
        // Volumes are appended in partition order; in_use takes the first one that matches.
        for (Volume& v : one.volumes_) use.volumes_.push_back(std::move(v));
    }
    return use;
}

std::optional<std::uint64_t> ClusterUse::in_use(const DataLocation& data) const {
    std::uint64_t total = 0;
    bool known = true;
    const auto piece = [&](std::uint64_t offset, std::uint64_t len) {
        if (len == 0) return;
        const auto v = std::find_if(volumes_.begin(), volumes_.end(), [&](const Volume& v) {
            // A piece belongs to a volume when its start lies in the cluster area; a zero cluster
            // size is excluded so the divisions below cannot fail.
            return offset >= v.first_at && offset < v.end && v.cluster_size != 0;
        });
        if (v == volumes_.end()) {
            known = false;
            return;
        }
        // A piece that runs past its volume's end is cut there.
        const std::uint64_t stop = std::min(saturating_add(offset, len), v->end);
        const std::uint64_t first = (offset - v->first_at) / v->cluster_size;
        const std::uint64_t span = stop - v->first_at;
        // Rounds up: cluster_size 4096, first_at 0, offset 4096, len 5000 give stop 9096, first 1,
        // last 3, so clusters 1 and 2 are counted.
        const std::uint64_t last = span / v->cluster_size + (span % v->cluster_size != 0);
        total = saturating_add(total, v->bitmap.count_allocated(first, last));
    };
    std::visit(
        [&](const auto& d) {
            using T = std::decay_t<decltype(d)>;
            if constexpr (std::is_same_v<T, Contiguous>) {
                piece(d.offset, d.len);
            } else if constexpr (std::is_same_v<T, Runs>) {
                for (const Extent& e : d.extents)
                    if (e.offset) piece(*e.offset, e.len);
            }
        },
        data);
    // One piece outside every volume makes the whole count unknown.
    if (!known) return std::nullopt;
    return total;
}

bool taken_since(const ClusterUse& now, const DeletedFile& file) {
    if (!file.clusters_in_use) return false;
    const auto in_use = now.in_use(file.data);
    // Only a count that grew reports the file as taken; an unknown count reports false.
    return in_use && *in_use > *file.clusters_in_use;
}

}  // namespace mlr
