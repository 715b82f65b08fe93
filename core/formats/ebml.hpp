#pragma once
// Internal to the engine (the application includes the headers listed in core/README.md).
// The variable-length integers of EBML, the binary layout of Matroska and WebM.
#include <cstdint>
#include <optional>

#include "core/probe.hpp"

namespace mlr {

struct EbmlVint {
    std::uint64_t value;
    std::uint8_t width;  // 1 to 8 bytes
};

// The element identifier (`is_id`, marker bit kept) or element size (marker
// bit cleared) at `off`; absent when unreadable, when the first byte is 0, or
// for a size of unknown length (all value bits set).
std::optional<EbmlVint> read_ebml_vint(ProbeCtx& c, std::uint64_t off, bool is_id);

}  // namespace mlr
