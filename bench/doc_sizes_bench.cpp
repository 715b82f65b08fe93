// Worst cases of the container walkers that read far: the ZIP end-record
// search over a large window, a compound file whose table lists one sector a
// million times, and the longest tar walk. Each is set against a floor measured
// in the same run: glibc's memmem over the same bytes, and the plain loop of
// one search per hit.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>

#include "core/formats/format_functions.hpp"
#include "tests/support/mem_reader.hpp"

namespace {

using mlr::ProbeCtx;
using mlr::test::MemReader;

constexpr std::size_t kWindow = 64 << 20;

std::vector<std::uint8_t> zip_window(bool dense) {
    std::vector<std::uint8_t> v(kWindow);
    std::mt19937 gen(1);
    for (auto& b : v) b = static_cast<std::uint8_t>(gen());
    const std::uint8_t head[] = {'P', 'K', 3, 4, 0, 0, 8, 0};  // sizes in a data descriptor
    std::memcpy(v.data(), head, sizeof head);
    if (dense)
        for (std::size_t at = 1 << 20; at + 4 <= (2u << 20); at += 4) std::memcpy(v.data() + at, "PK\x05\x06", 4);
    return v;
}

void BM_ZipFallbackSparse(benchmark::State& st) {
    MemReader medium(zip_window(false));
    for (auto _ : st) {
        ProbeCtx ctx(medium, 0, kWindow);
        benchmark::DoNotOptimize(mlr::size_zip(ctx));
    }
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations()) * kWindow);
}
BENCHMARK(BM_ZipFallbackSparse)->Unit(benchmark::kMillisecond);

// Reference: glibc's memmem over the same bytes, already in memory.
void BM_MemmemSameBytes(benchmark::State& st) {
    const auto v = zip_window(false);
    for (auto _ : st) benchmark::DoNotOptimize(memmem(v.data(), v.size(), "PK\x05\x06", 4));
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations()) * kWindow);
}
BENCHMARK(BM_MemmemSameBytes)->Unit(benchmark::kMillisecond);

void BM_ZipFallbackDense(benchmark::State& st) {
    MemReader medium(zip_window(true));
    for (auto _ : st) {
        ProbeCtx ctx(medium, 0, kWindow);
        benchmark::DoNotOptimize(mlr::size_zip(ctx));
    }
}
BENCHMARK(BM_ZipFallbackDense)->Unit(benchmark::kMillisecond);

// The search written out plainly, one find per hit, over the same dense window.
void BM_ZipOneFindPerHitDense(benchmark::State& st) {
    MemReader medium(zip_window(true));
    static constexpr std::array<std::uint8_t, 4> kSig = {'P', 'K', 5, 6};
    for (auto _ : st) {
        ProbeCtx ctx(medium, 0, kWindow);
        std::uint64_t from = 0, last = 0;
        while (auto hit = ctx.find(from, kSig, kWindow)) {
            last = *hit;
            from = *hit + 1;
        }
        benchmark::DoNotOptimize(last);
    }
}
BENCHMARK(BM_ZipOneFindPerHitDense)->Unit(benchmark::kMillisecond);

// A table of a million FAT sectors, all the same sector 1, listed by a DIFAT
// sector that names itself as the next one. Sector 1 is all in use (range 0),
// or only its first entry is (range 1: each copy is searched from its end).
std::vector<std::uint8_t> hostile_compound(bool first_only) {
    constexpr std::size_t kSector = 4096;
    std::vector<std::uint8_t> v(3 * kSector, 0);  // the header's sector, sectors 0 and 1
    const std::uint8_t magic[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    std::memcpy(v.data(), magic, 8);
    auto put = [&](std::size_t at, std::uint32_t x) { std::memcpy(v.data() + at, &x, 4); };
    put(28, 0xFFFE);
    v[30] = 12;
    put(44, 1'000'000);
    put(68, 0);
    for (std::size_t i = 0; i < 109; ++i) put(76 + 4 * i, 1);
    for (std::size_t i = 0; i + 1 < kSector / 4; ++i) put(kSector + 4 * i, 1);
    put(2 * kSector - 4, 0);
    if (first_only) std::memset(v.data() + 2 * kSector + 4, 0xFF, kSector - 4);
    return v;
}

void BM_Ole2MillionFatSectors(benchmark::State& st) {
    MemReader medium(hostile_compound(st.range(0) != 0));
    for (auto _ : st) {
        ProbeCtx ctx(medium, 0, medium.size());
        benchmark::DoNotOptimize(mlr::size_ole2(ctx));
    }
}
BENCHMARK(BM_Ole2MillionFatSectors)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Tar200kHeaders(benchmark::State& st) {
    std::vector<std::uint8_t> v(200'000 * 512 + 1024, 0);
    for (std::size_t at = 0; at < 199'999 * 512; at += 512) {
        v[at + 124] = '0';
        std::memcpy(v.data() + at + 257, "ustar", 5);
    }
    MemReader medium(std::move(v));
    for (auto _ : st) {
        ProbeCtx ctx(medium, 0, medium.size());
        benchmark::DoNotOptimize(mlr::size_tar(ctx));
    }
}
BENCHMARK(BM_Tar200kHeaders)->Unit(benchmark::kMillisecond);

}  // namespace
