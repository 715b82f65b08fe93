#pragma once
// SHA-256 (FIPS 180-4). Every recovered file is hashed as it passes from the
// medium to the destination, so this runs at copy speed: whole blocks go
// straight from the caller's bytes to the compression function, which uses the
// processor's SHA instructions where it has them.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace mlr {

class Sha256 {
public:
    static constexpr std::size_t kBlock = 64;

    void update(std::span<const std::uint8_t> data);
    // One 64-byte block into the chaining words.
    void compress(const std::uint8_t* block);
    // Pads, then gives the 32 bytes of the digest. The state is spent
    // afterwards: hash anything else with a fresh Sha256.
    std::array<std::uint8_t, 32> finalize();
    // The same as 64 lower-case hexadecimal digits.
    std::string finalize_hex();

    // Which compression function this process uses: "sha-ni" or "portable".
    static const char* implementation();

private:
    std::array<std::uint32_t, 8> h_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                    0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::array<std::uint8_t, kBlock> block_{};
    std::size_t waiting_ = 0;
    std::uint64_t total_ = 0;
};

namespace sha256_detail {
// Compress `blocks` consecutive 64-byte blocks into `h`.
using CompressFn = void (*)(std::uint32_t* h, const std::uint8_t* data, std::size_t blocks);
void compress_portable(std::uint32_t* h, const std::uint8_t* data, std::size_t blocks);
void compress_shani(std::uint32_t* h, const std::uint8_t* data, std::size_t blocks);
bool cpu_has_shani();
extern const std::uint32_t kRound[64];
}  // namespace sha256_detail

}  // namespace mlr
