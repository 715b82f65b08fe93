#pragma once
// The phone backups that the computer's backup folder holds, with the names
// of their devices.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/json.hpp"
#include "app/services.hpp"

namespace mlr::app::ops {

inline constexpr std::string_view kDefaultDeviceName = "Sauvegarde iPhone";

// APPDATA when it is set, else the XDG config folder, joined with
// "Apple Computer/MobileSync/Backup"; absent when neither is known.
std::optional<std::filesystem::path> backups_root(const Environment& env);

// The text between the first "<string>" after "<key>Device Name</key>" and
// the next "</string>", trimmed; absent when a marker is missing or the text
// is not UTF-8.
std::optional<std::string> info_plist_device_name(std::string_view text);

// [{"path":…,"device_name":…}, …]: every folder under `root` that holds a
// regular "Manifest.db", in the order the system lists them. Never fails.
Json list_backups_json(const std::filesystem::path& root);

}  // namespace mlr::app::ops
