#include "core/volume_system/sector_size.hpp"

#include <array>
#include <bit>
#include <cstring>

#include "core/fs/bytes.hpp"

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

}  // namespace

Result<std::uint32_t> table_sector_size(ReadAt& medium) {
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

}  // namespace mlr
