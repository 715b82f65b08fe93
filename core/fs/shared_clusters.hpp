#pragma once
// Internal to the engine (the application includes the headers listed in core/README.md).
// Deleted files that claim the same clusters. Neither the FAT nor a bitmap
// notices them: once both are deleted the clusters read free again, although
// at most one of the two files can still own the bytes there.
#include <cstdint>
#include <optional>
#include <span>

#include "core/fs/model.hpp"

namespace mlr {

// When a find was written, on a scale that orders the finds of one volume
// only (the record's log sequence number on NTFS, the entry's timestamp on FAT
// and exFAT); absent when the volume does not tell.
using WrittenOrder = std::optional<std::uint64_t>;

// Among the deleted finds (not those still in a recycle bin) that share a
// cluster, the one written last keeps its own health and those written before
// it become Overwritten, or FullyOverwritten when later ones took every
// cluster they claim; two whose order cannot be told become Unknown, unless
// they are overwritten already. `written[i]` is files[i]'s; each location
// claims its bytes up to its byte count, to the end of that cluster of
// `cluster_size` bytes; sparse pieces and resident data claim nothing. Sorting
// the claimed ranges once makes it O(n log n).
void judge_shared_clusters(std::span<DeletedFile> files, std::span<const WrittenOrder> written,
                           std::uint64_t cluster_size);

}  // namespace mlr
