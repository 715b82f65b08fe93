#include "core/medium_identifiers.hpp"

#include <blkid/blkid.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/checked.hpp"
#include "core/names.hpp"

namespace mlr {

namespace {

// A hostile table may list many; no disk a person recovers from has more.
constexpr int kMaxPartitions = 256;
// Signatures found in one range; more than a few is a damaged medium.
constexpr int kMaxSignatures = 8;

struct FreeProbe {
    void operator()(blkid_probe p) const { blkid_free_probe(p); }
};
using Probe = std::unique_ptr<std::remove_pointer_t<blkid_probe>, FreeProbe>;

// A probe over [offset, offset + size) of the descriptor. It reads through
// `fd` and leaves it open.
Probe window(int fd, std::uint64_t offset, std::uint64_t size) {
    Probe p(blkid_new_probe());
    if (!p) return nullptr;
    if (blkid_probe_set_device(p.get(), fd, static_cast<blkid_loff_t>(offset), static_cast<blkid_loff_t>(size)) != 0)
        return nullptr;
    return p;
}

std::string value(blkid_probe p, const char* name) {
    const char* v = nullptr;
    if (blkid_probe_lookup_value(p, name, &v, nullptr) != 0 || v == nullptr) return {};
    return v;
}

struct Range {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};

// The table and its partitions; gives the ranges that may hold a file system.
std::vector<Range> read_table(int fd, std::uint64_t start, std::uint64_t size, MediumIdentity& id) {
    std::vector<Range> ranges;
    Probe p = window(fd, start, size);
    if (!p) return ranges;
    blkid_probe_enable_superblocks(p.get(), 0);
    blkid_probe_enable_partitions(p.get(), 1);
    blkid_partlist list = blkid_probe_get_partitions(p.get());
    if (list == nullptr) return ranges;
    if (blkid_parttable table = blkid_partlist_get_table(list)) {
        if (const char* type = blkid_parttable_get_type(table)) id.table_type = type;
        if (const char* ident = blkid_parttable_get_id(table)) id.table_id = ident;
    }
    const int n = std::min(blkid_partlist_numof_partitions(list), kMaxPartitions);
    for (int i = 0; i < n; ++i) {
        blkid_partition part = blkid_partlist_get_partition(list, i);
        if (part == nullptr) continue;
        const blkid_loff_t start = blkid_partition_get_start(part);
        const blkid_loff_t sectors = blkid_partition_get_size(part);
        if (start < 0 || sectors < 0) continue;
        // blkid counts in 512-byte sectors whatever the medium's own.
        const auto at = checked_mul(static_cast<std::uint64_t>(start), 512);
        const auto len = checked_mul(static_cast<std::uint64_t>(sectors), 512);
        if (!at || !len) continue;
        PartitionMark mark{*at, *len, {}, {}};
        if (const char* type = blkid_partition_get_type_string(part)) mark.type = type;
        else mark.type = hex_offset(static_cast<unsigned>(blkid_partition_get_type(part)));
        if (const char* uuid = blkid_partition_get_uuid(part)) mark.uuid = uuid;
        // A container of logical partitions holds no file system of its own.
        if (!blkid_partition_is_extended(part) && mark.size != 0) ranges.push_back({mark.start, mark.size});
        id.partitions.push_back(std::move(mark));
    }
    return ranges;
}

// The file systems in [offset, offset + size) of the medium, which begins at
// `start` of the descriptor.
void read_volumes(int fd, std::uint64_t start, std::uint64_t offset, std::uint64_t size, MediumIdentity& id) {
    const auto at = checked_add(start, offset);
    if (!at) return;
    Probe p = window(fd, *at, size);
    if (!p) return;
    blkid_probe_enable_partitions(p.get(), 0);
    blkid_probe_enable_superblocks(p.get(), 1);
    // A superblock caught while its file system rewrites it still names it.
    blkid_probe_set_superblocks_flags(p.get(), BLKID_SUBLKS_TYPE | BLKID_SUBLKS_UUID | BLKID_SUBLKS_BADCSUM);
    for (int k = 0; k < kMaxSignatures && blkid_do_probe(p.get()) == 0; ++k) {
        VolumeMark mark{offset, value(p.get(), "TYPE"), value(p.get(), "UUID")};
        if (!mark.type.empty()) id.volumes.push_back(std::move(mark));
    }
}

}  // namespace

void read_medium_identifiers(int fd, std::uint64_t start, std::uint64_t size, MediumIdentity& id) {
    if (size == 0) return;
    // The whole file is probed as it is (0: to its end), as the system does.
    const std::uint64_t whole = start == 0 ? 0 : size;
    const std::vector<Range> ranges = read_table(fd, start, whole, id);
    read_volumes(fd, start, 0, whole, id);
    for (const Range& r : ranges)
        if (r.offset < size) read_volumes(fd, start, r.offset, std::min(r.size, size - r.offset), id);
}

}  // namespace mlr
