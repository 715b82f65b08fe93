#pragma once
// Lower- and upper-casing of UTF-8 text by Unicode's simple case mapping
// (one character to one character), independent of the process locale.
// Bytes that are not valid UTF-8 are kept as they are.
#include <string>
#include <string_view>

namespace mlr::app::ops {

std::string unicode_lower(std::string_view text);
std::string unicode_upper(std::string_view text);

bool is_valid_utf8(std::string_view text);

}  // namespace mlr::app::ops
