#pragma once
// What the page receives of a phone backup: one row per entry, its name and
// folder, its extension, label and category.
#include <cstdint>
#include <string>
#include <vector>

#include "core/backup/ios.hpp"

namespace mlr::app::ops {

// The last "/"-part of the entry's path, then its text after the last "."
// (the whole part when it has none), lower-cased; from the path, never from
// the domain.
std::string backup_extension(const BackupEntry& entry);

// "HomeDomain/Library/x.plist", or the domain alone when the path is empty:
// how the log names an entry.
std::string backup_entry_label(const BackupEntry& entry);

// {"files":[rows…],"encrypted":…,"device_name":text or null}
std::string backup_done_payload(const BackupScan& scan);

}  // namespace mlr::app::ops
