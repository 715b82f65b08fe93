// A phone backup folder made of the input: its "Manifest.db", "Manifest.plist"
// and "Info.plist" come from the bytes, as
//   u32le length of the database, u16le length of the manifest list,
//   the database, the manifest list, the device list (the rest).
// The folder is read as a backup, and no item's blob may lie outside it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "core/backup/backup_files.hpp"
#include "core/backup/ios.hpp"

namespace {

// Made once, never destroyed, so that the removal at exit can still use it.
const std::filesystem::path& folder() {
    static const auto* dir = [] {
        std::string tmpl = (std::filesystem::temp_directory_path() / "mlr-backup-fuzz-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) std::abort();
        auto* made = new std::filesystem::path(tmpl);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(folder(), ec);
        });
        return made;
    }();
    return *dir;
}

void write_or_remove(const std::string& name, std::string_view bytes, bool present) {
    const auto path = folder() / name;
    std::filesystem::remove(path);
    if (!present) return;
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 6) return 0;
    std::uint32_t db_len = 0;
    std::uint16_t manifest_len = 0;
    std::memcpy(&db_len, data, 4);
    std::memcpy(&manifest_len, data + 4, 2);
    std::string_view rest(reinterpret_cast<const char*>(data) + 6, size - 6);
    const std::string_view db = rest.substr(0, db_len);
    rest.remove_prefix(db.size());
    const std::string_view manifest = rest.substr(0, manifest_len);
    rest.remove_prefix(manifest.size());

    write_or_remove("Manifest.db", db, !db.empty());
    write_or_remove("Manifest.plist", manifest, !manifest.empty());
    write_or_remove("Info.plist", rest, !rest.empty());
    // SQLite may leave a journal behind; the next input starts from a clean folder.
    std::filesystem::remove(folder() / "Manifest.db-journal");

    (void)mlr::plist_says_encrypted(manifest);
    (void)mlr::device_name_in(rest);
    const auto scan = mlr::open_backup(folder());
    if (!scan) return 0;
    const std::string root = folder().string() + "/";
    for (const auto& entry : scan->files) {
        // A path given for an identifier never leaves the root.
        if (const auto p = mlr::blob_path(folder(), entry)) {
            if (p->lexically_normal().string().rfind(root, 0) != 0) __builtin_trap();
        }
    }
    return 0;
}
