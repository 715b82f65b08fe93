#pragma once
// Base64 of RFC 4648 (alphabet A-Z a-z 0-9 + /, "=" padding, no line breaks),
// for the image previews that the page receives as data URLs.
#include <cstdint>
#include <span>
#include <string>

namespace mlr::app::ops {

std::string base64_encode(std::span<const std::uint8_t> bytes);

// Appends the encoding to `out`, which is grown once to its final size.
void append_base64(std::string& out, std::span<const std::uint8_t> bytes);

}  // namespace mlr::app::ops
