#pragma once
// The completion payloads carry every result row in one event. They are
// written as compact JSON text one row at a time, so a payload of a million
// rows never exists as a JSON tree beside its text.
#include <string>
#include <string_view>

#include "app/json.hpp"

namespace mlr::app::ops {

class RowListText {
public:
    // Opens the object with its first key, the list of rows.
    explicit RowListText(std::string_view list_key);
    void add(const Json& row);
    // Closes the list, then writes each key of the object `rest` after it, in order.
    std::string finish(const Json& rest) &&;

private:
    std::string text_;
    bool first_ = true;
};

}  // namespace mlr::app::ops
