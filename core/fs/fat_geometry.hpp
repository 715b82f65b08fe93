#pragma once
// Internal to the engine (the application includes the headers listed in core/README.md).
// The layout of a FAT volume as its boot sector gives it, shared by the
// file-system sniffer and the FAT scanner so that both tell the FAT type alike.
#include <cstdint>
#include <optional>
#include <span>

#include "core/fs/model.hpp"

namespace mlr {

struct FatGeometry {
    std::uint32_t bytes_per_sector = 0;
    std::uint32_t sectors_per_cluster = 0;
    std::uint64_t cluster_size = 0;
    std::uint64_t fat_offset = 0;       // bytes from the volume start
    std::uint64_t fat_size = 0;         // bytes of one FAT
    std::uint64_t root_dir_offset = 0;  // FAT12/16
    std::uint64_t root_dir_bytes = 0;   // FAT12/16: root entry count × 32
    std::uint64_t data_offset = 0;
    std::uint32_t cluster_count = 0;
    std::uint32_t root_cluster = 0;  // FAT32
    FsKind type = FsKind::Unknown;

    bool valid_cluster(std::uint64_t c) const { return c >= 2 && c <= std::uint64_t{cluster_count} + 1; }
};

// Nothing when a field that the layout divides or multiplies by is 0
// (sectors per cluster, bytes per sector, FAT size, total sectors).
// `boot` holds at least 512 bytes.
std::optional<FatGeometry> fat_geometry(std::span<const std::uint8_t> boot);

FsKind fat_type_of(std::uint32_t cluster_count);

// The entry of cluster c in the FAT bytes `fat` of that type, or nothing when
// it lies beyond them.
std::optional<std::uint32_t> fat_entry(std::span<const std::uint8_t> fat, FsKind type, std::uint64_t c);

}  // namespace mlr
