/*
 * Advises the system to back the huge-page-aligned middle of a buffer with huge pages.
 */
#include "core/huge_pages.hpp"

#include <sys/mman.h>

namespace mlr {

void advise_huge_pages(void* begin, std::size_t bytes) {
    const auto start = reinterpret_cast<std::uintptr_t>(begin);
    const std::uintptr_t first = (start + kHugePage - 1) & ~std::uintptr_t{kHugePage - 1};
    // Start rounds up and end rounds down to 2 MiB: begin 0x100000 with 4 MiB gives 0x200000 to
    // 0x400000, one huge page.
    const std::uintptr_t last = (start + bytes) & ~std::uintptr_t{kHugePage - 1};
    // The call's result is ignored, since the advice is only a hint.
    if (last > first) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace mlr
