#pragma once
// Which stored rows a recovery takes: all of them, in stored order, when the
// selection is empty; else each index in the order given, an index past the
// end skipped without error and a repeated index taken again.
#include <cstdint>
#include <vector>

namespace mlr::app {

template <class Row>
std::vector<Row> select_rows(const std::vector<Row>& rows, const std::vector<std::uint64_t>& selection) {
    if (selection.empty()) return rows;
    std::vector<Row> chosen;
    chosen.reserve(selection.size());
    for (const std::uint64_t i : selection)
        if (i < rows.size()) chosen.push_back(rows[i]);
    return chosen;
}

}  // namespace mlr::app
