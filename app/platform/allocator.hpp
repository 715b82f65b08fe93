#pragma once
// How the process's allocator is set up, once, before any thread starts.

namespace mlr::app {

// Results of tens of megabytes (the hits, the rows' text) are built on worker
// threads and freed once the page has read them. With an allocator arena per
// thread, the C library's default, a freed result stays at the top of its
// worker's arena: the library gives such a top back only past a threshold it
// raises after each large block, and a trim on request never touches it. Each
// new worker may take another arena, so the program grew with the first few
// analyses. In one arena the trim after each result gives it all back; the
// scan's threads allocate little, and measured no slower.
void set_up_allocator();

}  // namespace mlr::app
