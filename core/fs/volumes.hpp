#pragma once
// The entry of the undelete method: one VolumeScan per partition range.
#include <cstdint>
#include <vector>

#include "core/fs/model.hpp"
#include "core/read_at.hpp"
#include "core/result.hpp"

namespace mlr {

// The file system of the range at `offset`, from its boot sector.
Result<FsKind> sniff_fs(ReadAt& source, std::uint64_t offset);

// Fails only when the partition tables or a boot sector cannot be read; an
// unrecognised, encrypted or failing volume becomes a warning instead.
Result<std::vector<VolumeScan>> scan_volumes(ReadAt& source);

}  // namespace mlr
