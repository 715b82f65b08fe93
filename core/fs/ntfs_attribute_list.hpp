#pragma once
// Internal to the engine (the application includes the headers listed in core/README.md).
// A file whose attributes do not fit in its record keeps an attribute list and
// continues in extension records: its $DATA runs are gathered from all of them,
// taking only the extension records that still belong to it.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/fs/ntfs_record.hpp"
#include "core/fs/ntfs_volume.hpp"
#include "core/read_at.hpp"

namespace mlr {

struct AttributeListEntry {
    std::uint32_t type = 0;
    std::uint8_t name_length = 0;
    std::uint64_t first_vcn = 0;
    std::uint64_t reference = 0;  // the record holding the attribute: number (low 48 bits) and sequence
    bool operator==(const AttributeListEntry&) const = default;
};

// The entries of an attribute list's bytes; a malformed entry ends the list.
std::vector<AttributeListEntry> ntfs_parse_attribute_list(std::span<const std::uint8_t> bytes);

// Record `number`, read whole and repaired; nothing when it lies outside the
// MFT, reads short or fails, or is no sound record.
std::optional<std::vector<std::uint8_t>> ntfs_read_record(ReadAt& source, const NtfsGeometry& g,
                                                          const std::vector<MftExtent>& mft, std::uint64_t number,
                                                          std::uint64_t stride);

// A file's unnamed $DATA, all its pieces in cluster order.
struct GatheredData {
    std::vector<DataRun> runs;  // a stretch no piece maps is a lost run
    std::uint64_t data_size = 0;
    bool sized = false;  // the piece at cluster 0, which holds the sizes, was found
    bool compressed = false;
    std::uint8_t compression_shift = 0;
    bool has_data = false;  // a non-resident $DATA was found at all
    // Every piece the attribute list names was read, belongs to this file and
    // joins the others; false also when the list itself could not be read.
    bool complete = true;
};

// What `base` (record `number`, in use or not) and the extension records of
// its attribute list hold of the file's $DATA. Without an attribute list, the
// base record's own runs.
GatheredData ntfs_gather_data(ReadAt& source, const NtfsGeometry& g, const std::vector<MftExtent>& mft,
                              std::uint64_t stride, std::uint64_t number, const MftRecord& base, bool base_in_use);

// The name of a file whose $FILE_NAME lies in an extension record.
struct NtfsListedName {
    std::string name;
    std::uint64_t parent = 0;
    bool dos = false;
};
std::optional<NtfsListedName> ntfs_listed_name(ReadAt& source, const NtfsGeometry& g,
                                               const std::vector<MftExtent>& mft, std::uint64_t stride,
                                               std::uint64_t number, const MftRecord& base, bool base_in_use);

}  // namespace mlr
