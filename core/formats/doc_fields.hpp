#pragma once
// Internal to the engine (the application includes the headers listed in core/README.md).
// Field readers shared by the container walkers: the widths and byte orders
// that ProbeCtx does not read itself.
#include <cstdint>
#include <optional>

#include "core/probe.hpp"

namespace mlr::fields {

inline std::optional<std::uint64_t> u64le(ProbeCtx& c, std::uint64_t off) {
    auto b = c.bytes(off, 8);
    if (!b) return std::nullopt;
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | (*b)[static_cast<std::size_t>(i)];
    return v;
}

inline std::optional<std::uint16_t> u16be(ProbeCtx& c, std::uint64_t off) {
    auto b = c.bytes(off, 2);
    if (!b) return std::nullopt;
    return static_cast<std::uint16_t>(((*b)[0] << 8) | (*b)[1]);
}

inline std::optional<std::uint8_t> u8(ProbeCtx& c, std::uint64_t off) {
    auto b = c.bytes(off, 1);
    if (!b) return std::nullopt;
    return (*b)[0];
}

}  // namespace mlr::fields
