#pragma once
// Internal to the engine (the application includes the headers listed in core/README.md).
// The NTFS scanner: lists the deleted files of one NTFS volume.
#include <cstdint>

#include <optional>

#include "core/fs/allocation_bitmap.hpp"
#include "core/fs/model.hpp"
#include "core/fs/ntfs_volume.hpp"
#include "core/read_at.hpp"
#include "core/result.hpp"

namespace mlr {

// Scans the volume of `length` bytes at the absolute offset `offset` of the
// medium. The result's `offset` and `size` are the arguments; an error becomes a
// warning of the volume list.
Result<VolumeScan> ntfs_scan(ReadAt& source, std::uint64_t offset, std::uint64_t length);

// The cluster allocation bitmap ($Bitmap) of the volume at `offset`, with the
// geometry that places its clusters, found as a scan finds it; nothing when
// it cannot be read or trusted.
struct NtfsBitmap {
    NtfsGeometry geometry;
    AllocationBitmap bitmap;
};
std::optional<NtfsBitmap> ntfs_read_bitmap(ReadAt& source, std::uint64_t offset);

}  // namespace mlr
