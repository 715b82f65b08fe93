// The image size finders over large in-memory files. JPEG is the one whose
// walk must search entropy-coded data byte by byte: size_jpeg scans it a
// window at a time; the peer here is the same walk with one ProbeCtx::find
// per FF byte, each of which reads a 32 KiB chunk afresh. "memcpy" is the
// floor: copying the file once in 64 KiB pieces.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "core/format_spec.hpp"
#include "core/formats/format_functions.hpp"
#include "tests/support/mem_reader.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
// Each generator below stops just short of this size (24 MiB). walk then checks that the finder's
// answer equals the file's full length, so every file must end exactly at its last byte.
constexpr std::size_t kImageFileSize = 24u << 20;

// Appends an FF marker segment. Its big-endian length counts its own two bytes plus the payload,
// and the payload is filled with 1s. For example, a payload of 14 gives a length of 16, written as
// 00 10.
void segment(Bytes& b, std::uint8_t marker, std::size_t payload) {
    b.insert(b.end(), {0xFF, marker, static_cast<std::uint8_t>((payload + 2) >> 8),
                       static_cast<std::uint8_t>((payload + 2) & 0xFF)});
    b.resize(b.size() + payload, 1);
}

// A baseline JPEG whose scan is random coded data, stuffed as an encoder does
// (an FF every 256 bytes or so), with restart markers every 4 KiB.
Bytes jpeg_file() {
    // SOI comes first, then APP0, DQT, SOF0, DHT and SOS. The coded scan follows straight after
    // the SOS header.
    Bytes b{0xFF, 0xD8};
    segment(b, 0xE0, 14);
    segment(b, 0xDB, 130);
    segment(b, 0xC0, 15);
    segment(b, 0xC4, 400);
    segment(b, 0xDA, 10);
    std::mt19937_64 gen(3);
    int rst = 0;
    // One pass adds at most 4 bytes (a value, a stuffing zero and a two-byte restart), so with the
    // closing EOI the file stays within the size limit.
    while (b.size() + 4 < kImageFileSize) {
        const auto v = static_cast<std::uint8_t>(gen());
        b.push_back(v);
        // The zero after a coded FF keeps the finder from reading that FF as a marker.
        if (v == 0xFF) b.push_back(0x00);
        // rst & 7 cycles the restart markers through D0 to D7.
        if (b.size() % 4096 == 0) b.insert(b.end(), {0xFF, static_cast<std::uint8_t>(0xD0 + (rst++ & 7))});
    }
    b.insert(b.end(), {0xFF, 0xD9});
    return b;
}

// Each chunk is a 4-byte big-endian length, a 4-byte type, the data, then 4 more bytes; the last 4
// are filled like the data.
Bytes png_file() {
    Bytes b{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    auto chunk = [&b](const char* type, std::uint32_t len) {
        b.insert(b.end(), {static_cast<std::uint8_t>(len >> 24), static_cast<std::uint8_t>(len >> 16),
                           static_cast<std::uint8_t>(len >> 8), static_cast<std::uint8_t>(len)});
        b.insert(b.end(), type, type + 4);
        b.resize(b.size() + len + 4, 0x42);
    };
    chunk("IHDR", 13);
    while (b.size() + 8192 + 24 < kImageFileSize) chunk("IDAT", 8192);
    // The zero-length IEND adds 12 bytes and ends the file.
    chunk("IEND", 0);
    return b;
}

// The logical screen is 64 by 48 (little-endian) with no global colour table. The image descriptor
// follows, then an LZW minimum code size of 8.
Bytes gif_file() {
    Bytes b{'G', 'I', 'F', '8', '9', 'a', 64, 0, 48, 0, 0x00, 0, 0};
    b.insert(b.end(), {0x2C, 0, 0, 0, 0, 64, 0, 48, 0, 0x00, 8});
    // Each pass writes one full data sub-block: a count byte of 255, then 255 data bytes.
    while (b.size() + 300 < kImageFileSize) {
        b.push_back(255);
        b.resize(b.size() + 255, 0x17);
    }
    // The 0x00 block terminator ends the image data, and 0x3B is the trailer.
    b.insert(b.end(), {0x00, 0x3B});
    return b;
}

// The entropy-data search done with one find per FF byte.
std::optional<std::uint64_t> size_jpeg_find_per_ff(mlr::ProbeCtx& c) {
    static constexpr std::uint8_t kFF[] = {0xFF};
    // The walk starts just after the 2-byte SOI.
    std::uint64_t pos = 2;
    // The step cap bounds the walk, so a file that never reaches EOI returns nullopt rather than
    // looping on.
    for (int step = 0; step < 200'000; ++step) {
        auto mk = c.bytes(pos, 2);
        if (!mk || (*mk)[0] != 0xFF) return std::nullopt;
        const std::uint8_t m = (*mk)[1];
        if (m == 0xD9) return pos + 2;
        if (m == 0xFF) { pos += 1; continue; }
        // TEM, SOI and the restart markers have no length field, so only the two marker bytes are
        // skipped.
        if (m == 0x01 || m == 0xD8 || (m >= 0xD0 && m <= 0xD7)) { pos += 2; continue; }
        auto len = c.bytes(pos + 2, 2);
        if (!len) return std::nullopt;
        // The length includes its own two bytes. For example, APP0 at pos 2 with length 16 moves
        // pos to 2 + 2 + 16 = 20, the next marker.
        pos += 2 + ((std::uint64_t{(*len)[0]} << 8) | (*len)[1]);
        if (m == 0xDA) {
            for (int skips = 0;; ++skips) {
                auto ff = c.find(pos, kFF, UINT64_MAX);
                if (!ff) return std::nullopt;
                auto next = c.bytes(*ff + 1, 1);
                if (!next) return std::nullopt;
                const std::uint8_t n = (*next)[0];
                // An FF followed by 00, FF or a restart is still inside the scan. Any other
                // follower is a real marker, so pos stops on its FF.
                if (!(n == 0x00 || n == 0xFF || (n >= 0xD0 && n <= 0xD7))) { pos = *ff; break; }
                if (skips + 1 == 200'000) { pos = *ff + 1; break; }
                pos = *ff + 1;
            }
        }
        if (pos >= c.limit()) return std::nullopt;
    }
    return std::nullopt;
}

void walk(benchmark::State& state, const Bytes& file, mlr::SizeFn fn) {
    mlr::test::MemReader medium{Bytes(file)};
    for (auto _ : state) {
        mlr::ProbeCtx ctx(medium, 0, medium.size());
        auto size = fn(ctx);
        // A nullopt also differs from the size, so a failed walk is flagged as well.
        if (size != medium.size()) state.SkipWithError("wrong size");
        benchmark::DoNotOptimize(size);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
}

void copy_floor(benchmark::State& state, const Bytes& file) {
    Bytes window(mlr::ProbeCtx::kWindow);
    for (auto _ : state) {
        for (std::size_t off = 0; off < file.size(); off += window.size())
            std::memcpy(window.data(), file.data() + off, std::min(window.size(), file.size() - off));
        benchmark::DoNotOptimize(window.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
}

// Each file is built once, on first call and outside the timed loop, then shared by the benchmarks
// that use it.
const Bytes& jpeg() { static const Bytes b = jpeg_file(); return b; }
const Bytes& png() { static const Bytes b = png_file(); return b; }
const Bytes& gif() { static const Bytes b = gif_file(); return b; }

void BM_Jpeg_MemcpyFloor(benchmark::State& s) { copy_floor(s, jpeg()); }
void BM_Jpeg_SizeJpeg(benchmark::State& s) { walk(s, jpeg(), mlr::size_jpeg); }
void BM_Jpeg_FindPerFF(benchmark::State& s) { walk(s, jpeg(), size_jpeg_find_per_ff); }
void BM_Png_SizePng(benchmark::State& s) { walk(s, png(), mlr::size_png); }
void BM_Gif_SizeGif(benchmark::State& s) { walk(s, gif(), mlr::size_gif); }

BENCHMARK(BM_Jpeg_MemcpyFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Jpeg_SizeJpeg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Jpeg_FindPerFF)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Png_SizePng)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Gif_SizeGif)->Unit(benchmark::kMillisecond);

}  // namespace
