#pragma once
// The script digests of the page's security policy, in the application's
// one Base64 encoder (RFC 4648, with padding).
#include <cstdint>
#include <span>
#include <string>

namespace mlr::shell {

// The SHA-256 digest of `bytes` in standard Base64, as a policy source wants it.
std::string sha256_base64(std::span<const std::uint8_t> bytes);

}  // namespace mlr::shell
