#pragma once
// One JSON type for the whole application layer: key order is part of the
// page's contract (results, events, the report file), so objects keep the
// order in which their keys were written.
#include <nlohmann/json.hpp>

namespace mlr::app {

using Json = nlohmann::ordered_json;

}  // namespace mlr::app
