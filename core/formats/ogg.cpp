// Ogg streams: an unbroken chain of pages from the start of the file, each
// sized by its own segment table.
#include <cstring>

#include "core/checked.hpp"
#include "core/formats/format_functions.hpp"

namespace mlr {
namespace {

constexpr std::uint64_t kMaxPages = 200'000;
constexpr std::uint64_t kHeaderSize = 27;  // up to and including the segment count

}  // namespace

std::optional<std::uint64_t> size_ogg(ProbeCtx& c) {
    std::uint64_t pos = 0;
    for (std::uint64_t pages = 0; pages < kMaxPages && pos < c.limit(); ++pages) {
        const auto capture = c.bytes(pos, 4);
        if (!capture || std::memcmp(capture->data(), "OggS", 4) != 0) break;
        const auto table = checked_add(pos, kHeaderSize);
        if (!table) return std::nullopt;
        const auto count = c.bytes(*table - 1, 1);
        if (!count) return std::nullopt;
        const std::uint8_t segments = (*count)[0];
        const auto lacing = c.bytes(*table, segments);
        if (!lacing) return std::nullopt;
        std::uint64_t body = 0;
        for (const std::uint8_t l : *lacing) body += l;  // at most 255 × 255
        const auto next = checked_add(*table, segments + body);
        if (!next) return std::nullopt;
        pos = *next;
    }
    if (pos == 0) return std::nullopt;
    return pos;
}

}  // namespace mlr
