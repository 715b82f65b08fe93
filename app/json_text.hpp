#pragma once
// Writing JSON for the page: compact, keys in the order written, UTF-8 kept
// as it is, and invalid UTF-8 (names read from a damaged medium) replaced by
// U+FFFD instead of failing.
#include <string>

#include "app/json.hpp"

namespace mlr::app {

inline std::string to_compact(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace mlr::app
