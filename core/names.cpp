#include "core/names.hpp"

#include <charconv>
#include <cstdio>

namespace mlr {

namespace {

// The length in bytes of the bidirectional control (U+200E, U+200F, U+061C,
// U+202A–U+202E, U+2066–U+2069) that starts `text`, 0 when none does.
std::size_t bidi_control_length(std::string_view text) {
    if (text.size() >= 2 && text[0] == '\xD8' && text[1] == '\x9C') return 2;  // U+061C
    if (text.size() < 3 || text[0] != '\xE2') return 0;
    const auto b1 = static_cast<unsigned char>(text[1]), b2 = static_cast<unsigned char>(text[2]);
    if (b1 == 0x80 && (b2 == 0x8E || b2 == 0x8F || (b2 >= 0xAA && b2 <= 0xAE))) return 3;  // U+200E/F, U+202A–E
    if (b1 == 0x81 && b2 >= 0xA6 && b2 <= 0xA9) return 3;                                  // U+2066–9
    return 0;
}

}  // namespace

std::string sanitize_component(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size();) {
        // A direction control makes "invoice<RLO>gpj.exe" read as a photo.
        if (const std::size_t n = bidi_control_length(name.substr(i))) {
            out += '_';
            i += n;
            continue;
        }
        const char c = name[i++];
        switch (c) {
            case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|':
                out += '_';
                break;
            default:
                out += static_cast<unsigned char>(c) < 0x20 ? '_' : c;
        }
    }
    const auto trimmed = [](char c) { return c == '.' || c == ' '; };
    std::size_t b = 0, e = out.size();
    while (b < e && trimmed(out[b])) ++b;
    while (e > b && trimmed(out[e - 1])) --e;
    if (b == e) return "_sans_nom";
    return out.substr(b, e - b);
}

std::string hex_offset(std::uint64_t offset) {
    char text[24];
    const int n = std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(offset));
    return std::string(text, static_cast<std::size_t>(n));
}

std::string human_size(std::uint64_t n) {
    if (n < 1024) return std::to_string(n) + " o";
    static constexpr const char* kUnits[] = {"Kio", "Mio", "Gio", "Tio", "Pio"};
    double x = static_cast<double>(n) * (1.0 / 1024.0);
    int unit = 0;
    while (unit < 4 && x >= 1024.0) {
        x *= 1.0 / 1024.0;
        ++unit;
    }
    // The exact binary value, ties to even (1.25 gives "1.2"), and always a
    // full stop: printf would write "1,5" once the window has set a French locale.
    char text[64];
    const auto end = std::to_chars(text, text + sizeof text, x, std::chars_format::fixed, 1).ptr;
    return std::string(text, end) + " " + kUnits[unit];
}

NameParts split_name(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {name, {}, false};
    return {name.substr(0, dot), name.substr(dot + 1), true};
}

namespace {

// The longest prefix of `s` of at most `max` bytes that ends on a character boundary.
std::string_view utf8_prefix(std::string_view s, std::size_t max) {
    if (s.size() <= max) return s;
    std::size_t cut = max;
    while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
    return s.substr(0, cut);
}

// stem + middle + "." + ext within max bytes; the stem gives way first.
std::string assemble(std::string_view stem, std::string_view middle, const NameParts& parts, std::size_t max) {
    std::string tail(middle);
    if (parts.has_ext) {
        tail += '.';
        tail += parts.ext;
    }
    if (tail.size() + 1 > max) {
        // An absurd extension: keep what fits of the whole name instead.
        std::string whole(stem);
        whole += tail;
        return std::string(utf8_prefix(whole, max));
    }
    std::string out(utf8_prefix(stem, max - tail.size()));
    if (out.empty()) out = "_";
    return out + tail;
}

}  // namespace

std::string fit_name(std::string_view name, std::size_t max_bytes) {
    if (name.size() <= max_bytes) return std::string(name);
    const NameParts parts = split_name(name);
    return assemble(parts.stem, "", parts, max_bytes);
}

std::string numbered_name(std::string_view name, std::uint64_t n) {
    const NameParts parts = split_name(name);
    return assemble(parts.stem, " (" + std::to_string(n) + ")", parts, kMaxNameBytes);
}

}  // namespace mlr
