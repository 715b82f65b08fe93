#include "app/platform/allocator.hpp"

#include <malloc.h>

namespace mlr::app {

void set_up_allocator() { (void)mallopt(M_ARENA_MAX, 1); }

}  // namespace mlr::app
