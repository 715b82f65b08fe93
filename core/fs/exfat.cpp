#include "core/fs/exfat.hpp"

namespace mlr {

// Until the exFAT reader lands, a exFAT volume is listed with this warning and no files.
Result<VolumeScan> exfat_scan(ReadAt&, std::uint64_t, std::uint64_t) {
    return Error::make(ErrorKind::Other, "lecture des volumes exFAT pas encore disponible");
}

}  // namespace mlr
