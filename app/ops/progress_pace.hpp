#pragma once
// Keeps the page's "progress" events to a few dozen a second whatever the
// speed of the engine: an update is handed on to the reporter only when
// enough time has passed since the last one handed on, or when it is the last
// (everything done). Between them the answer is still the user's cancel
// request, read at that moment, so a stop takes effect at once.
#include <chrono>

#include "app/state.hpp"
#include "core/progress.hpp"

namespace mlr::app::ops {

inline constexpr std::chrono::milliseconds kProgressPace{50};  // at most 20 events a second

ProgressCallback paced(ProgressCallback reporter, SharedFlag cancel);
CountCallback paced(CountCallback reporter, SharedFlag cancel);

}  // namespace mlr::app::ops
