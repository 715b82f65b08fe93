#pragma once
// Names as file systems store them, turned into UTF-8 text. Damaged names never
// fail: what cannot be decoded becomes U+FFFD.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace mlr {

// UTF-16 code units; an unpaired surrogate becomes U+FFFD.
std::string utf16_to_utf8(std::span<const std::uint16_t> units);
// The same from little-endian bytes (an odd last byte is ignored).
std::string utf16le_to_utf8(std::span<const std::uint8_t> bytes);

// ISO-8859-1: each byte is the character of the same value.
std::string latin1_to_utf8(std::span<const std::uint8_t> bytes);

// UTF-8 with every invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::span<const std::uint8_t> bytes);
// The UTF-8 sequence at the start of `bytes` (not empty, first byte not
// ASCII): how many bytes it spans and whether it is well formed. A broken
// sequence spans its lead byte and the continuation bytes that still fitted,
// so the byte that broke it starts the next one (each broken sequence is one
// U+FFFD, as utf8_lossy and the JSON library's replacing writer make it).
struct Utf8Sequence {
    std::size_t length;
    bool valid;
};
Utf8Sequence utf8_sequence(std::span<const std::uint8_t> bytes);

// Removes Unicode white space at both ends of UTF-8 text.
std::string_view trim_white(std::string_view text);
// Only at the end.
std::string_view trim_white_end(std::string_view text);

// ASCII letters only: extensions and keys are compared without a locale.
inline char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string ascii_lowered(std::string_view text);
bool ascii_iequal(std::string_view a, std::string_view b);

// Appends the UTF-8 form of one code point.
void append_utf8(std::string& out, char32_t cp);

}  // namespace mlr
