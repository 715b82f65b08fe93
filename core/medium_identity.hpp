#pragma once
// What tells one medium from another behind the same path: a loop device
// attached to another image, a disk swapped in the same slot, an image file
// replaced by another. Taken when a medium is analysed and again before its
// files are recovered, both times from the open medium itself (its
// descriptor and reads through ReadAt), never by opening the path again, so
// that the recovery reads the medium its rows describe.
//
// A disk is that disk by what it carries and what a mount never rewrites:
// its size and sector size, its device number (a stick plugged back in gets
// a new node, not a new number) or, for an image, the file itself, the
// partition table's disk identifier and partitions, and the serial or UUID of
// each file system on it. The first sectors themselves are no identity: a
// mount and an unmount write the volume's flags and times there. Bytes
// sampled over the medium stand in only where it carries no identifier at
// all; they also tell a recovery that the medium was written since.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/read_at.hpp"

namespace mlr {

// A partition as the medium's table gives it.
struct PartitionMark {
    std::uint64_t start = 0;  // bytes
    std::uint64_t size = 0;   // bytes
    std::string type;         // the MBR type ("0x7") or the GPT type GUID
    std::string uuid;         // the GPT partition GUID; empty on MBR
    bool operator==(const PartitionMark&) const = default;
};

// A file system found on the medium, at `offset` (0: the whole medium).
struct VolumeMark {
    std::uint64_t offset = 0;
    std::string type;  // "exfat", "ntfs", "ext4", "vfat", "btrfs", "xfs"…
    std::string uuid;  // its serial or UUID as the system shows it; may be empty
    bool operator==(const VolumeMark&) const = default;
};

using StretchDigest = std::optional<std::array<std::uint8_t, 32>>;

// What the open descriptor is.
enum class MediumHolder : std::uint8_t { none, device, file };

struct MediumIdentity {
    bool taken = false;  // false: never taken (a folder's analysis), matches anything
    bool probed = false;  // the identifiers and samples were read, not only the size and the file
    std::uint64_t size = 0;
    std::uint32_t sector_size = 0;
    // From fstat of the open descriptor, when the reader has one.
    MediumHolder holder = MediumHolder::none;
    std::uint64_t rdev = 0;    // a device: its number
    std::uint64_t device = 0;  // an image file: the file system holding it
    std::uint64_t inode = 0;   // and the file
    std::uint64_t offset = 0;  // where the medium begins in it: a partition read through its disk
    // What the medium carries: its partition table's kind ("dos", "gpt") and
    // identifier (the MBR signature, the GPT disk GUID), its partitions, and
    // every file system found on it or on one of them, by offset.
    std::string table_type;
    std::string table_id;
    std::vector<PartitionMark> partitions;
    std::vector<VolumeMark> volumes;
    // SHA-256 of the first 64 KiB and of small stretches spread over the rest
    // (the tail included); none for a stretch that could not be read whole,
    // so a sector that fails one time and reads the next is no change.
    StretchDigest head;
    std::vector<StretchDigest> stretches;

    // A disk identifier or a file system's serial: what makes the samples
    // needless as an identity.
    bool carries_identifiers() const;
    bool operator==(const MediumIdentity&) const = default;
};

// Without `probe`, only the size, the sector size and the open file (no
// read): what a preview, which reads a few bytes, can afford.
MediumIdentity identify_medium(ReadAt& medium, bool probe = true);

// What makes `now` another medium than `analysed`, the first that differs in
// this order.
enum class MediumChange : std::uint8_t {
    none,
    holder,           // a device where a file was, or the reverse
    device,           // another device number, or another place on the device
    file,             // another image file
    size,
    sector_size,
    partition_table,  // another kind of table, or another disk identifier
    partitions,       // a partition added, removed, moved or retyped
    volumes,          // a file system added, removed, or another one (kind or serial)
    content,          // no identifier: the sampled bytes differ
};

struct MediumDifference {
    MediumChange change = MediumChange::none;
    // The first partition or volume that differs, as each side has it
    // (absent: none there).
    std::optional<PartitionMark> analysed_partition, now_partition;
    std::optional<VolumeMark> analysed_volume, now_volume;
};

// The identifiers are compared only when both identities were probed; an
// identity never taken matches anything.
MediumDifference compare_media(const MediumIdentity& analysed, const MediumIdentity& now);
inline bool same_medium(const MediumIdentity& analysed, const MediumIdentity& now) {
    return compare_media(analysed, now).change == MediumChange::none;
}

// The same medium written since `analysed`: a stretch spread over it (the
// head aside, which a mount rewrites) read whole both times with other bytes.
bool written_since(const MediumIdentity& analysed, const MediumIdentity& now);

}  // namespace mlr
