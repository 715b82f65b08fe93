#pragma once
// Internal to the engine (the application includes the headers listed in core/README.md).
// Walks the records of the MFT in number order, reading many at a time.
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "core/fs/ntfs_volume.hpp"
#include "core/read_at.hpp"
#include "core/result.hpp"

namespace mlr {

// Calls `visit`(number, flags, repaired bytes) for records 0 .. count - 1 that
// read whole, carry "FILE" and pass their fixups; the others are skipped. A
// read error ends the walk with that error; a record past the MFT's end ends it
// quietly. Gives how many records could not be read (short reads, past the
// medium's end).
using RecordVisitor = std::function<void(std::uint64_t number, std::uint8_t flags, std::span<const std::uint8_t> record)>;
Result<std::uint64_t> ntfs_walk_records(ReadAt& source, const NtfsGeometry& g, const std::vector<MftExtent>& extents,
                         std::uint64_t count, std::uint64_t stride, const RecordVisitor& visit);

}  // namespace mlr
