#include "core/fs/ntfs_mft_walk.hpp"

#include <algorithm>

#include "core/checked.hpp"

namespace mlr {

namespace {

constexpr std::uint64_t kBatchBytes = 1 << 20;

void check_and_visit(std::uint64_t number, std::span<std::uint8_t> record, std::uint64_t stride,
                     const RecordVisitor& visit) {
    if (!ntfs_has_file_signature(record) || !ntfs_apply_fixups(record, stride)) return;
    visit(number, record[22], record);
}

}  // namespace

Result<std::uint64_t> ntfs_walk_records(ReadAt& source, const NtfsGeometry& g, const std::vector<MftExtent>& extents,
                         std::uint64_t count, std::uint64_t stride, const RecordVisitor& visit) {
    const std::uint64_t rs = g.record_size;
    const std::uint64_t batch_records = std::max<std::uint64_t>(1, kBatchBytes / rs);
    std::vector<std::uint8_t> buf(batch_records * rs);
    std::size_t ext = 0;
    std::uint64_t ext_base = 0;  // position of extents[ext] in the MFT
    std::uint64_t n = 0;
    std::uint64_t unreadable = 0;
    while (n < count) {
        const auto pos = checked_mul(n, rs);
        if (!pos) break;
        while (ext < extents.size() && *pos - ext_base >= extents[ext].length) ext_base += extents[ext++].length;
        if (ext == extents.size()) break;
        const std::uint64_t local = *pos - ext_base;
        const auto start = checked_add(extents[ext].offset, local);
        if (!start) break;
        const std::uint64_t at = *start;
        // A record that runs past its extent's end is read on from the same place, alone.
        const std::uint64_t k = std::max<std::uint64_t>(
            1, std::min({(extents[ext].length - local) / rs, batch_records, count - n}));
        const std::span<std::uint8_t> bytes(buf.data(), k * rs);
        if (at >= source.size()) {
            // Past the medium's end every record reads short: skipped, not read.
            unreadable += k;
            n += k;
            continue;
        }
        std::fill(bytes.begin(), bytes.end(), 0);
        auto got = source.read_at(at, bytes);
        if (got && *got == bytes.size()) {
            for (std::uint64_t i = 0; i < k; ++i) check_and_visit(n + i, bytes.subspan(i * rs, rs), stride, visit);
        } else {
            // Something in the batch failed: each record alone tells whether it
            // is short (skipped) or unreachable (the walk's error).
            for (std::uint64_t i = 0; i < k; ++i) {
                const std::span<std::uint8_t> one = bytes.subspan(i * rs, rs);
                std::fill(one.begin(), one.end(), 0);
                const auto from = checked_add(at, i * rs);
                if (!from) break;
                auto r = source.read_at(*from, one);
                if (!r) return r.error();
                if (*r < rs) {
                    ++unreadable;
                    continue;
                }
                check_and_visit(n + i, one, stride, visit);
            }
        }
        n += k;
    }
    return unreadable;
}

}  // namespace mlr
