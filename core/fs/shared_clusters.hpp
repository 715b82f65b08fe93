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

// When a find was written, on a scale that orders the writers of one volume
// only (the record's log sequence number on NTFS); absent when the volume does
// not tell.
using WrittenOrder = std::optional<std::uint64_t>;

// Clusters written by something no find shows (on NTFS a nameless record, or
// the extension record of a file that is not listed): they count against the
// finds that share them, and nothing judges them in turn.
struct UnlistedWriter {
    DataLocation data;
    WrittenOrder written;
};

// Among the deleted finds (not those still in a recycle bin) and the unlisted
// writers that share a cluster, the one written last keeps its own health and
// the finds written before it become Overwritten, or FullyOverwritten when
// later ones took every cluster they claim; two whose order cannot be told
// become Unknown, unless they are overwritten already. `written[i]` is
// files[i]'s; each location claims its bytes up to its byte count, to the end
// of that cluster of `cluster_size` bytes; sparse pieces and resident data
// claim nothing. Sorting the claimed ranges once makes it O(n log n).
void judge_shared_clusters(std::span<DeletedFile> files, std::span<const WrittenOrder> written,
                           std::uint64_t cluster_size, std::span<const UnlistedWriter> unlisted = {});

// For FAT and exFAT, which record nothing that orders two deleted files: the
// dates of an entry are those its file came with (copies keep them), so a
// later date is no later writing. Every deleted find that shares a cluster
// with another becomes Unknown, unless it is overwritten already.
void judge_shared_clusters(std::span<DeletedFile> files, std::uint64_t cluster_size);

}  // namespace mlr
