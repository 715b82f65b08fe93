#include "core/fs/exfat_volume.hpp"

#include <algorithm>
#include <unordered_set>

#include "core/checked.hpp"
#include "core/offset_view.hpp"

namespace mlr {

namespace {
// Real exFAT clusters are at most 32 MiB; a boot sector announcing more is
// damaged, and trusting it would mean buffers of up to 2^41 bytes.
constexpr unsigned kMaxClusterShift = 25;
}  // namespace

std::optional<std::uint64_t> ExfatGeometry::cluster_offset(std::uint64_t c) const {
    if (!valid(c)) return std::nullopt;
    const auto rel = checked_mul(c - 2, cluster_size);
    const auto in_volume = rel ? checked_add(*rel, heap_offset) : std::nullopt;
    return in_volume ? checked_add(*in_volume, volume_offset) : std::nullopt;
}

std::uint64_t ExfatGeometry::clusters_of(std::uint64_t length) const {
    const std::uint64_t n = length / cluster_size + (length % cluster_size != 0);
    return std::max<std::uint64_t>(1, n);
}

Result<ExfatGeometry> exfat_geometry(std::span<const std::uint8_t, 512> boot, std::uint64_t volume_offset) {
    const unsigned sector_shift = boot[108];
    const unsigned cluster_shift = boot[109];
    ExfatGeometry g;
    g.volume_offset = volume_offset;
    g.cluster_count = le32(&boot[92]);
    g.root_cluster = le32(&boot[96]);
    if (sector_shift < 9 || sector_shift > 12 || cluster_shift + sector_shift > kMaxClusterShift ||
        g.cluster_count == 0 || g.root_cluster < 2)
        return Error::make(ErrorKind::InvalidData, error_text::exfat_boot);
    g.bytes_per_sector = 1u << sector_shift;
    g.cluster_size = std::uint64_t{1} << (sector_shift + cluster_shift);
    // 32-bit sector counts times at most 4096: no overflow in 64 bits.
    g.fat_offset = std::uint64_t{le32(&boot[80])} << sector_shift;
    g.fat_length = std::uint64_t{le32(&boot[84])} << sector_shift;
    g.heap_offset = std::uint64_t{le32(&boot[88])} << sector_shift;
    return g;
}

std::optional<std::uint32_t> ExfatFat::entry(std::uint64_t c) const {
    if (c > (UINT64_MAX - 3) / 4 || 4 * c + 3 >= bytes_.size()) return std::nullopt;
    return le32(&bytes_[4 * c]);
}

std::optional<std::uint32_t> ExfatFat::next(std::uint64_t c) const {
    const auto v = entry(c);
    if (!v || *v == 0 || *v >= 0xFFFFFFF7u) return std::nullopt;
    return v;
}

std::optional<ExfatFat> exfat_read_region(ReadAt& source, const ExfatGeometry& geo) {
    if (geo.fat_length == 0) return std::nullopt;
    OffsetView volume(source, geo.volume_offset);
    if (!volume.absolute(geo.fat_offset)) return std::nullopt;
    // Entries past the last cluster are never looked up, and nothing past the
    // end of the medium can come: neither needs room.
    std::uint64_t want = std::min(geo.fat_length, kMaxFatBytes);
    want = std::min(want, (std::uint64_t{geo.cluster_count} + 2) * 4);
    want = std::min(want, bytes_held_from(volume, geo.fat_offset));
    std::vector<std::uint8_t> bytes(want);
    auto got = volume.read_at(geo.fat_offset, bytes);
    if (!got) return std::nullopt;
    bytes.resize(std::min<std::uint64_t>(*got, want));
    return ExfatFat(std::move(bytes));
}

namespace {

Health bitmap_health(const AllocationBitmap& bitmap, std::uint64_t first, std::uint64_t count) {
    if (count == 0) return Health::Good;
    if (first < 2) return Health::Unknown;
    // The clusters are consecutive numbers: those the bitmap describes come
    // first, so a set bit among them decides before any number beyond it.
    const std::uint64_t from = first - 2;
    const auto to = checked_add(from, count);
    if (to && bitmap.all_allocated(from, *to)) return Health::FullyOverwritten;
    if (bitmap.any_allocated(from, to.value_or(UINT64_MAX))) return Health::Overwritten;
    return (!to || *to > bitmap.clusters()) ? Health::Unknown : Health::Good;
}

}  // namespace

Health exfat_health(const ExfatFat* fat, const AllocationBitmap* bitmap, std::uint64_t first, std::uint64_t count,
                    bool no_fat_chain) {
    if (bitmap) return bitmap_health(*bitmap, first, count);
    if (no_fat_chain) return Health::Unknown;
    const auto v = fat ? fat->entry(first) : std::nullopt;
    return (!v || *v != 0) ? Health::Overwritten : Health::Good;
}

DataLocation exfat_location(const ExfatGeometry& geo, const ExfatFat* fat, std::uint64_t first, std::uint64_t count,
                            std::uint64_t length, ExfatChainBudget& budget) {
    Runs runs;
    runs.total = length;
    std::uint64_t c = first;
    // A chain of distinct clusters holds at most one more cluster than the
    // loaded FAT has entries (each step reads one): longer, it is a loop, and
    // going round it would only repeat clusters in the file.
    const std::uint64_t fat_bound = fat ? fat->entries() + 1 : 1;
    const std::uint64_t limit = std::min({count, kMaxChainClusters, fat_bound});
    for (std::uint64_t walked = 0; walked < limit && budget.steps > 0; ++walked) {
        --budget.steps;
        const auto at = geo.cluster_offset(c);
        if (!at) {
            if (budget.extents > 0) {
                --budget.extents;
                runs.extents.push_back({std::nullopt, geo.cluster_size});
            }
            break;
        }
        Extent* last = runs.extents.empty() ? nullptr : &runs.extents.back();
        if (last && last->offset && checked_add(*last->offset, last->len) == at) {
            last->len += geo.cluster_size;
        } else {
            if (budget.extents == 0) break;
            --budget.extents;
            runs.extents.push_back({*at, geo.cluster_size});
        }
        const auto next = fat ? fat->next(c) : std::nullopt;
        if (!next) break;
        c = *next;
    }
    return runs;
}

namespace {

// Clusters [c, c + n) appended to the runs, joined to the last extent when
// they follow it on the medium.
bool append_clusters(const ExfatGeometry& geo, Runs& runs, std::uint64_t c, std::uint64_t n, ExfatChainBudget& budget) {
    const auto at = geo.cluster_offset(c);
    if (!at) return false;
    const std::uint64_t len = n * geo.cluster_size;  // n < 2^32, clusters at most 32 MiB
    if (!runs.extents.empty()) {
        Extent& last = runs.extents.back();
        if (last.offset && checked_add(*last.offset, last.len) == at) {
            last.len += len;
            return true;
        }
    }
    if (budget.extents == 0) return false;
    --budget.extents;
    runs.extents.push_back({*at, len});
    return true;
}

}  // namespace

std::optional<TakenClusters> exfat_free_clusters(const ExfatGeometry& geo, const AllocationBitmap& bitmap,
                                                 std::uint64_t first, std::uint64_t count, std::uint64_t length,
                                                 ExfatChainBudget& budget) {
    if (!geo.valid(first) || count == 0) return std::nullopt;
    TakenClusters t{Runs{{}, length}, Health::Good};
    // Bit k stands for cluster k + 2; the volume's clusters have bits below `bits`.
    const std::uint64_t bits = geo.cluster_count;
    if (bitmap.allocated(first - 2)) t.health = Health::Overwritten;
    if (!append_clusters(geo, t.runs, first, 1, budget)) return std::nullopt;
    std::uint64_t remaining = count - 1, k = first - 1, last_taken = first - 2;
    while (remaining > 0) {
        const auto free = bitmap.find(false, k, bits, budget.steps);
        if (!free) return std::nullopt;
        if (*free >= bits) {
            // The volume ends before the file does: what its last clusters were is unknown.
            if (t.health == Health::Good) t.health = Health::Unknown;
            break;
        }
        const auto used = bitmap.find(true, *free, *free + std::min(remaining, bits - *free), budget.steps);
        if (!used) return std::nullopt;
        if (!append_clusters(geo, t.runs, *free + 2, *used - *free, budget)) return std::nullopt;
        remaining -= *used - *free;
        last_taken = *used - 1;
        k = *used;
    }
    // Free only because the bitmap stops short of them.
    if (last_taken >= bitmap.clusters() && t.health == Health::Good) t.health = Health::Unknown;
    return t;
}

namespace {

constexpr std::uint64_t kMaxBitmapBytes = 64ull << 20;
constexpr std::size_t kDirEntryBytes = 32;
constexpr std::uint8_t kBitmapEntry = 0x81;

struct BitmapEntry {
    std::uint64_t first = 0;
    std::uint64_t length = 0;
};

std::optional<BitmapEntry> find_bitmap_entry(ReadAt& source, const ExfatGeometry& geo, const ExfatFat* fat) {
    std::vector<std::uint8_t> cluster;
    std::unordered_set<std::uint64_t> searched;  // a looping root chain is searched once
    std::uint64_t c = geo.root_cluster;
    for (std::uint64_t i = 0; i < kMaxProbedClusters; ++i) {
        const auto at = geo.cluster_offset(c);
        if (!at || !searched.insert(c).second) break;
        // Never more than the medium holds from there: clusters may be 32 MiB,
        // and a buffer that size cleared for each cluster of a long chain past
        // the medium's end would stall the scan.
        cluster.assign(std::min(geo.cluster_size, bytes_held_from(source, *at)), 0);
        if (!source.read_at(*at, cluster)) break;
        for (std::size_t p = 0; p + kDirEntryBytes <= cluster.size(); p += kDirEntryBytes)
            if (cluster[p] == kBitmapEntry) return BitmapEntry{le32(&cluster[p + 20]), le64(&cluster[p + 24])};
        if (!fat) break;
        const auto next = fat->next(c);
        if (!next) break;
        c = *next;
    }
    return std::nullopt;
}

}  // namespace

// Whole clusters of the bitmap, along its chain (or consecutive without a
// FAT), until they hold what the volume's clusters need (so the last one may
// bring bits past them). A cluster that reads short ends the bitmap there:
// bytes appended after a gap would shift every later bit onto the wrong
// cluster.
std::optional<AllocationBitmap> exfat_load_bitmap(ReadAt& source, const ExfatGeometry& g, const ExfatFat* fat) {
    const auto entry = find_bitmap_entry(source, g, fat);
    if (!entry || !g.valid(entry->first)) return std::nullopt;
    const std::uint64_t s = std::min(entry->length, AllocationBitmap::bytes_for(g.cluster_count));
    if (s > kMaxBitmapBytes) return std::nullopt;
    const std::uint64_t k = entry->length / g.cluster_size + (entry->length % g.cluster_size != 0);
    std::vector<std::uint8_t> bytes;
    std::uint64_t c = entry->first;
    for (std::uint64_t read = 0; read < k && bytes.size() < s; ++read) {
        if (read > 0) {
            const auto next = fat ? fat->next(c) : std::optional<std::uint32_t>(c + 1);
            if (!next || !g.valid(*next)) break;
            c = *next;
        }
        const auto at = g.cluster_offset(c);
        if (!at) break;
        const std::size_t before = bytes.size();
        bytes.resize(before + g.cluster_size);
        auto got = source.read_at(*at, std::span(bytes).subspan(before));
        if (!got) return std::nullopt;
        bytes.resize(before + std::min<std::uint64_t>(*got, g.cluster_size));
        if (*got < g.cluster_size) break;
    }
    return AllocationBitmap(std::move(bytes));
}

}  // namespace mlr
