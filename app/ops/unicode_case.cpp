/*
 * Maps UTF-8 text to lower or upper case one code point at a time. decode_at reads a sequence,
 * map_case passes it through lower or upper and re-encodes it with append_utf8, and a byte that
 * starts no valid sequence is copied as it stands. ASCII code points are mapped by hand without a
 * locale. Others go through the C.UTF-8 locale, and stay unchanged when that locale could not be
 * created. is_valid_utf8 walks the text with the same decoder.
 */
#include "app/ops/unicode_case.hpp"

#include <locale.h>
#include <wctype.h>

#include <cstdint>

#include "core/text_decode.hpp"

namespace mlr::app::ops {

namespace {

// The C.UTF-8 locale carries the full Unicode case tables whatever locale the
// user runs; without it only ASCII letters change.
locale_t utf8_locale() {
    // Created once on first call and shared by every later call; a null result leaves map_case
    // changing ASCII letters only.
    static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return loc;
}

// The code point starting at text[i] and its length in bytes; length 0 when
// the bytes there are not a valid UTF-8 sequence.
std::pair<char32_t, std::size_t> decode_at(std::string_view text, std::size_t i) {
    // Callers pass i below text.size(), so b(0) is in range; b(1) to b(len-1) are read only after
    // the length check below.
    const auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(text[i + k]); };
    const std::uint8_t c = b(0);
    if (c < 0x80) return {c, 1};
    std::size_t len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if ((c & 0xE0) == 0xC0) len = 2, cp = c & 0x1F, min = 0x80;
    else if ((c & 0xF0) == 0xE0) len = 3, cp = c & 0x0F, min = 0x800;
    else if ((c & 0xF8) == 0xF0) len = 4, cp = c & 0x07, min = 0x10000;
    else return {0, 0};
    if (i + len > text.size()) return {0, 0};
    for (std::size_t k = 1; k < len; ++k) {
        if ((b(k) & 0xC0) != 0x80) return {0, 0};
        cp = (cp << 6) | (b(k) & 0x3F);
    }
    // Rejects overlong forms (C0 80 decodes to 0, below min 0x80), values past U+10FFFF and UTF-16
    // surrogates, so an accepted sequence is the shortest encoding of a scalar value.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0, 0};
    return {cp, len};
}

template <class Map>
std::string map_case(std::string_view text, Map map) {
    std::string out;
    out.reserve(text.size());
    const locale_t loc = utf8_locale();
    for (std::size_t i = 0; i < text.size();) {
        const auto [cp, len] = decode_at(text, i);
        if (len == 0) {
            // The bad byte is copied raw and the next byte is tried as a fresh start, so a stray
            // continuation byte or a cut-off sequence survives unchanged.
            out += text[i++];
            continue;
        }
        char32_t mapped = cp;
        // ASCII gets a null locale, so lower and upper take their hand-written branch.
        if (cp < 0x80) mapped = static_cast<char32_t>(map(static_cast<wint_t>(cp), nullptr));
        else if (loc) mapped = static_cast<char32_t>(map(static_cast<wint_t>(cp), loc));
        append_utf8(out, mapped);
        i += len;
    }
    return out;
}

wint_t lower(wint_t c, locale_t loc) {
    // 'G' (71) gives 71 - 65 + 97 = 103, 'g'; anything outside A to Z comes back unchanged.
    if (!loc) return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c;
    return towlower_l(c, loc);
}

wint_t upper(wint_t c, locale_t loc) {
    if (!loc) return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c;
    return towupper_l(c, loc);
}

}  // namespace

std::string unicode_lower(std::string_view text) { return map_case(text, lower); }
std::string unicode_upper(std::string_view text) { return map_case(text, upper); }

// True only when every position starts a valid sequence; empty text is valid.
bool is_valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t len = decode_at(text, i).second;
        if (len == 0) return false;
        i += len;
    }
    return true;
}

}  // namespace mlr::app::ops
