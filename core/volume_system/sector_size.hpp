#pragma once
// Internal to the engine (the application includes the headers listed in core/README.md).
// The logical sector size that a medium's partition tables count in.
#include <cstdint>

#include "core/read_at.hpp"
#include "core/result.hpp"

namespace mlr {

// A device's own, when it reports other than 512 bytes. Otherwise (an image
// file, or a device of 512-byte sectors) 512, unless the GPT header stands at
// byte 4096 and not at byte 512: the disk was partitioned with 4096-byte
// sectors (an external drive's enclosure presents them) and copied or
// attached since without them. Errors are the medium's read errors.
Result<std::uint32_t> table_sector_size(ReadAt& medium);

}  // namespace mlr
