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

// [{"path":…,"device_name":…}, …]: every folder under `root` that holds a
// regular "Manifest.db", in the order the system lists them. Never fails.
Json list_backups_json(const std::filesystem::path& root);

}  // namespace mlr::app::ops
