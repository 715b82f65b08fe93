/*
 * Decodes UTF-8 one character at a time by the ranges of well-formed sequences, and three
 * functions walk a string with that decoder. utf8_lossy keeps each valid sequence and writes
 * U+FFFD for each ill-formed subpart; is_valid_utf8 stops at the first one; trim_unicode_space
 * drops white-space characters at both ends. Each walk advances by the decoder's len, which is at
 * least 1, so every loop ends.
 */
#include "core/backup/utf8_lossy.hpp"

#include <cstdint>

namespace mlr {
namespace {

struct Decoded {
    char32_t cp;      // meaningful only when valid
    std::size_t len;  // bytes taken: the sequence, or its maximal ill-formed subpart (>= 1)
    bool valid;
};

// One character at `i` by the well-formed byte sequences of Unicode (table 3-7).
Decoded decode_at(std::string_view s, std::size_t i) {
    const auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(s[i + k]); };
    const std::uint8_t b0 = b(0);
    if (b0 < 0x80) return {b0, 1, true};
    std::size_t need = 0;
    std::uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    char32_t cp = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1, cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2, cp = b0 & 0x0F;
        // Raising or lowering the second byte's bound after E0, ED, F0 or F4 rejects overlong
        // forms, surrogates and code points past U+10FFFF.
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3, cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;  // nothing past U+10FFFF
    } else {
        return {0, 1, false};
    }
    for (std::size_t k = 1; k <= need; ++k) {
        // A sequence cut off by the end of the string takes the bytes it has: "E2 82" at the end
        // gives len 2, and so one U+FFFD.
        if (i + k >= s.size()) return {0, k, false};
        const std::uint8_t c = b(k);
        const bool ok = k == 1 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
        // The offending byte is not counted in len, so the next step decodes it afresh: "E2 41"
        // yields U+FFFD, then "A".
        if (!ok) return {0, k, false};
        cp = (cp << 6) | (c & 0x3F);
    }
    return {cp, need + 1, true};
}

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const Decoded d = decode_at(bytes, i);
        if (d.valid)
            out.append(bytes.substr(i, d.len));
        else
            out += "\xEF\xBF\xBD";
        i += d.len;
    }
    return out;
}

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        const Decoded d = decode_at(bytes, i);
        if (!d.valid) return false;
        i += d.len;
    }
    return true;
}

std::string_view trim_unicode_space(std::string_view text) {
    std::size_t b = 0;
    while (b < text.size()) {
        const Decoded d = decode_at(text, b);
        if (!d.valid || !is_unicode_space(d.cp)) break;
        b += d.len;
    }
    std::size_t e = text.size();
    while (e > b) {
        // Back up to the first byte of the last character.
        std::size_t start = e - 1;
        while (start > b && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) --start;
        const Decoded d = decode_at(text, start);
        // Stops at the end of the text if the bytes found do not form one character that ends
        // exactly at e.
        if (!d.valid || start + d.len != e || !is_unicode_space(d.cp)) break;
        e = start;
    }
    return text.substr(b, e - b);
}

}  // namespace mlr
