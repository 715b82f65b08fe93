#pragma once
// Which rows the page can show as an image, and the data URL it receives.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace mlr::app::ops {

// No preview carries more image bytes than this.
inline constexpr std::uint64_t kPreviewCap = 8ull * 1024 * 1024;

// jpg, jpeg, png, gif, bmp, webp, ico (ASCII case ignored); none for anything else.
std::optional<std::string_view> image_mime(std::string_view ext);

// "data:<mime>;base64,<bytes in Base64>"
std::string data_url(std::string_view mime, std::span<const std::uint8_t> bytes);

}  // namespace mlr::app::ops
