#pragma once
// What tells one medium from another behind the same path: a loop device
// attached to another image, a disk swapped in the same slot, an image file
// replaced by another of the same size. Taken when a medium is analysed and
// again before its files are recovered, both times from the open medium
// itself (its descriptor and reads through ReadAt), never by opening the path
// again, so that the recovery reads the medium its rows describe.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/read_at.hpp"

namespace mlr {

struct MediumIdentity {
    std::uint64_t size = 0;
    // From fstat of the open descriptor, when the reader has one.
    bool has_file = false;
    std::uint64_t device = 0;  // st_dev: the file system holding an image file
    std::uint64_t inode = 0;
    std::uint64_t rdev = 0;  // the device number of a device node
    // SHA-256 of each stretch sampled over the medium (its head, stretches
    // spread over it, its tail); none for a stretch that could not be read
    // whole, so a sector that fails one time and reads the next is no change.
    std::vector<std::optional<std::array<std::uint8_t, 32>>> samples;

    bool operator==(const MediumIdentity&) const = default;
};

// Without `sample`, only the size and the open file (no read): what a
// preview, which reads a few bytes, can afford.
MediumIdentity identify_medium(ReadAt& medium, bool sample = true);

// False when `now` is another medium than `analysed`: another size or file, or
// a sampled stretch read whole both times with other bytes (when `now` was
// sampled). An identity never taken (a folder's analysis) matches anything.
bool same_medium(const MediumIdentity& analysed, const MediumIdentity& now);

}  // namespace mlr
