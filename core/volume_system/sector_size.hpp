#pragma once
// Internal to the engine (the application includes the headers listed in core/README.md).
// The logical sector size that a medium's partition tables count in.
#include <cstdint>
#include <optional>
#include <span>

#include "core/read_at.hpp"
#include "core/result.hpp"

namespace mlr {

// The unit in which the medium's partitions start with a boot sector that
// declares that same sector size (FAT, exFAT or NTFS), trying first what the
// medium suggests, then 512 and 4096 bytes: a disk partitioned with
// 4096-byte sectors (an external drive's enclosure presents them) may be read
// as an image or attached without them, and a table written with 512-byte
// sectors may be read on a device that reports 4096. Failing that, a unit in
// which some partition starts with a boot sector at all; failing that, what
// the medium suggests: a device's own size when it reports other than 512
// bytes, else 4096 when the GPT header stands at byte 4096 and not at byte
// 512, else 512. Errors are the medium's read errors.
Result<std::uint32_t> table_sector_size(ReadAt& medium);

// The bytes per sector that a FAT, exFAT or NTFS boot sector declares;
// nothing for any other sector.
std::optional<std::uint32_t> declared_sector_size(std::span<const std::uint8_t, 512> sector);

}  // namespace mlr
