#include "core/fs/allocation_bitmap.hpp"

#include <algorithm>
#include <bit>
#include <utility>

namespace mlr {

AllocationBitmap::AllocationBitmap(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {
    const std::uint64_t blocks = bytes_.size() / kBlockBytes + 1;
    set_before_block_.assign(blocks + 1, 0);
    for (std::uint64_t b = 0; b < blocks; ++b) {
        std::uint64_t n = 0;
        const std::uint64_t from = b * kBlockBytes, to = std::min<std::uint64_t>(bytes_.size(), from + kBlockBytes);
        for (std::uint64_t i = from; i < to; ++i) n += static_cast<std::uint64_t>(std::popcount(bytes_[i]));
        set_before_block_[b + 1] = set_before_block_[b] + n;
    }
}

bool AllocationBitmap::allocated(std::uint64_t k) const {
    return k < clusters() && (bytes_[k / 8] >> (k % 8)) & 1;
}

bool AllocationBitmap::any_allocated(std::uint64_t first, std::uint64_t end) const {
    end = std::min(end, clusters());
    if (first >= end) return false;
    // Single bits up to byte boundaries at both ends, single bytes up to block
    // boundaries, then the whole blocks between through the summary.
    while (first < end && first % 8 != 0)
        if (allocated(first++)) return true;
    while (end > first && end % 8 != 0)
        if (allocated(--end)) return true;
    std::uint64_t b = first / 8, e = end / 8;
    while (b < e && b % kBlockBytes != 0)
        if (bytes_[b++]) return true;
    while (e > b && e % kBlockBytes != 0)
        if (bytes_[--e]) return true;
    return set_before_block_[e / kBlockBytes] != set_before_block_[b / kBlockBytes];
}

}  // namespace mlr
