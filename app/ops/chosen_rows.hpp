#pragma once
// What a recovery command takes out of the stored results of its kind: the
// source they were read from and the rows that the selection names, copied
// under the list's lock in one go.
#include <cstdint>
#include <string>
#include <vector>

#include "app/selection.hpp"
#include "app/state.hpp"

namespace mlr::app::ops {

template <class Row>
struct ChosenRows {
    std::string source;
    MediumIdentity medium;
    bool nothing_stored = true;  // the analysis left no row at all (the command refuses)
    bool finished = false;       // it ran to its end: it found nothing, rather than never ran
    std::vector<Row> rows;
};

template <class Row>
ChosenRows<Row> choose_rows(const Locked<Analysis<Row>>& stored, const std::vector<std::uint64_t>& selection) {
    return stored.with([&](const Analysis<Row>& a) {
        ChosenRows<Row> chosen;
        chosen.source = a.source;
        chosen.medium = a.medium;
        chosen.nothing_stored = a.rows.empty();
        chosen.finished = a.finished;
        chosen.rows = select_rows(a.rows, selection);
        return chosen;
    });
}

}  // namespace mlr::app::ops
