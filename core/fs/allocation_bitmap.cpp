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

std::uint64_t AllocationBitmap::count_allocated(std::uint64_t first, std::uint64_t end) const {
    end = std::min(end, clusters());
    if (first >= end) return 0;
    // Single bits up to byte boundaries at both ends, single bytes up to block
    // boundaries, then the whole blocks between through the summary.
    std::uint64_t n = 0;
    while (first < end && first % 8 != 0) n += allocated(first++);
    while (end > first && end % 8 != 0) n += allocated(--end);
    std::uint64_t b = first / 8, e = end / 8;
    while (b < e && b % kBlockBytes != 0) n += static_cast<std::uint64_t>(std::popcount(bytes_[b++]));
    while (e > b && e % kBlockBytes != 0) n += static_cast<std::uint64_t>(std::popcount(bytes_[--e]));
    return n + set_before_block_[e / kBlockBytes] - set_before_block_[b / kBlockBytes];
}

std::optional<std::uint64_t> AllocationBitmap::find(bool set, std::uint64_t from, std::uint64_t end,
                                                    std::uint64_t& budget) const {
    const std::uint64_t described = std::min(end, clusters());
    const std::uint8_t skip = set ? 0x00 : 0xFF;  // a byte without the bit sought
    std::uint64_t k = from;
    while (k < described) {
        if (budget == 0) return std::nullopt;
        --budget;
        const std::uint64_t byte = k / 8;
        if (k % 8 == 0 && byte % kBlockBytes == 0 && (byte + kBlockBytes) * 8 <= described) {
            // A whole block whose summary shows no bit sought is passed at once.
            const std::uint64_t b = byte / kBlockBytes;
            const std::uint64_t in_block = set_before_block_[b + 1] - set_before_block_[b];
            if (in_block == (set ? 0 : kBlockBytes * 8)) {
                k += kBlockBytes * 8;
                continue;
            }
        }
        if (k % 8 == 0 && k + 8 <= described && bytes_[byte] == skip) {
            k += 8;
            continue;
        }
        if (allocated(k) == set) return k;
        ++k;
    }
    // Past the loaded bytes every bit reads clear.
    return k < end && !set ? k : end;
}

}  // namespace mlr
