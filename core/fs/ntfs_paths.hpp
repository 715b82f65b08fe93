#pragma once
// Internal to the engine (the application includes the headers listed in core/README.md).
// Folder paths rebuilt from directory records, recycle-bin folders and their
// "$I" index files.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/fs/ntfs_record.hpp"
#include "core/fs/ntfs_volume.hpp"
#include "core/read_at.hpp"

namespace mlr {

inline constexpr std::uint64_t kNtfsRootRecord = 5;

struct DirNode {
    std::uint64_t parent = 0;
    std::string name;
};

// Every directory record with a name, in use or not: deleted folders still
// name the path of what they held.
using DirTable = std::unordered_map<std::uint64_t, DirNode>;
// Recycle-bin folders and every folder below one.
using RecycleDirs = std::unordered_set<std::uint64_t>;

// What a bin's "$I" file tells about one item.
struct RecycleInfo {
    std::string former_path;  // as Windows wrote it, drive included
    std::optional<std::string> deleted_at;
    bool operator==(const RecycleInfo&) const = default;
};

// (record of the folder holding the "$I" file, its name without "$I").
using RecycleIndex = std::map<std::pair<std::uint64_t, std::string>, RecycleInfo>;

RecycleDirs ntfs_recycle_bin_records(const DirTable& dirs);

// The desktop.ini that Windows keeps in a bin folder (or in its per-user
// folder) to show it as a bin: not an item anyone recycled.
bool ntfs_bin_desktop_ini(const DirTable& dirs, std::uint64_t parent, std::string_view name);

// "/"-joined, top folder first; "(dossier supprimé)" where a folder record is missing.
std::string ntfs_build_path(const DirTable& dirs, std::uint64_t record);

// The first 64 KiB at most of the record's data; nothing when unreadable.
std::optional<std::vector<std::uint8_t>> ntfs_read_small_data(ReadAt& source, const MftRecord& record,
                                                              const NtfsGeometry& g);

std::optional<RecycleInfo> parse_recycle_info(std::span<const std::uint8_t> bytes);

// C:\Users\Anna\report.docx gives ("C:/Users/Anna", "report.docx").
std::pair<std::string, std::string> split_original_path(std::string_view text);

struct RecycledOrigin {
    std::string name;
    std::string dir;
    std::optional<std::string> deleted_at;
};

// Name, folder and deletion time of an item still in a bin, from its own "$I"
// file or that of a folder above it that went to the bin whole.
RecycledOrigin ntfs_recycled_origin(const DirTable& dirs, const RecycleDirs& bins, const RecycleIndex& index,
                                    std::uint64_t parent, const std::string& name);

}  // namespace mlr
