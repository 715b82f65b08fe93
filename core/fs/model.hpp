#pragma once
// The records of the undelete method: what every file-system scanner fills and
// what the application lists, previews and restores.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/result.hpp"

namespace mlr {

enum class FsKind : std::uint8_t { FAT12 = 0, FAT16 = 1, FAT32 = 2, NTFS = 3, exFAT = 4, Unknown = 5 };

// What became of a deleted file's clusters since it was deleted, or why its
// bytes cannot be given back as they were.
enum class Health : std::uint8_t {
    Good = 0,
    Overwritten = 1,       // some of its clusters are in use again
    Unknown = 2,
    FullyOverwritten = 3,  // every one of its clusters is in use again: nothing of it comes back
    Encrypted = 4,         // stored encrypted (NTFS EFS): its clusters hold ciphertext
    Incomplete = 5,        // part of where its data lies could not be read or no longer belongs to it
};

// Where a found file comes from.
enum class Origin : std::uint8_t { Deleted = 0, Recycle = 1, Emptied = 2 };

// "FAT12", …, "exFAT", "inconnu".
std::string_view fs_kind_name(FsKind kind);

// One piece of a fragmented file. No offset: a sparse piece, which reads as
// zeros, or one that lies outside the volume (`lost`), whose bytes cannot be
// read at all.
struct Extent {
    std::optional<std::uint64_t> offset;
    std::uint64_t len = 0;
    bool lost = false;
    bool operator==(const Extent&) const = default;
};

// The file is the `len` bytes at the absolute medium offset `offset`.
struct Contiguous {
    std::uint64_t offset = 0;
    std::uint64_t len = 0;
    bool operator==(const Contiguous&) const = default;
};

// The concatenation of the extents, cut after `total` bytes. With a
// compression unit, the extents hold NTFS compressed data: every unit of that
// many bytes is stored whole, LZNT1-compressed (its tail sparse), or sparse
// (zeros), and the bytes are those the units decompress to.
struct Runs {
    std::vector<Extent> extents;
    std::uint64_t total = 0;
    std::uint64_t compression_unit = 0;  // bytes, at most kMaxCompressionUnit; 0: stored as is
    bool operator==(const Runs&) const = default;
};

// The file's bytes themselves, copied out of its record.
struct Resident {
    std::vector<std::uint8_t> bytes;
    bool operator==(const Resident&) const = default;
};

inline constexpr std::uint64_t kMaxCompressionUnit = 4 * 1024 * 1024;

// All offsets are absolute on the scanned medium, partition start included.
using DataLocation = std::variant<Contiguous, Runs, Resident>;

// `len`, `total` or the number of stored bytes.
std::uint64_t location_byte_count(const DataLocation& data);

struct DeletedFile {
    std::string name;
    std::string dir;  // "/"-joined, no leading or trailing "/", empty at the root
    std::optional<std::string> modified;  // "YYYY-MM-DD HH:MM"
    DataLocation data;
    std::uint64_t size = 0;  // as recorded by the file system
    Health health = Health::Unknown;
    Origin origin = Origin::Deleted;
    // Of the clusters its data lies in, how many the volume's allocation
    // tables gave to files when it was found (core/fs/cluster_use.hpp); none
    // when they could not tell.
    std::optional<std::uint64_t> clusters_in_use{};
    bool operator==(const DeletedFile&) const = default;
};

// Holds a scanner's file to its volume [start, end): what lies outside it
// becomes lost extents, never read (the bytes there belong to something
// else), and a file that does not fit, or whose data lies past
// `readable_end` (a medium cut short), is no longer judged Good (or
// Incomplete) but Unknown.
void keep_inside_volume(DeletedFile& file, std::uint64_t start, std::uint64_t end, std::uint64_t readable_end);

// What a volume warning says, as values: the French in `warnings` is made
// from them, and another language can word them again.
enum class VolumeWarningKind : std::uint8_t {
    AllocationBitmapMissing,  // exFAT: files' state cannot be checked
    ClusterBitmapUnreadable,  // NTFS $Bitmap
    BitLocker,
    Unrecognised,
    Unreadable,  // the scanner failed: `reason` says why
    MftRecordsUnreadable,  // NTFS: `count` records of the MFT could not be read
    MftUnmapped,           // NTFS: where the MFT's records lie could not all be read
    FoldersUnreadable,     // FAT, exFAT: `count` folders could not be read
};

struct VolumeWarning {
    VolumeWarningKind kind{};
    std::uint64_t offset = 0;  // of the partition
    std::uint64_t size = 0;
    std::string reason;
    Error cause{};  // Unreadable: the scanner's error, its names beside `reason`
    std::uint64_t count = 0;  // MftRecordsUnreadable, FoldersUnreadable
    bool operator==(const VolumeWarning&) const = default;
};

struct VolumeScan {
    std::string label;
    std::vector<DeletedFile> files;
    std::vector<std::string> warnings;  // French, as shown
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    FsKind fs = FsKind::Unknown;
    // One per warning, in the same order, when made by add_warning.
    std::vector<VolumeWarning> warning_facts{};
};

}  // namespace mlr
