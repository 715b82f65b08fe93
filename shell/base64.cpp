/*
 * Produces a policy source digest: SHA-256 over the bytes, then Base64 of the 32-byte result.
 */
#include "shell/base64.hpp"

#include "app/ops/base64.hpp"
#include "core/sha256.hpp"

namespace mlr::shell {

std::string sha256_base64(std::span<const std::uint8_t> bytes) {
    Sha256 hash;
    hash.update(bytes);
    return app::ops::base64_encode(hash.finalize());
}

}  // namespace mlr::shell
