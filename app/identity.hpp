#pragma once
// The product's identity, fixed at build time.
#include <string_view>

namespace mlr::app {

inline constexpr std::string_view kProductName = "Marrowlight Recovery";
inline constexpr std::string_view kAppVersion = "2.6.0";
// The single-instance key and the name of the configuration folder.
inline constexpr std::string_view kAppIdentifier = "app.velmora.recover";

}  // namespace mlr::app
