#include "shell/base64.hpp"

#include "app/ops/base64.hpp"
#include "core/sha256.hpp"

namespace mlr::shell {

std::string sha256_base64(std::span<const std::uint8_t> bytes) {
    Sha256 hash;
    hash.update(bytes);
    const std::string hex = hash.finalize_hex();
    std::uint8_t digest[32];
    for (std::size_t i = 0; i < 32; ++i) digest[i] = static_cast<std::uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    return app::ops::base64_encode(digest);
}

}  // namespace mlr::shell
