/*
 * Maps an image extension to its MIME type by a case-insensitive lookup in a fixed table, and
 * wraps bytes in a Base64 data URL.
 */
#include "app/ops/preview_image.hpp"

#include <array>
#include <utility>

#include "app/ops/base64.hpp"
#include "core/text_decode.hpp"

namespace mlr::app::ops {

std::optional<std::string_view> image_mime(std::string_view ext) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kTypes{{
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"png", "image/png"},
        {"gif", "image/gif"},
        {"bmp", "image/bmp"},
        {"webp", "image/webp"},
        {"ico", "image/x-icon"},
    }};
    // Lowering first lets "JPG" and "Jpg" both match "jpg".
    const std::string lowered = ascii_lowered(ext);
    for (const auto& [e, mime] : kTypes)
        if (lowered == e) return mime;
    return std::nullopt;
}

std::string data_url(std::string_view mime, std::span<const std::uint8_t> bytes) {
    std::string url = "data:";
    url += mime;
    url += ";base64,";
    // The Base64 text is appended in place after the "data:<mime>;base64," prefix, so the URL is
    // built in one string.
    append_base64(url, bytes);
    return url;
}

}  // namespace mlr::app::ops
