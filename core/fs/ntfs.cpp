#include "core/fs/ntfs.hpp"

namespace mlr {

// Until the NTFS reader lands, a NTFS volume is listed with this warning and no files.
Result<VolumeScan> ntfs_scan(ReadAt&, std::uint64_t, std::uint64_t) {
    return Error::make(ErrorKind::Other, "lecture des volumes NTFS pas encore disponible");
}

}  // namespace mlr
