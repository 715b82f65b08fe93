#pragma once
// Internal to the engine (the application includes the headers listed in core/README.md).
// The two facts taken from a backup folder's property lists; its files are
// read and copied through core/file_copy.hpp.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/file_copy.hpp"
#include "core/result.hpp"

namespace mlr {

// Property lists of real backups stay far below this; anything larger is
// treated as unreadable rather than loaded.
inline constexpr std::size_t kMaxPlistBytes = 64u << 20;

// The boolean "IsEncrypted" of a binary or XML "Manifest.plist"; false when the
// file is unreadable, not a property list, or the key is missing or not a boolean.
bool manifest_says_encrypted(const std::filesystem::path& manifest_plist);
bool plist_says_encrypted(std::string_view data);

// The "Device Name" string of an XML "Info.plist" text (info_device_name,
// core/backup/ios.hpp, reads the file).
std::optional<std::string> device_name_in(std::string_view text);
// XML character references decoded: the five named ones and numeric ones
// naming a Unicode scalar value; any other "&" stays as it is.
std::string decode_xml_references(std::string_view text);

}  // namespace mlr
