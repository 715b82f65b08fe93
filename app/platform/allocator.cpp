#include "app/platform/allocator.hpp"

#include <malloc.h>

namespace mlr::app {

namespace {

// No more than any block advised onto huge pages asks for (a chunk buffer at
// least 4 MiB with its alignment, a large text 8 MiB: core/huge_pages.hpp).
constexpr int kOwnMappingFrom = 4 * 1024 * 1024;
// The heap's free top is kept up to this much while an analysis runs (given
// back and faulted in again it would cost time); the trim after each result
// gives it back.
constexpr int kKeptTop = 32 * 1024 * 1024;

}  // namespace

void set_up_allocator() {
    (void)mallopt(M_ARENA_MAX, 1);
    (void)mallopt(M_MMAP_THRESHOLD, kOwnMappingFrom);
    (void)mallopt(M_TRIM_THRESHOLD, kKeptTop);
}

}  // namespace mlr::app
