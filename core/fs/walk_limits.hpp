#pragma once
// Internal to the engine (the application includes the headers listed in core/README.md).
// How far the FAT and exFAT walks go, the same for both, so that a damaged or
// hostile volume costs bounded time and memory whatever it declares.
#include <cstddef>
#include <cstdint>

namespace mlr {

inline constexpr int kMaxFolderDepth = 24;                       // folders below the root
inline constexpr std::size_t kMaxFilesPerVolume = 200'000;       // tested at each folder buffer
inline constexpr std::uint64_t kMaxChainClusters = 1u << 20;     // steps along one FAT chain
inline constexpr std::uint64_t kMaxProbedClusters = 4096;        // a deleted folder's clusters, exFAT's root search
inline constexpr std::uint64_t kMaxFatBytes = 256ull << 20;      // of the FAT loaded

}  // namespace mlr
