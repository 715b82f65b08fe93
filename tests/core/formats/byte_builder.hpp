#pragma once
// Small helpers for the format tests: bytes built field by field, a format
// table row by key, and a format function run on bytes lying inside a medium.
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/format_spec.hpp"
#include "support/corpus.hpp"

namespace mlr::test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes& put(Bytes& b, std::string_view text) {
    b.insert(b.end(), text.begin(), text.end());
    return b;
}
inline Bytes& put(Bytes& b, std::initializer_list<int> bytes) {
    for (int v : bytes) b.push_back(static_cast<std::uint8_t>(v));
    return b;
}
inline Bytes& put_zeros(Bytes& b, std::size_t n) {
    b.insert(b.end(), n, 0);
    return b;
}
inline Bytes& put16be(Bytes& b, std::uint32_t v) { return put(b, {int(v >> 8 & 0xFF), int(v & 0xFF)}); }
inline Bytes& put32be(Bytes& b, std::uint32_t v) {
    return put(b, {int(v >> 24), int(v >> 16 & 0xFF), int(v >> 8 & 0xFF), int(v & 0xFF)});
}
inline Bytes& put16le(Bytes& b, std::uint32_t v) { return put(b, {int(v & 0xFF), int(v >> 8 & 0xFF)}); }
inline Bytes& put32le(Bytes& b, std::uint32_t v) {
    return put(b, {int(v & 0xFF), int(v >> 8 & 0xFF), int(v >> 16 & 0xFF), int(v >> 24)});
}
inline void set32le(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The table row of `key` (the test fails at once if there is none).
inline FormatSpec table_row(std::string_view key) {
    for (const auto& r : format_table())
        if (r.key == key) return r;
    ADD_FAILURE() << "no row " << key;
    return {};
}

// Runs `fn` on `file` laid at a non-zero offset of a medium, followed by
// `tail` bytes of noise: the base is the file's first byte, the limit runs to
// the end of the medium, as in a deep scan.
template <class Fn>
auto run_placed(Fn fn, const Bytes& file, std::uint64_t tail = 0, std::uint64_t offset = 4099) {
    auto placed = place_in_noise(file, offset, tail);
    auto ctx = placed.probe();
    return fn(ctx);
}

}  // namespace mlr::test
