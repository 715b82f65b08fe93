#pragma once
// Base64 as OpenSSL writes it: the oracle for the payloads the page receives.
#include <openssl/evp.h>

#include <cstdint>
#include <string>
#include <vector>

namespace mlr::test {

inline std::string base64_oracle(const std::vector<std::uint8_t>& bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

}  // namespace mlr::test
