#pragma once
// What bench/window-bench reads of the program, only when it asks through
// the environment; otherwise each call does nothing:
//   MLR_STARTUP_STAMP=FILE  the monotonic clock (ns) at which the page's first
//                           call was answered;
//   MLR_STARTUP_STAGES=FILE one line "STAGE NS" for each step of the start-up
//                           up to that answer (GTK up, page requested, each
//                           page file served, first call received);
//   MLR_LOOP_GAPS=FILE      one line "END_NS GAP_NS" for each span of more than
//                           16 ms in which the main loop could not run a task.
namespace mlr::shell {

void stamp_first_answer();  // main loop; only the first call counts
void mark_startup(const char* stage, const char* detail = "");  // main loop; until the first answer
void watch_main_loop();     // main loop, once

}  // namespace mlr::shell
