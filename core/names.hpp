#pragma once
// Texts shared by every writer of files and by every place that shows a size.
#include <cstdint>
#include <string>
#include <string_view>

namespace mlr {

// Makes one name component safe to create: forbidden characters and
// bidirectional controls become "_", leading and trailing dots and spaces go,
// and nothing left gives "_sans_nom".
std::string sanitize_component(std::string_view name);

// A byte count for people: "1023 o", "1.5 Kio", … up to "Pio".
std::string human_size(std::uint64_t n);

// A position on a medium as shown: "0x" and lower-case hexadecimal digits
// without leading zeros ("0x0", "0x100000").
std::string hex_offset(std::uint64_t offset);

// The longest name a Linux file system accepts, in bytes.
inline constexpr std::size_t kMaxNameBytes = 255;

// Splits at the last "." unless that "." is the first character: "a.b.jpg"
// gives {"a.b", "jpg"}, ".config" and "README" give no extension.
struct NameParts {
    std::string_view stem;
    std::string_view ext;  // without the dot; empty when there is none
    bool has_ext = false;
};
NameParts split_name(std::string_view name);

// Fits a name into `max_bytes`, cutting the stem at a UTF-8 boundary and
// keeping the extension, so that one long name from a damaged disk cannot stop
// a whole restore. A name that fits comes back unchanged.
std::string fit_name(std::string_view name, std::size_t max_bytes = kMaxNameBytes);

// "photo.jpg", 2 → "photo (2).jpg", fitted into kMaxNameBytes.
std::string numbered_name(std::string_view name, std::uint64_t n);

}  // namespace mlr
