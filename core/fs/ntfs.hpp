#pragma once
// Internal to the engine (the application includes the headers listed in core/README.md).
// The NTFS scanner: lists the deleted files of one NTFS volume.
#include <cstdint>

#include "core/fs/model.hpp"
#include "core/read_at.hpp"
#include "core/result.hpp"

namespace mlr {

// Scans the volume of `length` bytes at the absolute offset `offset` of the
// medium. The result's `offset` and `size` are the arguments; an error becomes a
// warning of the volume list.
Result<VolumeScan> ntfs_scan(ReadAt& source, std::uint64_t offset, std::uint64_t length);

}  // namespace mlr
