#pragma once
// Internal to the engine (the application includes the headers listed in core/README.md).
// One MFT record by itself: update-sequence fixups, the few attributes the
// scanner needs, and data runs. Following an attribute list into extension
// records is core/fs/ntfs_attribute_list's.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace mlr {

// One decoded run: no lcn for a sparse run, or for a stretch that the file
// has but whose place could not be found (`lost`): never zeros, bytes missing.
struct DataRun {
    std::optional<std::uint64_t> lcn;
    std::uint64_t clusters = 0;
    bool lost = false;
    bool operator==(const DataRun&) const = default;
};

struct MftRecord {
    std::optional<std::string> name;  // the chosen $FILE_NAME
    std::uint64_t parent = 0;         // its parent record number; meaningful only with a name
    bool name_is_dos = false;         // the chosen name is the DOS 8.3 one
    std::optional<std::string> modified;
    std::optional<std::vector<std::uint8_t>> resident;  // unnamed resident $DATA
    std::optional<std::vector<DataRun>> runs;          // unnamed non-resident $DATA
    std::uint64_t data_size = 0;                       // of that non-resident $DATA
    std::uint64_t lsn = 0;  // $LogFile sequence number of the record's last change; 0 where no journal was kept
    std::uint16_t sequence = 0;      // the record's sequence number, raised each time it is freed
    std::uint64_t base_reference = 0;  // an extension record's base (number and sequence); 0 in a base record
    std::uint64_t data_vcn = 0;        // first cluster of the file that the non-resident $DATA above maps
    bool compressed = false;             // that $DATA is stored compressed
    std::uint8_t compression_shift = 0;  // in units of 2^shift clusters, as recorded
    bool encrypted = false;  // EFS: the encrypted flag of $STANDARD_INFORMATION or $FILE_NAME, or a $EFS stream
    // $ATTRIBUTE_LIST: its bytes when resident, its runs and size when not.
    std::optional<std::vector<std::uint8_t>> attribute_list;
    std::optional<std::vector<DataRun>> attribute_list_runs;
    std::uint64_t attribute_list_size = 0;
};

// Attribute types that more than one reader looks for.
inline constexpr std::uint32_t kAttrFileName = 0x30;
inline constexpr std::uint32_t kAttrData = 0x80;

inline constexpr std::uint8_t kRecordInUse = 0x01;
inline constexpr std::uint8_t kRecordDirectory = 0x02;

// Repairs the last two bytes of every `stride` bytes from the update sequence
// array; gives the French reason when the record cannot be trusted.
Result<void> ntfs_apply_fixups(std::span<std::uint8_t> record, std::uint64_t stride);

// "$MFT : " followed by the inner error's text, as InvalidData.
Error ntfs_mft_error(const Error& inner);

// Never fails: whatever does not fit is left out.
MftRecord ntfs_parse_record(std::span<const std::uint8_t> record);

// The runs of one run list; a malformed run ends the list without error.
std::vector<DataRun> ntfs_decode_runs(std::span<const std::uint8_t> list);

// "FILE" at the start.
bool ntfs_has_file_signature(std::span<const std::uint8_t> record);

}  // namespace mlr
