#pragma once
#include <string_view>

namespace mlr::app {

// Without the ASCII white space (space, tab, newlines, form feed) at both ends.
inline std::string_view trim_blank(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace mlr::app
