#pragma once
// What the page receives of a folder sort: one row per identified file.
#include <cstdint>
#include <string>

#include "core/sorter/sorter.hpp"

namespace mlr::app::ops {

// {"files":[rows…],"unknown":…,"errors":…}
std::string sort_done_payload(const SortReport& report);

}  // namespace mlr::app::ops
