#pragma once
// What the page receives of a deep scan: one row per found file, and the
// "scan-done" payload that carries them all.
#include <cstdint>
#include <string>
#include <vector>

#include "core/carver/hit.hpp"

namespace mlr::app::ops {

// {"files":[rows…],"total_bytes":…,"total_human":…,"cancelled":…}
std::string scan_done_payload(const std::vector<Hit>& hits, bool cancelled);

}  // namespace mlr::app::ops
