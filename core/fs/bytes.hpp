#pragma once
// Internal to the engine (the application includes the headers listed in core/README.md).
// Whole-sector reads of on-disk structures (their fields: core/byte_order.hpp).
#include <cstdint>
#include <span>
#include <vector>

#include "core/byte_order.hpp"
#include "core/read_at.hpp"
#include "core/result.hpp"

namespace mlr {

// Reads up to buf.size() bytes, looping over short reads until the medium gives
// nothing more; the rest of the buffer keeps its contents. Gives the count read.
Result<std::uint64_t> read_fully(ReadAt& source, std::uint64_t offset, std::span<std::uint8_t> buf);

}  // namespace mlr
