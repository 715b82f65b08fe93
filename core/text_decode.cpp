/*
 * Converts UTF-16, Latin-1 and possibly broken UTF-8 bytes into UTF-8 text, writing U+FFFD for
 * whatever cannot be decoded, and trims Unicode white space or compares ASCII case-insensitively.
 * append_utf8 is the one encoder the converters feed. utf8_lossy checks each multi-byte sequence
 * with utf8_sequence before copying it. decode_at trusts its input to be valid UTF-8, so the trims
 * suit text these converters produced.
 */
#include "core/text_decode.hpp"

#include <vector>

namespace mlr {

// The byte count follows the code point's range: U+00E9 is below 0x800, giving 0xC0|(0xE9>>6)=0xC3
// then 0x80|(0xE9&0x3F)=0xA9.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string utf16_to_utf8(std::span<const std::uint16_t> units) {
    std::string out;
    out.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char32_t u = units[i];
        // A high surrogate followed by a low one joins them: D83D DE00 gives 0x10000 + (0x3D<<10)
        // + 0x200 = 0x1F600.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00u));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            append_utf8(out, 0xFFFD);
        } else {
            append_utf8(out, u);
        }
    }
    return out;
}

std::string utf16le_to_utf8(std::span<const std::uint8_t> bytes) {
    // An odd trailing byte has no unit and is dropped.
    std::vector<std::uint16_t> units(bytes.size() / 2);
    for (std::size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<std::uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return utf16_to_utf8(units);
}

std::string latin1_to_utf8(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size());
    // A Latin-1 byte is its own code point, so 0xE9 becomes C3 A9.
    for (std::uint8_t b : bytes) append_utf8(out, b);
    return out;
}

Utf8Sequence utf8_sequence(std::span<const std::uint8_t> b) {
    const std::uint8_t c = b[0];
    // Length and the allowed range of the second byte (no overlongs, no surrogates, nothing past U+10FFFF).
    std::size_t len = 0;
    std::uint8_t lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c == 0xE0) len = 3, lo = 0xA0;
    else if (c == 0xED) len = 3, hi = 0x9F;
    else if (c >= 0xE1 && c <= 0xEF) len = 3;
    else if (c == 0xF0) len = 4, lo = 0x90;
    else if (c == 0xF4) len = 4, hi = 0x8F;
    else if (c >= 0xF1 && c <= 0xF3) len = 4;
    // Lead bytes C0, C1 and F5–FF, and a stray continuation byte, count as one invalid byte.
    if (len == 0) return {1, false};
    // The maximal valid prefix counts as one broken sequence when it breaks off.
    std::size_t k = 1;
    // The end of the span also stops the count, so a cut-off sequence comes back as its k bytes,
    // invalid.
    while (k < len && k < b.size()) {
        const std::uint8_t t = b[k];
        const bool ok = k == 1 ? (t >= lo && t <= hi) : (t >= 0x80 && t <= 0xBF);
        if (!ok) break;
        ++k;
    }
    // For E2 82 41, k stops at 2: those two bytes become one U+FFFD and 0x41 is read next.
    return {k, k == len};
}

std::string utf8_lossy(std::span<const std::uint8_t> b) {
    std::string out;
    out.reserve(b.size());
    std::size_t i = 0;
    while (i < b.size()) {
        const std::uint8_t c = b[i];
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        const Utf8Sequence seq = utf8_sequence(b.subspan(i));
        if (seq.valid) out.append(reinterpret_cast<const char*>(b.data() + i), seq.length);
        else append_utf8(out, 0xFFFD);
        // The length is at least 1, so the loop always moves on.
        i += seq.length;
    }
    return out;
}

namespace {

bool is_white(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes the character starting at `i` of valid UTF-8 text; gives its length.
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
    const auto c = static_cast<unsigned char>(s[i]);
    // Only the lead byte sets the length; continuation bytes are not checked here.
    len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    // A sequence running past the end is taken as one byte of U+FFFD.
    if (i + len > s.size()) {
        len = 1;
        return 0xFFFD;
    }
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return cp;
}

}  // namespace

std::string_view trim_white_end(std::string_view s) {
    std::size_t e = s.size();
    while (e > 0) {
        std::size_t start = e - 1;
        while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        std::size_t len = 0;
        // Also stops when the decoded length does not end exactly at e, as after a stray
        // continuation byte.
        if (!is_white(decode_at(s, start, len)) || start + len != e) break;
        e = start;
    }
    return s.substr(0, e);
}

std::string ascii_lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // Only ASCII letters are folded; other bytes must match exactly.
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

std::string_view trim_white(std::string_view s) {
    std::size_t b = 0;
    while (b < s.size()) {
        std::size_t len = 0;
        if (!is_white(decode_at(s, b, len))) break;
        b += len;
    }
    return trim_white_end(s.substr(b));
}

}  // namespace mlr
