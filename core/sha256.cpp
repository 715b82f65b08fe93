/*
 * Hashes with SHA-256 as a stream: update() holds a partial block in block_ and hands runs of
 * whole blocks straight to a compression function picked once per process, this file's portable
 * one or the SHA-instruction one, and finalize() pads and writes the eight chaining words out
 * big-endian. Both functions read kRound and give the same digest.
 */
#include "core/sha256.hpp"

#include <cstring>

#include "core/byte_order.hpp"

namespace mlr {
namespace sha256_detail {

// The 64 round constants of SHA-256, one added per round; the SHA-instruction code loads them four
// at a time.
const std::uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

namespace {

constexpr std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }


}  // namespace

void compress_portable(std::uint32_t* h, const std::uint8_t* data, std::size_t blocks) {
    for (; blocks != 0; --blocks, data += Sha256::kBlock) {
        std::uint32_t w[64];
        // The first 16 schedule words are the block read as big-endian words; each later one mixes
        // the words 2, 7, 15 and 16 back.
        for (int t = 0; t < 16; ++t) w[t] = be32(data + 4 * t);
        for (int t = 16; t < 64; ++t) {
            const std::uint32_t s0 = rotr(w[t - 15], 7) ^ rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
            const std::uint32_t s1 = rotr(w[t - 2], 17) ^ rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
            w[t] = w[t - 16] + s0 + w[t - 7] + s1;
        }
        // k is the eighth working variable, since h names the state; each round shifts all eight
        // along by one.
        std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
        for (int t = 0; t < 64; ++t) {
            const std::uint32_t t1 = k + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[t] + w[t];
            const std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            k = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        // Adding the block's result to the incoming state is what chains one block to the next.
        h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e, h[5] += f, h[6] += g, h[7] += k;
    }
}

}  // namespace sha256_detail

namespace {

// Chosen once per process; the choice never changes the digest.
sha256_detail::CompressFn g_compress_fn() {
    // A function-local static is set up once even with several threads hashing at once, so cpuid
    // is asked a single time.
    static const sha256_detail::CompressFn fn =
        sha256_detail::cpu_has_shani() ? sha256_detail::compress_shani : sha256_detail::compress_portable;
    return fn;
}

}  // namespace

const char* Sha256::implementation() {
    return g_compress_fn() == sha256_detail::compress_shani ? "sha-ni" : "portable";
}

void Sha256::compress(const std::uint8_t* block) { g_compress_fn()(h_.data(), block, 1); }

void Sha256::update(std::span<const std::uint8_t> data) {
    total_ += data.size();
    const std::uint8_t* p = data.data();
    std::size_t n = data.size();
    // Fill a partly held block first: with 10 bytes waiting and 200 given, 54 complete it, 128 go
    // through as two blocks and the last 18 wait.
    if (waiting_ != 0) {
        const std::size_t take = std::min(n, kBlock - waiting_);
        std::memcpy(block_.data() + waiting_, p, take);
        waiting_ += take, p += take, n -= take;
        if (waiting_ < kBlock) return;
        compress(block_.data());
        waiting_ = 0;
    }
    if (n >= kBlock) {
        g_compress_fn()(h_.data(), p, n / kBlock);
        p += n - n % kBlock;
        n %= kBlock;
    }
    if (n != 0) std::memcpy(block_.data(), p, n);
    waiting_ = n;
}

std::array<std::uint8_t, 32> Sha256::finalize() {
    const std::uint64_t bits = total_ * 8;
    // waiting_ is below 64 after any update, so the 0x80 marker fits. Past 56 there is no room for
    // the 8-byte bit count: 56 waiting becomes 57 and needs a second block, while 55 becomes 56
    // and fits.
    block_[waiting_++] = 0x80;
    if (waiting_ > 56) {
        std::memset(block_.data() + waiting_, 0, kBlock - waiting_);
        compress(block_.data());
        waiting_ = 0;
    }
    std::memset(block_.data() + waiting_, 0, 56 - waiting_);
    for (int i = 0; i < 8; ++i) block_[56 + i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
    compress(block_.data());
    waiting_ = 0;

    std::array<std::uint8_t, 32> digest{};
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 4; ++j) digest[4 * i + j] = static_cast<std::uint8_t>(h_[i] >> (24 - 8 * j));
    return digest;
}

std::string Sha256::finalize_hex() {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(64);
    for (const std::uint8_t b : finalize()) {
        // High nibble first, so the byte 0xAB gives "ab".
        out += kHex[b >> 4];
        out += kHex[b & 0xF];
    }
    return out;
}

}  // namespace mlr
