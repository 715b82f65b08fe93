#pragma once
// Internal to the engine (the application includes the headers listed in core/README.md).
// A volume's cluster allocation bitmap, as NTFS ($Bitmap) and exFAT keep it:
// bit k (least significant bit first) is set while the volume's k-th cluster
// is in use. The readers load its bytes from the medium, each within its own
// limit; this type answers whether a deleted file's clusters were given to
// something else since.
#include <cstdint>
#include <optional>
#include <vector>

namespace mlr {

class AllocationBitmap {
public:
    // The bytes that describe `clusters` clusters, what a reader needs to load.
    static std::uint64_t bytes_for(std::uint64_t clusters) { return clusters / 8 + (clusters % 8 != 0); }

    // The bytes as loaded; they describe 8 clusters each, from cluster 0.
    explicit AllocationBitmap(std::vector<std::uint8_t> bytes);

    // How many clusters, from the first, the loaded bytes describe.
    std::uint64_t clusters() const { return std::uint64_t{bytes_.size()} * 8; }
    // Cluster k is in use; false past clusters().
    bool allocated(std::uint64_t k) const;
    // Some cluster of [first, end) is in use; those past clusters() count as
    // free (each reader decides what a range the bitmap does not cover means).
    bool any_allocated(std::uint64_t first, std::uint64_t end) const { return count_allocated(first, end) != 0; }
    // How many clusters of [first, end) are in use; those past clusters() count as free.
    std::uint64_t count_allocated(std::uint64_t first, std::uint64_t end) const;
    // Every cluster of [first, end) is in use, none of them past clusters(),
    // and there is at least one.
    bool all_allocated(std::uint64_t first, std::uint64_t end) const {
        return first < end && end <= clusters() && count_allocated(first, end) == end - first;
    }
    // The first cluster of [from, end) whose bit reads `set` (false past
    // clusters()), or `end` when none does. Each byte looked at and each
    // summary block passed costs one unit of `budget`; nothing once it is
    // spent.
    std::optional<std::uint64_t> find(bool set, std::uint64_t from, std::uint64_t end, std::uint64_t& budget) const;

private:
    static constexpr std::uint64_t kBlockBytes = 512;  // bytes per summary block
    std::vector<std::uint8_t> bytes_;
    // Set bits before each block, so that a run of any length costs at most
    // two partial blocks.
    std::vector<std::uint64_t> set_before_block_;
};

}  // namespace mlr
