#pragma once
// What the page receives of a phone backup: one row per entry, its name and
// folder, its extension, label and category.
#include <cstdint>
#include <string>
#include <vector>

#include "app/json.hpp"
#include "core/backup/ios.hpp"
#include "core/format_spec.hpp"

namespace mlr::app::ops {

// The last "/"-part of the entry's path, then its text after the last "."
// (the whole part when it has none), lower-cased; from the path, never from
// the domain.
std::string backup_extension(const BackupEntry& entry);

// "HomeDomain/Library/x.plist", or the domain alone when the path is empty:
// how the log names an entry.
std::string backup_entry_label(const BackupEntry& entry);

// `table` is the format table, built once by the caller for all the rows.
Json backup_row(std::uint64_t index, const BackupEntry& entry, const std::vector<FormatSpec>& table);

// {"files":[rows…],"encrypted":…,"device_name":text or null}
std::string backup_done_payload(const BackupScan& scan);

}  // namespace mlr::app::ops
