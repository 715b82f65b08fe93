#pragma once
// A phone backup folder: its "Manifest.db" lists the backed-up items, its
// "Manifest.plist" says whether the contents are encrypted, its "Info.plist"
// names the device, and each item's content ("blob") lies in a file named by
// the item's identifier. The folder is only ever read.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/progress.hpp"
#include "core/result.hpp"
#include "core/write_count.hpp"

namespace mlr {

class DestinationDir;

struct BackupEntry {
    std::string domain;
    std::string relative_path;  // "/"-separated inside the domain; may be empty
    std::string file_id;        // names the blob
    std::uint64_t size = 0;     // the blob's length; 0 for folders and unreadable blobs
    bool is_dir = false;

    bool operator==(const BackupEntry&) const = default;
};

struct BackupScan {
    std::vector<BackupEntry> files;
    std::optional<std::string> device_name;
    bool encrypted = false;
};

// Lists the items of the backup at `root`. Fails with NotFound when there is no
// "Manifest.db", or with the database's InvalidData error.
Result<BackupScan> open_backup(const std::filesystem::path& root);

// The "Device Name" string of an XML "Info.plist", trimmed, its character
// references decoded; none when the file is unreadable, too large, not UTF-8
// or holds no such entry.
std::optional<std::string> info_device_name(const std::filesystem::path& info_plist);

// Where the entry's blob lies: root/XY/identifier. None when the identifier is
// not one plain name component, so that no identifier can point outside root.
std::optional<std::filesystem::path> blob_path(const std::filesystem::path& root, const BackupEntry& entry);

// Copies the entry's blob into `out_dir` under one flat name made of its domain
// and path, never replacing anything there; gives the path written. The file
// takes that name only once whole. `step` hears of every 4 MiB copied at most;
// its false answer removes the file and gives a Stopped error. `count` gets the
// bytes copied; a blob that cannot be read is the source's failure
// (Error::from_source), the destination's are not.
Result<std::filesystem::path> extract_backup_entry(const BackupEntry& entry, const std::filesystem::path& root,
                                                   const DestinationDir& out_dir, const ByteCallback& step = {},
                                                   WriteCount* count = nullptr);
// The same into the folder `out_dir`, opened here.
Result<std::filesystem::path> extract_backup_entry(const BackupEntry& entry, const std::filesystem::path& root,
                                                   const std::filesystem::path& out_dir, const ByteCallback& step = {},
                                                   WriteCount* count = nullptr);

}  // namespace mlr
