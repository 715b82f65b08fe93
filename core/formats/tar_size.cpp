// POSIX ustar archives: a chain of 512-byte headers, each followed by its
// member's data rounded up to whole blocks; two blocks close the archive, and
// tar writers pad it with zeros to a record of 20 blocks.
#include <algorithm>

#include "core/checked.hpp"
#include "core/formats/doc_fields.hpp"
#include "core/formats/format_functions.hpp"

namespace mlr {
namespace {

constexpr std::uint64_t kBlock = 512;
constexpr std::uint64_t kRecord = 20 * kBlock;
constexpr std::uint32_t kMaxHeaders = 200'000;

bool valid_utf8(std::span<const std::uint8_t> s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const std::uint8_t b = s[i];
        std::size_t n;
        std::uint32_t cp;
        if (b < 0x80) { ++i; continue; }
        if ((b & 0xE0) == 0xC0) { n = 1; cp = b & 0x1F; }
        else if ((b & 0xF0) == 0xE0) { n = 2; cp = b & 0x0F; }
        else if ((b & 0xF8) == 0xF0) { n = 3; cp = b & 0x07; }
        else return false;
        if (i + n >= s.size()) return false;  // cut short
        for (std::size_t k = 1; k <= n; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        static constexpr std::uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
        if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += n + 1;
    }
    return true;
}

// The member size: octal digits, anything else in the field ignored.
std::optional<std::uint64_t> member_size(std::span<const std::uint8_t> field) {
    if (!valid_utf8(field)) return std::nullopt;
    std::optional<std::uint64_t> value;
    for (std::uint8_t ch : field) {
        if (ch < '0' || ch > '9') continue;
        if (ch > '7') return std::nullopt;
        auto shifted = checked_mul(value.value_or(0), 8);
        if (!shifted) return std::nullopt;
        value = *shifted + (ch - '0');
    }
    return value;
}

}  // namespace

std::optional<std::uint64_t> size_tar(ProbeCtx& c) {
    static constexpr std::string_view kMagic = "ustar";
    std::uint64_t pos = 0;
    std::uint32_t headers = 0;
    while (true) {
        auto magic = c.bytes(pos + 257, kMagic.size());
        if (!magic) return std::nullopt;
        if (!std::equal(magic->begin(), magic->end(), kMagic.begin())) break;
        if (++headers >= kMaxHeaders) return std::nullopt;
        auto field = c.bytes(pos + 124, 12);
        if (!field) return std::nullopt;
        auto size = member_size(*field);
        if (!size) return std::nullopt;
        auto padded = checked_add(*size, kBlock - 1);
        if (!padded) return std::nullopt;
        auto next = checked_add(pos, kBlock + (*padded / kBlock) * kBlock);
        if (!next || *next >= c.limit()) return std::nullopt;
        pos = *next;
    }
    if (headers == 0) return std::nullopt;
    auto closed = checked_add(pos, 2 * kBlock);  // the two closing blocks, not examined
    if (!closed) return std::nullopt;
    pos = *closed;
    auto padded = checked_add(pos, kRecord - 1);
    if (!padded) return pos;
    const std::uint64_t record_end = *padded / kRecord * kRecord;
    if (record_end == pos || record_end > c.limit()) return pos;
    auto pad = c.bytes(pos, record_end - pos);
    if (!pad || !std::all_of(pad->begin(), pad->end(), [](std::uint8_t b) { return b == 0; })) return pos;
    return record_end;
}

}  // namespace mlr
