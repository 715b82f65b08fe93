#pragma once
// Internal to the engine (the application includes the headers listed in core/README.md).
// The FAT12/16/32 scanner: deleted files and deleted folders of one volume.
#include <cstdint>

#include "core/fs/model.hpp"
#include "core/read_at.hpp"
#include "core/result.hpp"

namespace mlr {

Result<VolumeScan> fat_scan(ReadAt& source, std::uint64_t offset, std::uint64_t length);

}  // namespace mlr
