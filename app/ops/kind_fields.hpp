#pragma once
// What a found file is, as the scan and sort rows both end: "ext", "label",
// "category", "category_label", in that order.
#include <string_view>

#include "app/categories.hpp"
#include "app/ops/payload_text.hpp"
#include "core/format_spec.hpp"

namespace mlr::app::ops {

inline ObjectText& kind_fields(ObjectText& row, std::string_view ext, std::string_view label, Category category) {
    return row.text("ext", ext)
        .text("label", label)
        .text("category", category_id(category))
        .text("category_label", category_label(category));
}

}  // namespace mlr::app::ops
