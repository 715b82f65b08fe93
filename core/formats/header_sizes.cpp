// Formats whose length is written in, or follows from, a few header fields:
// 7z, ISO 9660, SQLite, ELF and PE.
#include <algorithm>

#include "core/checked.hpp"
#include "core/formats/doc_fields.hpp"
#include "core/formats/format_functions.hpp"

namespace mlr {

std::optional<std::uint64_t> size_7z(ProbeCtx& c) {
    constexpr std::uint64_t kSignatureHeader = 32;
    auto offset = fields::u64le(c, 12), size = fields::u64le(c, 20);
    if (!offset || !size) return std::nullopt;
    auto past_offset = checked_add(kSignatureHeader, *offset);
    if (!past_offset) return std::nullopt;
    auto total = checked_add(*past_offset, *size);
    if (!total || *total <= kSignatureHeader) return std::nullopt;
    return total;
}

std::optional<std::uint64_t> size_sqlite(ProbeCtx& c) {
    auto stored = fields::u16be(c, 16);
    auto pages = c.u32be(28);
    if (!stored || !pages) return std::nullopt;
    const std::uint64_t page = *stored == 1 ? 65'536 : *stored;
    if (page < 512 || (page & (page - 1)) != 0 || *pages == 0) return std::nullopt;
    return page * *pages;
}

std::optional<std::uint64_t> size_iso(ProbeCtx& c) {
    // The little-endian halves of two both-endian fields of the primary volume
    // descriptor, which stands in sector 16.
    auto blocks = c.u32le(16 * 2048 + 80);
    auto block_size = c.u16le(16 * 2048 + 128);
    if (!blocks || !block_size || *blocks == 0 || *block_size == 0) return std::nullopt;
    return std::uint64_t{*blocks} * *block_size;
}

// The header tables' ends are summed with wrapping arithmetic, as the length
// of an ELF file has always been computed here.
std::optional<std::uint64_t> size_elf(ProbeCtx& c) {
    auto cls = fields::u8(c, 4);
    if (!cls || (*cls != 1 && *cls != 2)) return std::nullopt;
    const bool wide = *cls == 2;
    std::optional<std::uint64_t> ph_off, sh_off;
    if (wide) {
        ph_off = fields::u64le(c, 32);
        sh_off = fields::u64le(c, 40);
    } else {
        if (auto v = c.u32le(28)) ph_off = *v;
        if (auto v = c.u32le(32)) sh_off = *v;
    }
    const std::uint64_t at = wide ? 54 : 42;
    auto ph_size = c.u16le(at), ph_count = c.u16le(at + 2);
    auto sh_size = c.u16le(at + 4), sh_count = c.u16le(at + 6);
    if (!ph_off || !sh_off || !ph_size || !ph_count || !sh_size || !sh_count) return std::nullopt;
    const std::uint64_t sh_end = *sh_off + std::uint64_t{*sh_size} * *sh_count;
    const std::uint64_t ph_end = *ph_off + std::uint64_t{*ph_size} * *ph_count;
    const std::uint64_t end = std::max(sh_end, ph_end);
    if (end <= 64) return std::nullopt;
    return end;
}

// The end of the section table or of the furthest section's raw data;
// overlays and certificate tables appended after the sections are not counted.
std::optional<std::uint64_t> size_pe(ProbeCtx& c) {
    constexpr std::uint64_t kSectionHeader = 40;
    auto pe = c.u32le(60);
    if (!pe || *pe < 64 || *pe > 4096) return std::nullopt;
    auto sig = c.bytes(*pe, 4);
    if (!sig || (*sig)[0] != 'P' || (*sig)[1] != 'E' || (*sig)[2] != 0 || (*sig)[3] != 0) return std::nullopt;
    auto sections = c.u16le(*pe + 6), optional_size = c.u16le(*pe + 20);
    if (!sections || !optional_size || *sections < 1 || *sections > 96) return std::nullopt;
    const std::uint64_t table = std::uint64_t{*pe} + 24 + *optional_size;
    std::uint64_t size = table + kSectionHeader * *sections;
    for (std::uint64_t i = 0; i < *sections; ++i) {
        const std::uint64_t h = table + i * kSectionHeader;
        auto raw_size = c.u32le(h + 16), raw_ptr = c.u32le(h + 20);
        if (!raw_size || !raw_ptr) return std::nullopt;
        if (*raw_ptr != 0) size = std::max(size, std::uint64_t{*raw_ptr} + *raw_size);
    }
    return size;
}

}  // namespace mlr
