#pragma once
// Byte strings built field by field for the audio and video format tests, and
// a way to run a format function over them.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <vector>

#include "core/probe.hpp"
#include <gtest/gtest.h>

#include "support/mem_reader.hpp"

namespace mlr::test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }
inline Bytes be32(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
            static_cast<std::uint8_t>(v)};
}
inline Bytes le32(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 24)};
}
inline Bytes be64(std::uint64_t v) {
    Bytes b = be32(static_cast<std::uint32_t>(v >> 32));
    const Bytes low = be32(static_cast<std::uint32_t>(v));
    b.insert(b.end(), low.begin(), low.end());
    return b;
}
inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
inline Bytes repeat(const Bytes& unit, std::size_t times) {
    Bytes out;
    out.reserve(unit.size() * times);
    for (std::size_t i = 0; i < times; ++i) out.insert(out.end(), unit.begin(), unit.end());
    return out;
}

// Runs `fn` over `data` placed 100 bytes into a medium, with `limit` (the
// whole of `data` when absent) and `tail` bytes after `data` on the medium.
template <class Fn>
auto probe(Fn fn, const Bytes& data, std::optional<std::uint64_t> limit = std::nullopt, const Bytes& tail = {}) {
    constexpr std::uint64_t kBase = 100;
    Bytes medium(kBase, 0xA5);
    medium.insert(medium.end(), data.begin(), data.end());
    medium.insert(medium.end(), tail.begin(), tail.end());
    MemReader reader(std::move(medium));
    ProbeCtx ctx(reader, kBase, limit.value_or(data.size()));
    return fn(ctx);
}

// A row of a table of cases: a file and what a format function answers on it.
template <class Answer>
struct FileCase {
    const char* what;
    Bytes file;
    std::optional<Answer> answer;
};
using SizeCase = FileCase<std::uint64_t>;
using ExtCase = FileCase<std::string_view>;

template <class Fn, class Cases>
void expect_answers(Fn fn, const Cases& cases) {
    for (const auto& c : cases) EXPECT_EQ(probe(fn, c.file), c.answer) << c.what;
}

}  // namespace mlr::test
