#pragma once
// What the page receives of a folder sort: one row per identified file.
#include <cstdint>
#include <string>

#include "app/json.hpp"
#include "core/sorter/sorter.hpp"

namespace mlr::app::ops {

Json sort_row(std::uint64_t index, const SortedFile& file);

// {"files":[rows…],"unknown":…,"errors":…}
std::string sort_done_payload(const SortReport& report);

}  // namespace mlr::app::ops
