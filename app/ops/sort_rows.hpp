#pragma once
// What the page receives of a folder sort: one row per identified file.
#include <cstdint>
#include <string>

#include "core/sorter/sorter.hpp"

namespace mlr::app::ops {

// {"files":[rows…],"unknown":…,"errors":…,"cancelled":…}; `cancelled` when a
// stop ended the identification before the last file.
std::string sort_done_payload(const SortReport& report, bool cancelled);

}  // namespace mlr::app::ops
