#pragma once
// Internal to the engine (the application includes the headers listed in core/README.md).
// Little-endian fields of on-disk structures held in memory, and whole-sector reads.
#include <cstdint>
#include <span>
#include <vector>

#include "core/read_at.hpp"
#include "core/result.hpp"

namespace mlr {

inline std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::uint32_t le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::uint64_t le64(const std::uint8_t* p) { return le32(p) | (static_cast<std::uint64_t>(le32(p + 4)) << 32); }

// Reads up to buf.size() bytes, looping over short reads until the medium gives
// nothing more; the rest of the buffer keeps its contents. Gives the count read.
Result<std::uint64_t> read_fully(ReadAt& source, std::uint64_t offset, std::span<std::uint8_t> buf);

}  // namespace mlr
