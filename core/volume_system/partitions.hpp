#pragma once
// Internal to the engine (the application includes the headers listed in core/README.md).
// The volume system: the byte ranges of a medium that may each hold one file
// system (MBR with its extended chains, GPT, or the whole medium).
#include <cstdint>
#include <vector>

#include "core/read_at.hpp"
#include "core/result.hpp"

namespace mlr {

struct PartitionSpan {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    // Its type says it holds no file system by design (GPT's Microsoft
    // reserved and BIOS boot partitions): finding none there is no news.
    bool holds_nothing = false;
    bool operator==(const PartitionSpan&) const = default;
};

// Every range lies inside the medium. Empty only when sector 0 reads short;
// otherwise at least the whole medium. Errors are the medium's read errors.
// The tables' block addresses count in the unit that table_sector_size
// finds, or in `sector_size`-byte ones.
Result<std::vector<PartitionSpan>> list_partitions(ReadAt& source);
Result<std::vector<PartitionSpan>> list_partitions(ReadAt& source, std::uint32_t sector_size);

}  // namespace mlr
