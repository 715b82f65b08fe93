#pragma once
// Internal to the engine (the application includes the headers listed in core/README.md).
// The FAT12/16/32 scanner: deleted files and deleted folders of one volume.
#include <cstdint>
#include <span>

#include "core/fs/model.hpp"
#include "core/read_at.hpp"
#include "core/result.hpp"

namespace mlr {

Result<VolumeScan> fat_scan(ReadAt& source, std::uint64_t offset, std::uint64_t length);

// Whether the first bytes of a free cluster (64 of them when the cluster has
// as many) hold folder entries: the test that follows a deleted folder from
// cluster to cluster, strict enough that text, pictures and random data fail it.
bool looks_like_fat_folder(std::span<const std::uint8_t> head);
bool plausible_fat_entry(const std::uint8_t* entry);  // one 32-byte entry

}  // namespace mlr
