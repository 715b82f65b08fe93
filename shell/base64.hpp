#pragma once
// Standard Base64 (RFC 4648, with padding), for the script digests of the
// page's security policy.
#include <cstdint>
#include <span>
#include <string>

namespace mlr::shell {

std::string base64_encode(std::span<const std::uint8_t> bytes);

// The SHA-256 digest of `bytes` in standard Base64, as a policy source wants it.
std::string sha256_base64(std::span<const std::uint8_t> bytes);

}  // namespace mlr::shell
