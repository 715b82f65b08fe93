#pragma once
// Internal to the engine (the application includes the headers listed in core/README.md).
// One MFT record by itself: update-sequence fixups, the few attributes the
// scanner needs, and data runs. Records are never followed into extension
// records or attribute lists.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace mlr {

// One decoded run: no lcn for a sparse run.
struct DataRun {
    std::optional<std::uint64_t> lcn;
    std::uint64_t clusters = 0;
    bool operator==(const DataRun&) const = default;
};

struct MftRecord {
    std::optional<std::string> name;  // the chosen $FILE_NAME
    std::uint64_t parent = 0;         // its parent record number; meaningful only with a name
    std::optional<std::string> modified;
    std::optional<std::vector<std::uint8_t>> resident;  // unnamed resident $DATA
    std::optional<std::vector<DataRun>> runs;          // unnamed non-resident $DATA
    std::uint64_t data_size = 0;                       // of that non-resident $DATA
    std::uint64_t lsn = 0;  // $LogFile sequence number of the record's last change; 0 where no journal was kept
};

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
