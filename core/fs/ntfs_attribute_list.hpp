#pragma once
// Internal to the engine (the application includes the headers listed in core/README.md).
// A file whose attributes do not fit in its record keeps an attribute list and
// continues in extension records: its $DATA runs are gathered from all of them,
// taking only the extension records that still belong to it.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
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

// The records an attribute list names for one attribute type: each
// (record, first cluster) once, in list order, with that record as read.
struct NtfsListedPieces {
    struct Piece {
        AttributeListEntry entry;
        std::optional<MftRecord> ext;  // absent when it could not be read
        std::uint8_t flags = 0;
    };
    std::vector<Piece> pieces;
    std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> by_base;  // base number → its pieces, in order
    std::unordered_map<std::uint64_t, std::uint32_t> in_record;  // record number → how many pieces lie there
};

// The attribute lists of one scan and the records they name. A list whose
// clusters many records point at (a damaged volume, or a forged one: thousands
// of deleted records naming one list of thousands of entries) is read once,
// and so is each record it names: a record then costs only the pieces that
// name it as their base, not the whole list again.
class NtfsListCache {
public:
    NtfsListCache(ReadAt& source, const NtfsGeometry& g, const std::vector<MftExtent>& mft, std::uint64_t stride)
        : source_(source), g_(g), mft_(mft), stride_(stride) {}

    // What the list of `base` names of `type`; nothing when the list cannot be read.
    std::shared_ptr<const NtfsListedPieces> pieces(const MftRecord& base, std::uint32_t type);

    ReadAt& source() { return source_; }
    const NtfsGeometry& geometry() const { return g_; }
    const std::vector<MftExtent>& mft() const { return mft_; }
    std::uint64_t stride() const { return stride_; }

private:
    std::shared_ptr<const NtfsListedPieces> read_pieces(std::span<const std::uint8_t> list, std::uint32_t type);

    ReadAt& source_;
    NtfsGeometry g_;
    const std::vector<MftExtent>& mft_;
    std::uint64_t stride_;
    // Lists kept in clusters, by type, size and runs; resident lists are the
    // record's own and bounded by it, so they are not kept.
    std::map<std::vector<std::uint64_t>, std::shared_ptr<const NtfsListedPieces>> kept_;
    std::size_t kept_pieces_ = 0;
};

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
    std::vector<std::uint64_t> extension_records;  // those whose pieces were taken, by number
};

// What `base` (record `number`, in use or not) and the extension records of
// its attribute list hold of the file's $DATA. Without an attribute list, the
// base record's own runs.
GatheredData ntfs_gather_data(NtfsListCache& lists, std::uint64_t number, const MftRecord& base, bool base_in_use);

// The name of a file whose $FILE_NAME lies in an extension record.
struct NtfsListedName {
    std::string name;
    std::uint64_t parent = 0;
    bool dos = false;
};
std::optional<NtfsListedName> ntfs_listed_name(NtfsListCache& lists, std::uint64_t number, const MftRecord& base,
                                               bool base_in_use);

}  // namespace mlr
