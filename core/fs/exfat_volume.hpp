#pragma once
// Internal to the engine (the application includes the headers listed in core/README.md).
// The pieces of an exFAT volume that the scanner keeps for a whole scan: the
// geometry from the boot sector, the first FAT and the allocation bitmap, and
// what they say about one deleted file (where its bytes are, whether they
// were reused).
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/fs/allocation_bitmap.hpp"
#include "core/fs/bytes.hpp"
#include "core/fs/model.hpp"
#include "core/fs/walk_limits.hpp"
#include "core/read_at.hpp"
#include "core/result.hpp"

namespace mlr {

struct ExfatGeometry {
    std::uint64_t volume_offset = 0;  // absolute, on the medium
    std::uint32_t bytes_per_sector = 0;
    std::uint64_t cluster_size = 0;  // at most 32 MiB
    std::uint64_t fat_offset = 0;    // bytes, from the volume start
    std::uint64_t fat_length = 0;    // bytes
    std::uint64_t heap_offset = 0;   // bytes, from the volume start
    std::uint32_t cluster_count = 0;
    std::uint32_t root_cluster = 0;

    bool valid(std::uint64_t c) const { return c >= 2 && c <= std::uint64_t{cluster_count} + 1; }
    // Absolute byte offset of cluster c; absent when c is not valid or the
    // offset would not fit in 64 bits.
    std::optional<std::uint64_t> cluster_offset(std::uint64_t c) const;
    // max(1, ceil(length / cluster size)).
    std::uint64_t clusters_of(std::uint64_t length) const;
};

// The boot sector's fields, checked; the error is "secteur de boot exFAT invalide".
Result<ExfatGeometry> exfat_geometry(std::span<const std::uint8_t, 512> boot, std::uint64_t volume_offset);

// The first FAT, as many of its bytes as could be read.
class ExfatFat {
public:
    explicit ExfatFat(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    // Entry c, or nothing when it lies beyond the loaded bytes.
    std::optional<std::uint32_t> entry(std::uint64_t c) const;
    // The next cluster of a chain after c, or nothing where the chain ends
    // (beyond the loaded FAT, free, bad cluster or end of chain).
    std::optional<std::uint32_t> next(std::uint64_t c) const;
    std::size_t size() const { return bytes_.size(); }
    std::uint64_t entries() const { return bytes_.size() / 4; }  // whole entries loaded

private:
    std::vector<std::uint8_t> bytes_;
};

// The FAT, or nothing when its length is 0 or it cannot be read.
std::optional<ExfatFat> exfat_read_region(ReadAt& source, const ExfatGeometry& geo);

// The allocation bitmap, found through its entry in the root folder, or
// nothing when it cannot be found or read.
std::optional<AllocationBitmap> exfat_load_bitmap(ReadAt& source, const ExfatGeometry& geo, const ExfatFat* fat);

// Health of the `count` consecutive clusters from `first`. With the
// allocation bitmap (bit k for cluster k + 2): FullyOverwritten when every one
// is in use, Overwritten when some are, else Unknown when some lie outside what
// the bitmap describes, else Good. Without it, the first cluster's FAT entry is
// all there is to judge by, and never tells that all are taken.
Health exfat_health(const ExfatFat* fat, const AllocationBitmap* bitmap, std::uint64_t first, std::uint64_t count,
                    bool no_fat_chain);

// Work allowed to all the chain walks of exfat_location in one scan, so that a
// hostile FAT cannot make thousands of files each walk a million clusters or
// hold a million extents.
struct ExfatChainBudget {
    std::uint64_t steps = std::uint64_t{1} << 27;
    std::uint64_t extents = std::uint64_t{1} << 22;
};

// `Runs` along the FAT chain from `first`, for a file of `count` clusters and
// `length` bytes. Without a FAT the chain is the first cluster alone.
DataLocation exfat_location(const ExfatGeometry& geo, const ExfatFat* fat, std::uint64_t first, std::uint64_t count,
                            std::uint64_t length, ExfatChainBudget& budget);

// A deleted file whose chain was cleared, as drivers leave it: from its first
// cluster on, the clusters the bitmap shows free, skipping those in use, up to
// `count` of them (the first is the file's for certain and is taken whatever
// its bit), with the health of the clusters taken: never FullyOverwritten,
// since the later ones are taken because they are free. Nothing once the
// budget is spent.
struct TakenClusters {
    Runs runs;
    Health health = Health::Good;
};
std::optional<TakenClusters> exfat_free_clusters(const ExfatGeometry& geo, const AllocationBitmap& bitmap,
                                                 std::uint64_t first, std::uint64_t count, std::uint64_t length,
                                                 ExfatChainBudget& budget);

}  // namespace mlr
