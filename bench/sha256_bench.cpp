// Our SHA-256 against OpenSSL's on the 1 MiB steps that the recovery hashes.
#include <openssl/evp.h>

#include <vector>

#include <benchmark/benchmark.h>

#include "core/sha256.hpp"

namespace {

// Deterministic bytes, so all three implementations hash the same input. The sum is truncated to 8
// bits.
std::vector<std::uint8_t> input(std::size_t n) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 131 + (i >> 9));
    return v;
}

void BM_Sha256Ours(benchmark::State& state) {
    const auto data = input(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        mlr::Sha256 h;
        h.update(data);
        // The digest and hex formatting are timed along with the update.
        benchmark::DoNotOptimize(h.finalize_hex());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
    state.SetLabel(mlr::Sha256::implementation());
}

// The compression function used where the processor lacks the SHA extensions.
void BM_Sha256Portable(benchmark::State& state) {
    const auto data = input(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        // These are the standard SHA-256 initial values, reset each iteration. Only whole 64-byte
        // blocks are compressed, with no padding or final block: 1 MiB is 16384 blocks.
        std::uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
        mlr::sha256_detail::compress_portable(h, data.data(), data.size() / 64);
        benchmark::DoNotOptimize(h);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_Sha256OpenSsl(benchmark::State& state) {
    const auto data = input(static_cast<std::size_t>(state.range(0)));
    // A single context is reused; each iteration reinitialises it.
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    for (auto _ : state) {
        unsigned char d[32];
        unsigned len = 0;
        EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
        EVP_DigestUpdate(ctx, data.data(), data.size());
        EVP_DigestFinal_ex(ctx, d, &len);
        benchmark::DoNotOptimize(d);
    }
    EVP_MD_CTX_free(ctx);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

BENCHMARK(BM_Sha256Ours)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_Sha256Portable)->Arg(1 << 20);
BENCHMARK(BM_Sha256OpenSsl)->Arg(4096)->Arg(1 << 20);

}  // namespace
