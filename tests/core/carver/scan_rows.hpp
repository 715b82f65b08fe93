#pragma once
// Small format rows and media for the scanner's tests: the scanner's logic is
// checked with rows whose behaviour the test chooses, independent of the
// format functions of the real table.
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "core/format_spec.hpp"
#include "core/probe.hpp"

namespace mlr::test {

inline const std::uint8_t kJpegMagic[] = {0xFF, 0xD8, 0xFF};
inline const std::uint8_t kJpegFooter[] = {0xFF, 0xD9};
inline const std::uint8_t kPdfMagic[] = {'%', 'P', 'D', 'F', '-'};
inline const std::uint8_t kPdfFooter[] = {'%', '%', 'E', 'O', 'F'};
inline const std::uint8_t kTiffLeMagic[] = {0x49, 0x49, 0x2A, 0x00};
inline const std::uint8_t kCr2Magic[] = {0x49, 0x49, 0x2A, 0x00, 0x10, 0x00, 0x00, 0x00, 0x43, 0x52};
inline const std::uint8_t kFtyp[] = {'f', 't', 'y', 'p'};
inline const std::uint8_t kSqliteMagic[] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                                            'o', 'r', 'm', 'a', 't', ' ', '3', 0x00};

// The size is the little-endian u32 at offset `Off` of the file.
template <std::uint64_t Off>
std::optional<std::uint64_t> size_at(ProbeCtx& c) {
    auto v = c.u32le(Off);
    if (!v) return std::nullopt;
    return *v;
}

inline FormatSpec row(std::string_view key, std::span<const std::uint8_t> magic, std::uint64_t min_size,
                      std::uint64_t max_size) {
    FormatSpec r;
    r.key = key;
    r.ext = key;
    r.label = key;
    r.magic = magic;
    r.min_size = min_size;
    r.max_size = max_size;
    r.carvable = true;
    return r;
}

// A JPEG-like row: sized by its trailer.
inline FormatSpec jpeg_row(std::uint64_t min_size = 16, std::uint64_t max_size = 1 << 20) {
    FormatSpec r = row("jpeg", kJpegMagic, min_size, max_size);
    r.ext = "jpg";
    r.footer = std::span<const std::uint8_t>(kJpegFooter);
    return r;
}

// A row sized by its header (strict), the length just past the magic.
inline FormatSpec header_row(std::string_view key, std::span<const std::uint8_t> magic) {
    FormatSpec r = row(key, magic, 16, 1 << 20);
    r.size_fn = magic.size() <= 12 ? size_at<12> : size_at<16>;
    r.strict_size = true;
    return r;
}

// A medium of `n` bytes of 0x55 (no magic of any row holds it).
struct Image {
    std::vector<std::uint8_t> bytes;
    explicit Image(std::size_t n) : bytes(n, 0x55) {}
    Image& put(std::uint64_t at, std::span<const std::uint8_t> b) {
        std::memcpy(bytes.data() + at, b.data(), b.size());
        return *this;
    }
    Image& put_u32le(std::uint64_t at, std::uint32_t v) {
        const std::uint8_t b[] = {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
        return put(at, b);
    }
    // A JPEG-like file of `len` bytes: magic, filler, trailer.
    Image& jpeg(std::uint64_t at, std::uint64_t len) {
        put(at, kJpegMagic);
        return put(at + len - 2, kJpegFooter);
    }
};

}  // namespace mlr::test
