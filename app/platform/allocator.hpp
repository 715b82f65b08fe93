#pragma once
// How the process's allocator is set up, once, before any thread starts.

namespace mlr::app {

// Results of tens of megabytes (the hits, the rows' text) are built on worker
// threads and freed once the page has read them. With the C library's
// defaults the program grew with the first few analyses:
// - each worker allocates in an arena of its own, and a freed result stays at
//   the top of that arena: the library gives such a top back only past a
//   threshold it raises after each large block, and a trim on request never
//   touches it; each new worker may take another arena;
// - once a large block is freed, the library serves the next ones of that
//   size from its heap: a block advised onto huge pages (a chunk read from
//   the medium, the rows' text) leaves the advice on the heap, where the
//   system later fills whole huge pages again.
// So one arena, which the trim after each result gives back whole, and every
// block from 4 MiB up a mapping of its own, gone with its advice when freed.
// Measured: the scan and the recovery as fast; the memory given back is
// faulted in again by the next analysis (a few hundredths of a second for a
// result of 120,000 rows), the first analysis gains as much.
void set_up_allocator();

}  // namespace mlr::app
