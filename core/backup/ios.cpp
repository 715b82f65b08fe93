#include "core/backup/ios.hpp"

#include <sys/stat.h>

#include <string_view>

#include "core/backup/backup_files.hpp"
#include "core/backup/sqlite.hpp"

namespace mlr {
namespace {

// Columns of "Files" that are read: fileID, domain, relativePath, flags.
constexpr std::size_t kFilesColumns = 4;
constexpr std::int64_t kFlagDir = 2;
constexpr std::int64_t kFlagSymlink = 4;

// An identifier comes from the backup's database and is joined into a path:
// it must stay one plain component (real ones are 40 hexadecimal digits), and
// the two-character folder taken from it must not climb out either.
bool plain_component(std::string_view id) {
    if (id.empty() || id == "." || id == ".." || id.starts_with("..")) return false;
    return id.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

std::optional<BackupEntry> entry_of(SqlRow& row) {
    if (row.size() < kFilesColumns) return std::nullopt;
    auto* id = std::get_if<std::string>(&row[0]);
    auto* domain = std::get_if<std::string>(&row[1]);
    if (id == nullptr || domain == nullptr) return std::nullopt;
    auto* rel = std::get_if<std::string>(&row[2]);
    const auto* flags_cell = std::get_if<std::int64_t>(&row[3]);
    const std::int64_t flags = flags_cell != nullptr ? *flags_cell : 0;
    if (flags == kFlagSymlink) return std::nullopt;
    BackupEntry e;
    e.domain = std::move(*domain);
    if (rel != nullptr) e.relative_path = std::move(*rel);
    e.file_id = std::move(*id);
    e.is_dir = flags == kFlagDir;
    return e;
}

// Only a regular file has a length worth showing: a folder, a device or a FIFO
// where a blob should be is no content.
std::uint64_t blob_size(const std::filesystem::path& root, const BackupEntry& e) {
    const auto path = blob_path(root, e);
    struct stat st {};
    if (!path || ::stat(path->c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return 0;
    return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace

Result<BackupScan> open_backup(const std::filesystem::path& root) {
    const auto manifest = root / "Manifest.db";
    struct stat st {};
    if (::stat(manifest.c_str(), &st) != 0)
        return Error::make(ErrorKind::NotFound, error_text::no_manifest);

    BackupScan scan;
    {
        auto db = open_db_readonly(manifest);
        if (!db) return db.error();
        auto listed = for_each_row(*db, "Files", {.max_columns = kFilesColumns}, [&](SqlRow&& row) -> Status {
            if (auto e = entry_of(row)) scan.files.push_back(std::move(*e));
            return {};
        });
        if (!listed) return listed.error();
    }
    for (BackupEntry& e : scan.files)
        if (!e.is_dir) e.size = blob_size(root, e);
    scan.encrypted = manifest_says_encrypted(root / "Manifest.plist");
    scan.device_name = info_device_name(root / "Info.plist");
    return scan;
}

std::optional<std::filesystem::path> blob_path(const std::filesystem::path& root, const BackupEntry& entry) {
    const std::string& id = entry.file_id;
    if (!plain_component(id)) return std::nullopt;
    const bool has_prefix = id.size() == 2 || (id.size() > 2 && (static_cast<unsigned char>(id[2]) & 0xC0) != 0x80);
    if (!has_prefix) return root / id;
    return root / id.substr(0, 2) / id;
}

}  // namespace mlr
