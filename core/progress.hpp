#pragma once
// The progress reports that the long engines hand to their caller. A callback
// answers true to go on and false to stop; an engine told to stop ends
// normally with what it has so far.
#include <cstdint>
#include <functional>

#include "core/result.hpp"

namespace mlr {

enum class ProgressPhase : std::uint8_t { Scanning = 0, Extracting = 1 };

struct ProgressUpdate {
    std::uint64_t bytes_done = 0;
    std::uint64_t bytes_total = 0;
    std::uint64_t files = 0;  // hits found so far (scan), files kept so far (recovery)
    ProgressPhase phase = ProgressPhase::Scanning;
};

using ProgressCallback = std::function<bool(const ProgressUpdate&)>;
// Done and total counts (folder identification and sorted copy).
using CountCallback = std::function<bool(std::uint64_t done, std::uint64_t total)>;
// The writers of one file call it after each step of at most 4 MiB with the
// bytes of that step; false stops the file, which is then removed.
using ByteCallback = std::function<bool(std::uint64_t bytes)>;

// Tells `step` (when there is one) of `bytes` written: a Stopped error when it
// answers false.
inline Status tell_step(const ByteCallback& step, std::uint64_t bytes) {
    if (step && !step(bytes)) return Error::stopped();
    return {};
}

}  // namespace mlr
