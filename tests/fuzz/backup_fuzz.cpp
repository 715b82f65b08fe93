// The phone-backup readers over any bytes: a Manifest.plist (measured, then
// parsed by the property-list library), an Info.plist, a file identifier.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/backup/backup_files.hpp"
#include "core/backup/ios.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    (void)mlr::plist_says_encrypted(bytes);
    (void)mlr::device_name_in(bytes);
    mlr::BackupEntry e;
    e.file_id = std::string(bytes.substr(0, 64));
    if (const auto p = mlr::blob_path("/root", e)) {
        // A path given for an identifier never leaves the root.
        if (p->lexically_normal().string().rfind("/root/", 0) != 0) __builtin_trap();
    }
    return 0;
}
