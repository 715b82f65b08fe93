#pragma once
// Randomised tests that run many cases: how many a build can afford, and a
// line naming each case as it starts, so that a test killed by its time limit
// shows whether it hung (one case for long) or was slow (many cases).
#include <cstdio>
#include <string>

namespace mlr::test {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitizedBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kSanitizedBuild = true;
#else
inline constexpr bool kSanitizedBuild = false;
#endif
#else
inline constexpr bool kSanitizedBuild = false;
#endif

// The sanitizers make the same case several times slower: their build runs
// fewer cases of the same fixed sequence.
constexpr int cases_for_build(int optimised, int sanitized) { return kSanitizedBuild ? sanitized : optimised; }

// Written at once (stderr is unbuffered), so that it is in the test's output
// even when the test is killed in that case.
inline void announce_case(const std::string& what) { std::fprintf(stderr, "[case] %s\n", what.c_str()); }

}  // namespace mlr::test
