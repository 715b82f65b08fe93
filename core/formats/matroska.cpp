// Matroska and WebM: the EBML header and the Segment that follows it, measured
// from their element sizes; the header's document type tells WebM apart.
#include <array>
#include <bit>
#include <cstring>

#include "core/checked.hpp"
#include "core/formats/ebml.hpp"
#include "core/formats/format_functions.hpp"

namespace mlr {
namespace {

constexpr int kMaxElements = 64;
constexpr std::array<std::uint8_t, 4> kSegmentId = {0x18, 0x53, 0x80, 0x67};
constexpr std::array<std::uint8_t, 4> kEbmlId = {0x1A, 0x45, 0xDF, 0xA3};
constexpr std::uint64_t kDocTypeReach = 256;

}  // namespace

std::optional<EbmlVint> read_ebml_vint(ProbeCtx& c, std::uint64_t off, bool is_id) {
    const auto first = c.bytes(off, 1);
    if (!first || (*first)[0] == 0) return std::nullopt;
    const std::uint8_t b = (*first)[0];
    const int width = std::countl_zero(b) + 1;
    std::uint64_t value = is_id ? b : (b & (0xFFu >> width));
    if (width > 1) {
        const auto rest = c.bytes(off + 1, static_cast<std::uint64_t>(width - 1));
        if (!rest) return std::nullopt;
        for (const std::uint8_t byte : *rest) value = (value << 8) | byte;
    }
    if (!is_id) {
        const std::uint64_t all_ones = width == 8 ? ~std::uint64_t{0} >> 8 : (std::uint64_t{1} << (7 * width)) - 1;
        if (value == all_ones) return std::nullopt;  // unknown size: the end cannot be known
    }
    return EbmlVint{value, static_cast<std::uint8_t>(width)};
}

std::optional<std::uint64_t> size_mkv(ProbeCtx& c) {
    std::uint64_t pos = 0;
    for (int elements = 0; elements < kMaxElements; ++elements) {
        const auto id = read_ebml_vint(c, pos, true);
        if (!id) return std::nullopt;
        const auto size = read_ebml_vint(c, pos + id->width, false);
        if (!size) return std::nullopt;
        const auto data = checked_add(pos, std::uint64_t{id->width} + size->width);
        const auto end = data ? checked_add(*data, size->value) : std::nullopt;
        if (!end) return std::nullopt;
        pos = *end;
        // An element that passes the readable bytes is cut; one that ends
        // exactly there is whole (nothing follows it).
        if (pos > c.limit()) return std::nullopt;
        const auto next = c.bytes(pos, 4);
        if (!next || (std::memcmp(next->data(), kSegmentId.data(), 4) != 0 &&
                      std::memcmp(next->data(), kEbmlId.data(), 4) != 0))
            return pos;
    }
    return std::nullopt;
}

std::optional<std::string_view> ext_mkv(ProbeCtx& c) {
    static constexpr std::array<std::uint8_t, 4> kWebm = {'w', 'e', 'b', 'm'};
    static constexpr std::array<std::uint8_t, 8> kMatroska = {'m', 'a', 't', 'r', 'o', 's', 'k', 'a'};
    if (c.find(0, kWebm, kDocTypeReach)) return "webm";
    if (c.find(0, kMatroska, kDocTypeReach)) return "mkv";
    return std::nullopt;
}

}  // namespace mlr
