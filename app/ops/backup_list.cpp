#include "app/ops/backup_list.hpp"

#include <system_error>

#include "app/config_paths.hpp"
#include "app/ops/file_head.hpp"
#include "app/ops/unicode_case.hpp"
#include "core/text_decode.hpp"

namespace mlr::app::ops {

namespace {

// An "Info.plist" also lists the phone's applications and can be large; one
// larger than this is not read and its backup gets the default name.
constexpr std::uint64_t kMaxInfoPlistBytes = 64u << 20;

bool is_regular(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::is_regular_file(p, ec);
}

std::string device_name_of(const std::filesystem::path& folder) {
    auto bytes = read_file_head(folder / "Info.plist", kMaxInfoPlistBytes + 1);
    if (!bytes || bytes->size() > kMaxInfoPlistBytes) return std::string(kDefaultDeviceName);
    const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    return info_plist_device_name(text).value_or(std::string(kDefaultDeviceName));
}

}  // namespace

std::optional<std::filesystem::path> backups_root(const Environment& env) {
    std::filesystem::path base;
    if (auto appdata = env.get("APPDATA")) base = *appdata;
    else base = config_home(env);
    if (base.empty()) return std::nullopt;
    return base / "Apple Computer" / "MobileSync" / "Backup";
}

std::optional<std::string> info_plist_device_name(std::string_view text) {
    if (!is_valid_utf8(text)) return std::nullopt;
    const std::size_t key = text.find("<key>Device Name</key>");
    if (key == std::string_view::npos) return std::nullopt;
    const std::size_t open = text.find("<string>", key);
    if (open == std::string_view::npos) return std::nullopt;
    const std::size_t start = open + std::string_view("<string>").size();
    const std::size_t close = text.find("</string>", start);
    if (close == std::string_view::npos) return std::nullopt;
    return std::string(trim_white(text.substr(start, close - start)));
}

Json list_backups_json(const std::filesystem::path& root) {
    Json list = Json::array();
    std::error_code ec;
    std::filesystem::directory_iterator it(root, ec);
    if (ec) return list;
    for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const std::filesystem::path folder = it->path();
        std::error_code dir_ec;
        if (!it->is_directory(dir_ec) || dir_ec) continue;
        if (!is_regular(folder / "Manifest.db")) continue;
        Json location = Json::object();
        location["path"] = folder.string();
        location["device_name"] = device_name_of(folder);
        list.push_back(std::move(location));
    }
    return list;
}

}  // namespace mlr::app::ops
