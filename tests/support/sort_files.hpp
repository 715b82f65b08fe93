#pragma once
// Small files of known formats, built byte by byte, for the folder-sort tests.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/slurp.hpp"

namespace mlr::test {

// `magic` at `at`, padded with `fill` to `len` bytes (or cut to it).
inline std::string bytes_with(std::string_view magic, std::size_t len, std::size_t at = 0, char fill = '\x5a') {
    std::string s(len, fill);
    for (std::size_t i = 0; i < magic.size() && at + i < len; ++i) s[at + i] = magic[i];
    return s;
}

inline const std::string kPngMagic("\x89PNG\r\n\x1a\n", 8);

// A PNG header: no validator on that row, so it is recognised from its signature alone.
inline std::string png_bytes(std::size_t len = 100) { return bytes_with(kPngMagic, len); }

}  // namespace mlr::test
