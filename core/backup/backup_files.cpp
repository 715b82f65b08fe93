#include "core/backup/backup_files.hpp"

#include <fcntl.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "core/backup/plist_bounds.hpp"
#include "core/text_decode.hpp"

namespace mlr {

bool plist_says_encrypted(std::string_view data) {
    if (data.empty() || data.size() > kMaxPlistBytes || !plist_within_bounds(data)) return false;
    plist_t root = nullptr;
    plist_from_memory(data.data(), static_cast<std::uint32_t>(data.size()), &root);
    if (root == nullptr) return false;
    bool encrypted = false;
    if (plist_get_node_type(root) == PLIST_DICT) {
        plist_t item = plist_dict_get_item(root, "IsEncrypted");
        if (item != nullptr && plist_get_node_type(item) == PLIST_BOOLEAN) {
            std::uint8_t v = 0;
            plist_get_bool_val(item, &v);
            encrypted = v != 0;
        }
    }
    plist_free(root);
    return encrypted;
}

bool manifest_says_encrypted(const std::filesystem::path& manifest_plist) {
    const auto data = read_regular_file(manifest_plist, kMaxPlistBytes);
    return data && plist_says_encrypted(*data);
}

std::optional<std::string> device_name_in(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    if (utf8_lossy({bytes, text.size()}) != text) return std::nullopt;  // not valid UTF-8
    const auto key = text.find("<key>Device Name</key>");
    if (key == std::string_view::npos) return std::nullopt;
    static constexpr std::string_view kOpen = "<string>", kClose = "</string>";
    const auto open = text.find(kOpen, key);
    if (open == std::string_view::npos) return std::nullopt;
    const auto start = open + kOpen.size();
    const auto close = text.find(kClose, start);
    if (close == std::string_view::npos) return std::nullopt;
    return std::string(trim_white(text.substr(start, close - start)));
}

std::optional<std::string> info_device_name(const std::filesystem::path& info_plist) {
    const auto data = read_regular_file(info_plist, kMaxPlistBytes);
    if (!data) return std::nullopt;
    return device_name_in(*data);
}

}  // namespace mlr
