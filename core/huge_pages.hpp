#pragma once
// Large buffers filled once from end to end (chunks read from a medium, the
// text of a large result) take one page fault per 4 KiB on small pages; on
// huge pages a few. The advice is a hint: where the system refuses it, the
// memory works the same.
#include <cstddef>
#include <cstdint>

namespace mlr {

inline constexpr std::size_t kHugePage = 2 * 1024 * 1024;

// Advises huge pages for the whole huge pages inside [begin, begin + bytes):
// the bytes before the first and after the last stay on small pages, so the
// system never fills a whole huge page for a few of them.
void advise_huge_pages(void* begin, std::size_t bytes);

}  // namespace mlr
