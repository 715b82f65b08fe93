#pragma once
// What a test does when the machine lacks something it needs (root, FUSE, a
// loop device, a tool that scripts/setup installs): on a developer's machine
// it skips with the reason; under CI, which installs all of it, it fails, so
// that a missing layer never passes as green. A committed fixture is not a
// requirement: its absence is always a failure (ASSERT_*).
#include <cstdlib>
#include <string_view>

#include <gtest/gtest.h>

namespace mlr::test {

// CI=true (or any value but "", "0" and "false"), as CI services set it.
inline bool under_ci() {
    const char* ci = std::getenv("CI");
    if (ci == nullptr) return false;
    const std::string_view v(ci);
    return !v.empty() && v != "0" && v != "false";
}

}  // namespace mlr::test

// Ends the test: skipped with `reason`, or failed under CI. `reason` is any
// expression that streams into a GoogleTest message.
#define MLR_MISSING_REQUIREMENT(reason)                                                    \
    do {                                                                                   \
        if (::mlr::test::under_ci()) GTEST_FAIL() << "missing under CI: " << (reason);   \
        GTEST_SKIP() << (reason);                                                          \
    } while (false)

// Skips with `why` (or fails under CI) unless `condition` holds.
#define MLR_REQUIRE(condition, why)                          \
    do {                                                     \
        if (!(condition)) MLR_MISSING_REQUIREMENT(why);      \
    } while (false)
