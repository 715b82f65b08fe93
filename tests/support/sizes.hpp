#pragma once
// Sizes the tests build fixtures with.
#include <cstdint>

namespace mlr::test {

inline constexpr std::uint64_t kKiB = 1024;
inline constexpr std::uint64_t kMiB = 1024 * kKiB;

}  // namespace mlr::test
