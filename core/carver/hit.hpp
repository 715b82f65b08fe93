#pragma once
// One file found by the deep scan.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/format_spec.hpp"

namespace mlr {

// How a found file's size was settled.
enum class SizeSource : std::uint8_t {
    Header = 0,  // the format's own structure
    Footer = 1,  // the end of its trailer
    Capped = 2,  // cut at the format's maximum or at the end of the medium
};

// "header", "footer", "capped".
std::string_view size_source_name(SizeSource s);

struct Hit {
    std::string key;
    std::string label;
    std::string ext;  // without the dot
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    SizeSource size_source = SizeSource::Capped;
    Category category = Category::Image;

    bool operator==(const Hit&) const = default;
};

}  // namespace mlr
