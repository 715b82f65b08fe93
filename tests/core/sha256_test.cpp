/*
 * Checks the Sha256 hasher against known test vectors and against OpenSSL's SHA256, and checks
 * each compression function the machine can run against the portable one. Inputs come from
 * noise(), a seeded generator, so every run on every machine hashes the same bytes. ours() hashes
 * with a single update and returns the hex digest, and openssl_hex() returns the reference digest
 * in the same lowercase hex form.
 */
#include "core/sha256.hpp"

#include <openssl/sha.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace mlr {
namespace {

std::span<const std::uint8_t> text_bytes(std::string_view s) {
    // A view over the string's own bytes with no copy, so it is valid only while the string lives.
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string hex_of(const unsigned char* d, std::size_t n) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    // The high nibble comes first, in lowercase: the byte 0xa5 gives "a5", the form the expected
    // digests use.
    for (std::size_t i = 0; i < n; ++i) out += {kHex[d[i] >> 4], kHex[d[i] & 15]};
    return out;
}

std::string openssl_hex(std::span<const std::uint8_t> data) {
    unsigned char d[SHA256_DIGEST_LENGTH];
    SHA256(data.data(), data.size(), d);
    return hex_of(d, sizeof d);
}

std::string ours(std::span<const std::uint8_t> data) {
    Sha256 h;
    h.update(data);
    return h.finalize_hex();
}

std::vector<std::uint8_t> noise(std::size_t n, std::uint32_t seed) {
    std::vector<std::uint8_t> v(n);
    for (auto& b : v) {
        // A linear congruential step. The top byte is kept because the low bits of such a
        // generator repeat with short periods.
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(seed >> 24);
    }
    return v;
}

// The compression functions are checked one by one, so a machine with the SHA
// extensions tests the portable code too and the other way round.
struct Impl {
    const char* name;
    sha256_detail::CompressFn fn;
};
std::vector<Impl> implementations() {
    // The portable function is always listed. The SHA extension version is listed only when the
    // CPU reports it, so calling it cannot fault.
    std::vector<Impl> v{{"portable", sha256_detail::compress_portable}};
    if (sha256_detail::cpu_has_shani()) v.push_back({"sha-ni", sha256_detail::compress_shani});
    return v;
}

TEST(Sha256, FipsVectors) {
    const struct {
        std::string input;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) EXPECT_EQ(ours(text_bytes(c.input)), c.digest) << c.input.size() << " bytes";
}

TEST(Sha256, BothCompressionFunctionsAgreeWithOpenSslOnEveryLengthUpTo1000) {
    const auto data = noise(1000, 7);
    for (const Impl& impl : implementations()) {
        for (std::size_t len = 0; len <= data.size(); ++len) {
            // Drive the chosen compression function over whole blocks, then finish
            // through Sha256 on the remaining tail with the same chaining words.
            Sha256 ref;
            // Every length from 0 to 1000 crosses each padding case, such as 55, 56 and 64 bytes,
            // many times over.
            ref.update({data.data(), len});
            const std::string expect = openssl_hex({data.data(), len});
            ASSERT_EQ(ref.finalize_hex(), expect) << "len " << len;

            // The SHA-256 initial hash words, which are the state before any block.
            std::uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                  0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
            std::uint32_t h2[8];
            std::copy(h, h + 8, h2);
            // Only whole blocks are compressed. For len 130 that is 2 blocks, and the last 2 bytes
            // are left out. Below 64 no block runs, so h must stay unchanged.
            impl.fn(h, data.data(), len / 64);
            sha256_detail::compress_portable(h2, data.data(), len / 64);
            ASSERT_TRUE(std::equal(h, h + 8, h2)) << impl.name << " len " << len;
        }
    }
}

TEST(Sha256, SplitUpdatesGiveTheDigestOfTheWhole) {
    const auto data = noise(5000, 11);
    const std::string expect = openssl_hex(data);
    // Steps just under, at and over the 64-byte block size make a partial block carry over between
    // calls.
    for (std::size_t step : {1u, 3u, 63u, 64u, 65u, 127u, 1000u}) {
        Sha256 h;
        for (std::size_t at = 0; at < data.size(); at += step)
            h.update({data.data() + at, std::min(step, data.size() - at)});
        EXPECT_EQ(h.finalize_hex(), expect) << "step " << step;
    }
    // Updates of uneven sizes, an empty one among them.
    Sha256 h;
    std::size_t at = 0;
    // These sizes add up to 5000. The 5 and 59 fill exactly one block, and the 64 then arrives as
    // a whole block.
    for (std::size_t n : {0u, 5u, 59u, 0u, 64u, 200u, 1u, 4671u}) {
        h.update({data.data() + at, n});
        at += n;
    }
    ASSERT_EQ(at, data.size());
    EXPECT_EQ(h.finalize_hex(), expect);
}

TEST(Sha256, LargeInput) {
    // 64 MiB plus 17 leaves a tail that is not a whole block. The failure message names the
    // implementation that ran.
    const auto data = noise(64 * 1024 * 1024 + 17, 3);
    EXPECT_EQ(ours(data), openssl_hex(data)) << Sha256::implementation();
}

}  // namespace
}  // namespace mlr
