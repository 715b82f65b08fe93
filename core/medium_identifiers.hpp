#pragma once
// Internal to the engine (the application includes the headers listed in core/README.md).
// The identifiers a medium carries, read by libblkid, which knows every
// partition table and file system the system does: the table's kind and disk
// identifier, its partitions, and the type and serial or UUID of each file
// system, whole medium or partition. Everything is read through the open
// read-only descriptor, the partitions as windows of it; the path is never
// opened again.
#include <cstdint>

#include "core/medium_identity.hpp"

namespace mlr {

// Fills the table, partitions and volumes of `id` from the medium that is
// `size` bytes of the file open as `fd` from `start` (0 but for a partition
// read through its disk's descriptor); their offsets are the medium's own.
// What cannot be probed stays empty.
void read_medium_identifiers(int fd, std::uint64_t start, std::uint64_t size, MediumIdentity& id);

}  // namespace mlr
