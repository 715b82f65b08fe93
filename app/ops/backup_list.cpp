/*
 * Lists the phone backups found under the computer's MobileSync backup folder. backups_root picks
 * the folder from APPDATA or the config home. list_backups_json reads it again when a bad entry
 * cuts the directory listing short.
 */
#include "app/ops/backup_list.hpp"

#include <set>
#include <system_error>

#include "app/config_paths.hpp"
#include "core/backup/ios.hpp"

namespace mlr::app::ops {

namespace {

// How many times the folder may be listed when a read error ends a listing early.
constexpr int kListings = 4;

bool is_regular(const std::filesystem::path& p) {
    std::error_code ec;
    // The error_code form turns a failed check into false instead of an exception.
    return std::filesystem::is_regular_file(p, ec);
}

}  // namespace

std::optional<std::filesystem::path> backups_root(const Environment& env) {
    std::filesystem::path base;
    if (auto appdata = env.get("APPDATA")) base = *appdata;
    else base = config_home(env);
    // An empty base means neither source gave a folder, and no backup path is made from it.
    if (base.empty()) return std::nullopt;
    return base / "Apple Computer" / "MobileSync" / "Backup";
}

Json list_backups_json(const std::filesystem::path& root) {
    Json list = Json::array();
    std::set<std::filesystem::path> seen;
    // An entry that cannot be read ends the directory stream: the folder is
    // listed again, past the entries already seen, a few times at most.
    for (int listing = 0; listing < kListings; ++listing) {
        std::error_code ec;
        std::filesystem::directory_iterator it(root, ec);
        for (const std::filesystem::directory_iterator end; !ec && it != end; it.increment(ec)) {
            const std::filesystem::path folder = it->path();
            // Names are recorded before any other check, so later passes skip entries already
            // listed and also those already rejected.
            if (!seen.insert(folder.filename()).second) continue;
            std::error_code dir_ec;
            if (!it->is_directory(dir_ec) || dir_ec) continue;
            if (!is_regular(folder / "Manifest.db")) continue;
            Json location = Json::object();
            location["path"] = folder.string();
            location["device_name"] = info_device_name(folder / "Info.plist").value_or(std::string(kDefaultDeviceName));
            list.push_back(std::move(location));
        }
        // A listing that reached its end without error is complete; after kListings passes that
        // all failed, the rows gathered so far are returned.
        if (!ec) break;
    }
    return list;
}

}  // namespace mlr::app::ops
