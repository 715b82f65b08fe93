// Header validators: a cheap second look at the few bytes after a signature,
// so that a stray match in unrelated data is dropped before any sizing work.
// Each reads at most the first 20 bytes; an unreadable field is a "no".
#include <algorithm>
#include <array>

#include "core/formats/format_functions.hpp"

namespace mlr {
namespace {

std::optional<std::uint8_t> byte_at(ProbeCtx& c, std::uint64_t off) {
    auto v = c.bytes(off, 1);
    if (!v) return std::nullopt;
    return (*v)[0];
}

std::optional<std::uint16_t> u16be(ProbeCtx& c, std::uint64_t off) {
    auto v = c.bytes(off, 2);
    if (!v) return std::nullopt;
    return static_cast<std::uint16_t>(((*v)[0] << 8) | (*v)[1]);
}

bool bytes_equal(ProbeCtx& c, std::uint64_t off, std::span<const std::uint8_t> want) {
    auto v = c.bytes(off, want.size());
    return v && std::equal(v->begin(), v->end(), want.begin());
}

}  // namespace

bool validate_jpeg(ProbeCtx& c) {
    // The first marker after FF D8 opens a table, a frame, an application
    // segment or a comment. FF would be a fill byte; a restart, a second
    // start, the end or a scan cannot come first: FF D8 FF D9 is also what
    // the identity up-case table of exFAT and NTFS holds (units D8 FF D9 FF).
    auto m = byte_at(c, 3);
    return m && *m >= 0xC0 && *m <= 0xFE && !(*m >= 0xD0 && *m <= 0xDA);
}

bool validate_psd(ProbeCtx& c) {
    auto version = u16be(c, 4);
    if (!version || *version != 1) return false;  // 2 is the large-document format
    auto channels = u16be(c, 12);
    return channels && *channels >= 1 && *channels <= 56;
}

bool validate_gzip(ProbeCtx& c) {
    auto flags = byte_at(c, 3);
    return flags && *flags < 32;  // the three reserved bits clear
}

bool validate_midi(ProbeCtx& c) {
    auto header_len = c.u32be(4);
    return header_len && *header_len == 6;
}

bool validate_riff(ProbeCtx& c) {
    auto form = c.bytes(8, 4);
    if (!form) return false;
    static constexpr std::string_view kForms[] = {"AVI ", "ANI ", "WAVE", "WEBP"};
    const std::string_view got(reinterpret_cast<const char*>(form->data()), 4);
    return std::find(std::begin(kForms), std::end(kForms), got) != std::end(kForms);
}

bool validate_bzip2(ProbeCtx& c) {
    auto level = byte_at(c, 3);
    if (!level || *level < '1' || *level > '9') return false;
    // The first block's magic (the digits of pi); an empty stream's end-of-stream magic is refused.
    static constexpr std::array<std::uint8_t, 6> kBlock{0x31, 0x41, 0x59, 0x26, 0x53, 0x59};
    return bytes_equal(c, 4, kBlock);
}

bool validate_lnk(ProbeCtx& c) {
    // The shell-link class identifier 00021401-0000-0000-C000-000000000046 as stored.
    static constexpr std::array<std::uint8_t, 16> kClsid{0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                          0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
    return bytes_equal(c, 4, kClsid);
}

bool validate_flac(ProbeCtx& c) {
    auto block = byte_at(c, 4);
    return block && (*block & 0x7F) < 7;  // STREAMINFO to PICTURE, last-block flag aside
}

bool validate_bmp(ProbeCtx& c) {
    constexpr std::uint32_t kMaxFile = 256u * 1024 * 1024;
    auto file_size = c.u32le(2);
    if (!file_size || *file_size < 26 || *file_size > kMaxFile) return false;
    auto reserved = c.u32le(6);
    if (!reserved || *reserved != 0) return false;
    auto pixels = c.u32le(10);
    if (!pixels || *pixels < 26 || *pixels >= *file_size) return false;
    auto dib = c.u32le(14);
    if (!dib) return false;
    static constexpr std::uint32_t kDibSizes[] = {12, 40, 52, 56, 64, 108, 124};
    return std::find(std::begin(kDibSizes), std::end(kDibSizes), *dib) != std::end(kDibSizes);
}

}  // namespace mlr
