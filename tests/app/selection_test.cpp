/*
 * Checks select_rows on three rows. An empty selection takes every row. Otherwise the indices pick
 * rows in the given order, repeats included, and indices past the end are dropped.
 */
#include "app/selection.hpp"

#include <gtest/gtest.h>
#include <string>

namespace mlr::app {
namespace {

TEST(Selection, EmptyTakesAllElseIndicesInOrderSkippingThosePastTheEnd) {
    const std::vector<std::string> rows{"a", "b", "c"};
    struct Case {
        std::vector<std::uint64_t> selection;
        std::vector<std::string> chosen;
    };
    const Case cases[] = {
        {{}, {"a", "b", "c"}},
        {{2, 7, 0, 2}, {"c", "a", "c"}},
        {{3, UINT64_MAX}, {}},
        {{1}, {"b"}},
    };
    for (const auto& c : cases) EXPECT_EQ(select_rows(rows, c.selection), c.chosen);
    EXPECT_TRUE(select_rows(std::vector<std::string>{}, {0, 1}).empty());
}

}  // namespace
}  // namespace mlr::app
