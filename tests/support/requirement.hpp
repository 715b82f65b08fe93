#pragma once
// What a test needs from the machine (root, loop devices, FUSE, a mount):
// missing where CI runs (CI=true, which installs it all) it is a failure, so a
// requirement lost there never turns into a test that silently did nothing;
// elsewhere the test is skipped with the reason.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace mlr::test {

inline bool in_ci() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string_view(ci) == "true";
}

}  // namespace mlr::test

#define MLR_REQUIRE(condition, why)                                   \
    do {                                                              \
        if (!(condition)) {                                           \
            if (::mlr::test::in_ci()) FAIL() << "CI requires: " << why; \
            GTEST_SKIP() << why;                                      \
        }                                                             \
    } while (0)
