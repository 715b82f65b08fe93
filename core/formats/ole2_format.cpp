// Compound files (Office 97-2003 and others): the file ends with the last
// sector that the allocation table marks as in use. The refiner names the
// application by the stream names in the directory.
#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <vector>

#include "core/checked.hpp"
#include "core/formats/doc_fields.hpp"
#include "core/formats/format_functions.hpp"

namespace mlr {
namespace {

constexpr std::uint32_t kFree = 0xFFFFFFFF;
constexpr std::uint32_t kLastRegularSector = 0xFFFFFFFD;
constexpr std::uint32_t kMaxFatSectors = 1'000'000;
constexpr std::uint32_t kMaxDifatSectors = 4096;
constexpr std::uint64_t kHeaderDifatEntries = 109;

std::uint32_t u32_at(std::span<const std::uint8_t> b, std::size_t i) {
    return std::uint32_t{b[i]} | (std::uint32_t{b[i + 1]} << 8) | (std::uint32_t{b[i + 2]} << 16) |
           (std::uint32_t{b[i + 3]} << 24);
}

// Sector n stands after the header's sector: at (n + 1) × S.
std::optional<std::uint64_t> sector_offset(std::uint64_t n, std::uint64_t sector) {
    return checked_mul(n + 1, sector);
}

// The FAT sector numbers, at most `wanted` of them: the header's own entries,
// then those of the DIFAT sector chain. The whole chain is still read (up to
// its bound), so an unreadable DIFAT sector makes the file unreadable.
std::optional<std::vector<std::uint32_t>> fat_sectors(ProbeCtx& c, std::uint64_t sector, std::uint32_t wanted) {
    std::vector<std::uint32_t> list;
    list.reserve(std::min<std::uint64_t>(wanted, kHeaderDifatEntries));
    auto keep = [&](std::uint32_t v) {
        if (list.size() < wanted) list.push_back(v);
    };
    for (std::uint64_t i = 0; i < kHeaderDifatEntries; ++i) {
        auto v = c.u32le(76 + 4 * i);
        if (!v) return std::nullopt;
        if (*v == kFree) break;
        keep(*v);
    }
    auto next = c.u32le(68);
    if (!next) return std::nullopt;
    const std::uint64_t per_sector = sector / 4 - 1;
    for (std::uint32_t read = 0; *next <= kLastRegularSector && read < kMaxDifatSectors; ++read) {
        auto at = sector_offset(*next, sector);
        if (!at) return std::nullopt;
        auto b = c.bytes(*at, sector);
        if (!b) return std::nullopt;
        for (std::uint64_t i = 0; i < per_sector; ++i) {
            const std::uint32_t v = u32_at(*b, 4 * i);
            if (v == kFree) break;
            keep(v);
        }
        next = u32_at(*b, sector - 4);
    }
    return list;
}

}  // namespace

std::optional<std::uint64_t> size_ole2(ProbeCtx& c) {
    auto shift = c.u16le(30);
    auto fat_count = c.u32le(44);
    if (!shift || *shift < 7 || *shift > 12 || !fat_count || *fat_count < 1 || *fat_count > kMaxFatSectors)
        return std::nullopt;
    const std::uint64_t sector = std::uint64_t{1} << *shift;
    auto list = fat_sectors(c, sector, *fat_count);
    if (!list) return std::nullopt;

    // Every listed sector is read (an unreadable one makes the file unreadable),
    // but only the last one that is not all free can hold the highest used
    // entry: a later sector's entries all have higher indexes.
    static const std::vector<std::uint8_t> all_free(std::size_t{1} << 12, 0xFF);
    std::optional<std::size_t> last_in_use;
    std::optional<std::uint32_t> previous;  // the same sector listed again in a row is compared once
    bool previous_free = true;
    for (std::size_t i = 0; i < list->size(); ++i) {
        const std::uint32_t n = (*list)[i];
        auto at = sector_offset(n, sector);
        if (!at) return std::nullopt;
        auto b = c.bytes(*at, sector);
        if (!b) return std::nullopt;
        if (n != previous) {
            previous = n;
            previous_free = std::memcmp(b->data(), all_free.data(), sector) == 0;
        }
        if (!previous_free) last_in_use = i;
    }
    if (!last_in_use) return std::nullopt;
    auto b = c.bytes(*sector_offset((*list)[*last_in_use], sector), sector);
    if (!b) return std::nullopt;
    const std::uint64_t per_sector = sector / 4;
    std::uint64_t e = per_sector - 1;
    while (u32_at(*b, 4 * e) == kFree) --e;  // stops: the sector is not all free
    return checked_mul(*last_in_use * per_sector + e + 2, sector);
}

std::optional<std::string_view> ext_ole2(ProbeCtx& c) {
    struct Stream {
        std::u16string_view name;
        std::string_view ext;
    };
    static constexpr Stream kStreams[] = {
        {u"WordDocument", "doc"}, {u"Workbook", "xls"}, {u"PowerPoint", "ppt"}, {u"Visio", "vsd"}};
    for (const auto& s : kStreams) {
        std::array<std::uint8_t, 32> pattern{};
        for (std::size_t i = 0; i < s.name.size(); ++i) {
            pattern[2 * i] = static_cast<std::uint8_t>(s.name[i] & 0xFF);
            pattern[2 * i + 1] = static_cast<std::uint8_t>(s.name[i] >> 8);
        }
        if (c.find(0, std::span<const std::uint8_t>(pattern.data(), 2 * s.name.size()), 32'768)) return s.ext;
    }
    return std::nullopt;
}

}  // namespace mlr
