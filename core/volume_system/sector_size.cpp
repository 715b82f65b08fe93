#include "core/volume_system/sector_size.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <optional>
#include <vector>

#include "core/fs/bytes.hpp"
#include "core/volume_system/partitions.hpp"

namespace mlr {

namespace {

constexpr std::uint32_t kClassic = 512;
constexpr std::uint32_t kLarge = 4096;
constexpr std::uint32_t kMaxSector = 64 * 1024;

Result<bool> gpt_header_at(ReadAt& medium, std::uint64_t offset) {
    std::array<std::uint8_t, 8> sig{};
    auto got = read_fully(medium, offset, sig);
    if (!got) return got.error();
    return *got == sig.size() && std::memcmp(sig.data(), "EFI PART", sig.size()) == 0;
}

// What the medium itself suggests: a device's own size when it reports other
// than 512 bytes, else where the GPT header stands.
Result<std::uint32_t> suggested_sector_size(ReadAt& medium) {
    const std::uint32_t reported = medium.sector_size();
    // A size no disk has would misplace every table: the classic one instead.
    if (reported != kClassic && reported > kClassic && reported <= kMaxSector && std::has_single_bit(reported))
        return reported;
    auto at_classic = gpt_header_at(medium, kClassic);
    if (!at_classic) return at_classic.error();
    if (*at_classic) return kClassic;
    auto at_large = gpt_header_at(medium, kLarge);
    if (!at_large) return at_large.error();
    return *at_large ? kLarge : kClassic;
}

}  // namespace

std::optional<std::uint32_t> declared_sector_size(std::span<const std::uint8_t, 512> s) {
    const auto plausible = [](std::uint32_t n) { return n >= kClassic && n <= kLarge && std::has_single_bit(n); };
    if (std::memcmp(&s[3], "NTFS    ", 8) == 0) {
        const std::uint32_t bps = le16(&s[11]);
        return plausible(bps) ? std::optional(bps) : std::nullopt;
    }
    if (std::memcmp(&s[3], "EXFAT   ", 8) == 0) {
        const std::uint8_t shift = s[108];
        return shift >= 9 && shift <= 12 ? std::optional(std::uint32_t{1} << shift) : std::nullopt;
    }
    const std::uint32_t bps = le16(&s[11]);
    const std::uint8_t spc = s[13];
    const bool fat = (s[0] == 0xEB || s[0] == 0xE9) && plausible(bps) && spc != 0 && std::has_single_bit(spc) &&
                     s[510] == 0x55 && s[511] == 0xAA;
    return fat ? std::optional(bps) : std::nullopt;
}

Result<std::uint32_t> table_sector_size(ReadAt& medium) {
    auto suggested = suggested_sector_size(medium);
    if (!suggested) return suggested.error();
    std::vector<std::uint32_t> units{*suggested};
    for (std::uint32_t u : {kClassic, kLarge})
        if (u != *suggested) units.push_back(u);
    // The tables themselves do not say their unit; their volumes do. Read in
    // the right unit, a partition starts with a boot sector that declares
    // that very sector size; in the wrong one, the place lands elsewhere.
    std::optional<std::uint32_t> recognised;
    for (std::uint32_t unit : units) {
        auto spans = list_partitions(medium, unit);
        if (!spans) continue;  // a guess that cannot be read confirms nothing
        for (const PartitionSpan& span : *spans) {
            if (span.offset == 0) continue;  // the whole medium: no table to place
            std::array<std::uint8_t, 512> boot{};
            auto got = read_fully(medium, span.offset, boot);
            if (!got || *got < boot.size()) continue;
            const auto declared = declared_sector_size(boot);
            if (declared == unit) return unit;
            if (declared && !recognised) recognised = unit;
        }
    }
    // A volume formatted with another sector size than its disk's still
    // tells where the partitions are.
    return recognised.value_or(*suggested);
}

}  // namespace mlr
