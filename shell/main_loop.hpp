#pragma once
// Runs a task on the GTK main loop, from any thread. Tasks posted by one
// thread run in the order they were posted, after those already waiting.
#include <functional>

namespace mlr::shell {

void on_main_loop(std::function<void()> task);

}  // namespace mlr::shell
