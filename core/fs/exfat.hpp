#pragma once
// Internal to the engine (the application includes the headers listed in core/README.md).
// The exFAT scanner: lists the deleted files of one exFAT volume.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/fs/model.hpp"
#include "core/read_at.hpp"
#include "core/result.hpp"

namespace mlr {

// Scans the volume of `length` bytes at the absolute offset `offset` of the
// medium. The result's `offset` and `size` are the arguments; an error becomes a
// warning of the volume list.
Result<VolumeScan> exfat_scan(ReadAt& source, std::uint64_t offset, std::uint64_t length);

// "parent/name", or the name alone at the root.
std::string exfat_join_path(std::string_view parent, std::string_view name);

}  // namespace mlr
