#pragma once
// Internal to the engine (the application includes the headers listed in core/README.md).
// The property-list library recurses once per level of nesting and copies a
// binary list's shared objects for every reference to them: a few hundred
// bytes nested 100,000 deep overflow the stack, and thirty levels of arrays
// that each hold two references to the next expand into 2^30 nodes. Each list
// is measured here first, with explicit stacks, and parsed only when it is
// within bounds that real backups never come near.
#include <cstddef>
#include <string_view>

namespace mlr {

inline constexpr std::size_t kMaxPlistDepth = 128;
inline constexpr std::size_t kMaxPlistNodes = std::size_t{1} << 18;

// True when `data` (a binary list when it starts with "bplist", else XML) nests
// at most kMaxPlistDepth deep and expands into at most kMaxPlistNodes nodes.
// Anything the measure cannot follow safely is refused.
bool plist_within_bounds(std::string_view data);

}  // namespace mlr
