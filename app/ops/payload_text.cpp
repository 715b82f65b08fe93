#include "app/ops/payload_text.hpp"

#include "app/json_text.hpp"

namespace mlr::app::ops {

RowListText::RowListText(std::string_view list_key) {
    text_ = "{" + to_compact(Json(std::string(list_key))) + ":[";
}

void RowListText::add(const Json& row) {
    if (!first_) text_ += ',';
    first_ = false;
    text_ += to_compact(row);
}

std::string RowListText::finish(const Json& rest) && {
    text_ += ']';
    for (const auto& [key, value] : rest.items()) {
        text_ += ',';
        text_ += to_compact(Json(key));
        text_ += ':';
        text_ += to_compact(value);
    }
    text_ += '}';
    return std::move(text_);
}

}  // namespace mlr::app::ops
