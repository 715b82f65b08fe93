// ISO base media files (MP4, MOV, M4A, 3GP, HEIF, AVIF): an unbroken chain of
// top-level boxes from the start of the file, and the major brand that tells
// the members of the family apart.
#include <algorithm>
#include <array>
#include <cstring>

#include "core/checked.hpp"
#include "core/formats/format_functions.hpp"
#include "core/formats/fourcc.hpp"

namespace mlr {
namespace {

constexpr std::uint64_t kMaxBoxes = 200'000;

// Only types that may stand at the top level continue the chain: after the
// last box of a file comes whatever the medium holds next, and a random
// 4-byte type must not stretch the file over it.
constexpr std::array<const char*, 16> kTopLevel = {"ftyp", "styp", "moov", "moof", "mdat", "mfra",
                                                   "meta", "free", "skip", "wide", "uuid", "pdin",
                                                   "prft", "pnot", "sidx", "ssix"};

// The major brand of the file-type box, "qt  " and "M4A " with their spaces.
constexpr FourccExt kBrands[] = {
    {"3gp4", "3gp"},  {"3gp5", "3gp"},  {"3g2a", "3gp"}, {"M4A ", "m4a"},  {"M4V ", "m4v"},
    {"avif", "avif"}, {"avis", "avif"}, {"crx ", "cr3"}, {"heic", "heic"}, {"heix", "heic"},
    {"hevc", "heic"}, {"mif1", "heic"}, {"msf1", "heic"}, {"qt  ", "mov"},
};

bool is_top_level(std::span<const std::uint8_t> type) {
    return std::any_of(kTopLevel.begin(), kTopLevel.end(),
                       [&](const char* t) { return std::memcmp(type.data(), t, 4) == 0; });
}

std::optional<std::uint64_t> u64be(ProbeCtx& c, std::uint64_t off) {
    const auto b = c.bytes(off, 8);
    if (!b) return std::nullopt;
    std::uint64_t v = 0;
    for (const std::uint8_t byte : *b) v = (v << 8) | byte;
    return v;
}

}  // namespace

std::optional<std::uint64_t> size_mp4(ProbeCtx& c) {
    std::uint64_t pos = 0;
    bool has_ftyp = false;
    for (std::uint64_t boxes = 0; boxes < kMaxBoxes && c.limit() >= 8 && pos <= c.limit() - 8; ++boxes) {
        const auto size32 = c.u32be(pos);
        if (!size32) break;
        const auto type = c.bytes(pos + 4, 4);
        if (!type || !is_top_level(*type)) break;
        if (std::memcmp(type->data(), "ftyp", 4) == 0) has_ftyp = true;

        std::uint64_t size = *size32;
        if (size == 1) {  // the real size follows the type as a 64-bit field
            const auto large = u64be(c, pos + 8);
            if (!large) return std::nullopt;
            size = *large;
        } else if (size == 0) {
            return std::nullopt;  // runs to the end of a file whose end is what we look for
        }
        if (size < 8) break;
        const auto next = checked_add(pos, size);
        if (!next) return std::nullopt;
        pos = *next;
    }
    if (pos < 16 || !has_ftyp) return std::nullopt;
    return pos;
}

std::optional<std::string_view> ext_mp4(ProbeCtx& c) {
    const auto brand = c.bytes(8, 4);
    if (!brand) return std::nullopt;
    return ext_of_fourcc(*brand, kBrands).value_or("mp4");
}

}  // namespace mlr
