#pragma once
// Which clusters of a medium's volumes their allocation tables (the FAT, the
// exFAT bitmap, the NTFS $Bitmap) give to files, read at one moment. Each
// deleted file the analysis finds carries how many of the clusters its data
// lies in were in use then (`DeletedFile::clusters_in_use`); read again
// before a restore, the tables tell the files whose clusters the volume has
// given to something else since: their bytes there are no longer the ones
// analysed.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/fs/model.hpp"
#include "core/read_at.hpp"

namespace mlr {

class ClusterUse {
public:
    // The tables of every volume the medium's partition tables list, each
    // sniffed as the undelete scan sniffs it; a volume whose tables cannot be
    // read tells nothing.
    static ClusterUse read(ReadAt& medium);
    // The tables of the one volume of kind `fs` at `offset`.
    static ClusterUse read_volume(ReadAt& medium, FsKind fs, std::uint64_t offset, std::uint64_t length);

    ClusterUse();
    ClusterUse(ClusterUse&&) noexcept;
    ClusterUse& operator=(ClusterUse&&) noexcept;
    ~ClusterUse();

    // How many of the clusters that `data` lies in are in use; nothing when a
    // piece of it lies in no volume whose tables were read. Resident data and
    // sparse pieces lie in none (0).
    std::optional<std::uint64_t> in_use(const DataLocation& data) const;

private:
    struct Volume;
    std::vector<Volume> volumes_;
};

// More of the file's clusters are in use in `now` than when it was found:
// something was written over it since the analysis.
bool taken_since(const ClusterUse& now, const DeletedFile& file);

}  // namespace mlr
