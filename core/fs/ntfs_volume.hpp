#pragma once
// Internal to the engine (the application includes the headers listed in core/README.md).
// An NTFS volume's geometry, where its master file table lies, its records
// located by number, and the cluster allocation bitmap.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/fs/allocation_bitmap.hpp"
#include "core/fs/model.hpp"
#include "core/fs/ntfs_record.hpp"
#include "core/read_at.hpp"
#include "core/result.hpp"

namespace mlr {

struct NtfsGeometry {
    std::uint64_t volume_offset = 0;  // absolute on the medium
    std::uint64_t cluster_size = 0;
    std::uint64_t record_size = 0;  // 256 ..= 65,536
    std::uint64_t total_clusters = 0;
};

// What the boot sector tells.
struct NtfsBoot {
    NtfsGeometry geometry;
    std::uint64_t bytes_per_sector = 0;  // the fixup stride
    std::uint64_t mft_lcn = 0;
};

// One absolute byte range of the MFT.
struct MftExtent {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    bool operator==(const MftExtent&) const = default;
};

// Absolute offset of cluster `lcn`; absent past 2^64.
std::optional<std::uint64_t> ntfs_cluster_offset(const NtfsGeometry& g, std::uint64_t lcn);

// Checks the 512 bytes of the boot sector; errors are the scanner's French errors.
Result<NtfsBoot> ntfs_parse_boot(std::span<const std::uint8_t> sector, std::uint64_t volume_offset);

// The allocated runs of $MFT as absolute byte ranges; sparse runs take no
// record numbers. A run outside the volume or past 2^64 bytes ends the list.
std::vector<MftExtent> ntfs_mft_extents(const std::vector<DataRun>& runs, const NtfsGeometry& g);

// Sum of the extents' lengths, saturated.
std::uint64_t ntfs_mft_length(const std::vector<MftExtent>& extents);

// Absolute offset of record `number`; absent when the MFT is shorter.
std::optional<std::uint64_t> ntfs_locate_record(const std::vector<MftExtent>& extents, std::uint64_t number,
                                                std::uint64_t record_size);

// One extent per run; clusters outside the volume (or beyond 2^64 bytes) and
// lost runs become lost pieces, whose bytes are missing.
std::vector<Extent> ntfs_runs_to_extents(const std::vector<DataRun>& runs, const NtfsGeometry& g);

// The $Bitmap (record 6), or nothing when it cannot be trusted. Clusters
// past its bytes count as free.
std::optional<AllocationBitmap> ntfs_load_bitmap(ReadAt& source, const NtfsGeometry& g,
                                                 const std::vector<MftExtent>& extents, std::uint64_t stride);

// Health of non-resident data: FullyOverwritten when every cluster it used is
// allocated again and none lies outside the volume; Overwritten when some are;
// else Unknown without a bitmap or when a run lies outside the volume; else
// Good. Sparse runs use no cluster.
Health ntfs_runs_health(const std::vector<DataRun>& runs, const AllocationBitmap* bitmap, const NtfsGeometry& g);

}  // namespace mlr
