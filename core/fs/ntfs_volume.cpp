/*
 * Turns an NTFS boot sector into a geometry, maps the $MFT's data runs to absolute byte ranges,
 * finds records by number in those ranges, loads the cluster bitmap and judges data runs against
 * it. The NtfsGeometry from ntfs_parse_boot feeds every other function. ntfs_load_bitmap reads
 * record 6 through ntfs_locate_record over the extents from ntfs_mft_extents, and its result is
 * what ntfs_runs_health checks runs against. Offsets come from checked or saturating helpers, so
 * an overflow yields absence or a capped value instead of a wrapped one.
 */
#include "core/fs/ntfs_volume.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "core/checked.hpp"
#include "core/fs/bytes.hpp"

namespace mlr {


namespace {

constexpr std::uint64_t kMinRecord = 256;
constexpr std::uint64_t kMaxRecord = 65'536;
constexpr std::uint64_t kBitmapRecord = 6;
constexpr std::uint64_t kMaxBitmapBytes = 536'870'912;  // 2^32 clusters
// Bitmap bytes are read at most 1 MiB per read_at call.
constexpr std::uint64_t kBitmapPiece = 1 << 20;

}  // namespace

std::optional<std::uint64_t> ntfs_cluster_offset(const NtfsGeometry& g, std::uint64_t lcn) {
    const auto bytes = checked_mul(lcn, g.cluster_size);
    // An overflow in either the multiply or the add of the volume offset gives nullopt.
    return bytes ? checked_add(*bytes, g.volume_offset) : std::nullopt;
}

Result<NtfsBoot> ntfs_parse_boot(std::span<const std::uint8_t> s, std::uint64_t volume_offset) {
    if (s.size() < 512 || std::memcmp(s.data() + 3, "NTFS    ", 8) != 0)
        return Error::make(ErrorKind::InvalidData, error_text::not_ntfs);
    const std::uint64_t bps = le16(s.data() + 11);
    // Sectors per cluster is one byte; the zero check below also keeps the division that computes
    // total_clusters defined.
    const std::uint64_t spc = s[13];
    // Only real sector sizes: a stride of 1 would put fixup words before their sector.
    if (spc == 0 || bps < 256 || bps > 4096 || !std::has_single_bit(bps))
        return Error::make(ErrorKind::InvalidData, error_text::ntfs_boot);
    NtfsBoot boot;
    boot.bytes_per_sector = bps;
    boot.mft_lcn = le64(s.data() + 48);
    NtfsGeometry& g = boot.geometry;
    g.volume_offset = volume_offset;
    g.cluster_size = bps * spc;
    g.total_clusters = le64(s.data() + 40) / spc;
    // A non-negative signed byte counts clusters per record, e.g. 2 with 4096-byte clusters gives
    // 8192. A negative one is a power of two: -10 gives 1 << 10 = 1024 bytes.
    const auto c = static_cast<std::int8_t>(s[64]);
    if (c >= 0) {
        g.record_size = static_cast<std::uint64_t>(c) * g.cluster_size;
    } else {
        const int shift = -c;
        // A shift of 64 or more would be undefined, so it becomes 0, which the range check below
        // rejects.
        g.record_size = shift < 64 ? std::uint64_t{1} << shift : 0;
    }
    if (g.record_size < kMinRecord || g.record_size > kMaxRecord)
        return Error::make(ErrorKind::InvalidData, error_text::mft_record_size);
    return boot;
}

std::vector<MftExtent> ntfs_mft_extents(const std::vector<DataRun>& runs, const NtfsGeometry& g) {
    std::vector<MftExtent> out;
    for (const DataRun& r : runs) {
        // Sparse runs add no extent, so record numbers count only allocated bytes.
        if (!r.lcn) continue;
        const auto at = ntfs_cluster_offset(g, *r.lcn);
        const auto len = checked_mul(r.clusters, g.cluster_size);
        // The first overflowing run ends the list, so later runs never shift record numbering.
        if (!at || !len) break;
        out.push_back({*at, *len});
    }
    return out;
}

std::uint64_t ntfs_mft_length(const std::vector<MftExtent>& extents) {
    std::uint64_t total = 0;
    for (const MftExtent& e : extents) total = saturating_add(total, e.length);
    return total;
}

std::optional<std::uint64_t> ntfs_locate_record(const std::vector<MftExtent>& extents, std::uint64_t number,
                                                std::uint64_t record_size) {
    const auto from_start = checked_mul(number, record_size);
    if (!from_start) return std::nullopt;
    std::uint64_t rest = *from_start;
    for (const MftExtent& e : extents) {
        // With 1024-byte records and extents of 4096 and 8192 bytes, record 5 starts 5120 bytes
        // in. That passes the first extent and lands 1024 bytes into the second.
        if (rest < e.length) return checked_add(e.offset, rest);
        rest -= e.length;
    }
    return std::nullopt;
}

std::vector<Extent> ntfs_runs_to_extents(const std::vector<DataRun>& runs, const NtfsGeometry& g) {
    std::vector<Extent> out;
    out.reserve(runs.size());
    for (const DataRun& r : runs) {
        const std::uint64_t len = saturating_mul(r.clusters, g.cluster_size);
        // A sparse run, or one starting past the volume, has no offset. It is marked lost when it
        // had an lcn or was already lost.
        if (!r.lcn || *r.lcn >= g.total_clusters) {
            out.push_back({std::nullopt, len, r.lcn.has_value() || r.lost});
            continue;
        }
        const auto at = ntfs_cluster_offset(g, *r.lcn);
        // With 100 clusters, lcn 95 and 10 clusters, inside is 5: five clusters of data, then five
        // lost.
        const std::uint64_t inside = std::min(r.clusters, g.total_clusters - *r.lcn);
        if (!at) {
            out.push_back({std::nullopt, len, true});
        } else if (inside == r.clusters) {
            out.push_back({at, len});
        } else {
            // The part past the volume's end belongs to no file of this volume.
            out.push_back({at, inside * g.cluster_size});
            out.push_back({std::nullopt, saturating_mul(r.clusters - inside, g.cluster_size), true});
        }
    }
    return out;
}

std::optional<AllocationBitmap> ntfs_load_bitmap(ReadAt& source, const NtfsGeometry& g,
                                                 const std::vector<MftExtent>& extents, std::uint64_t stride) {
    const std::uint64_t need = AllocationBitmap::bytes_for(g.total_clusters);
    // Refuses a bitmap larger than 2^32 clusters would need before reading anything.
    if (need > kMaxBitmapBytes) return std::nullopt;
    const auto at = ntfs_locate_record(extents, kBitmapRecord, g.record_size);
    if (!at) return std::nullopt;
    std::vector<std::uint8_t> record(g.record_size, 0);
    if (!source.read_at(*at, record)) return std::nullopt;
    // Fixups use the sector size as their stride, so a record read with the wrong stride fails
    // here.
    if (!ntfs_has_file_signature(record) || !ntfs_apply_fixups(record, stride)) return std::nullopt;
    MftRecord rec = ntfs_parse_record(record);
    // A resident bitmap is taken as stored, whatever its length.
    if (rec.resident) return AllocationBitmap(std::move(*rec.resident));
    if (!rec.runs) return std::nullopt;
    std::vector<std::uint8_t> bits;
    for (const DataRun& r : *rec.runs) {
        if (bits.size() >= need) break;
        // A sparse run in the bitmap leaves no bytes to read, so the whole bitmap is refused.
        if (!r.lcn) return std::nullopt;
        const auto start = ntfs_cluster_offset(g, *r.lcn);
        if (!start) return std::nullopt;
        // Only the bytes still needed are read, piece by piece.
        const std::uint64_t want = std::min(saturating_mul(r.clusters, g.cluster_size), need - bits.size());
        for (std::uint64_t done = 0; done < want;) {
            const std::uint64_t piece = std::min(kBitmapPiece, want - done);
            const std::size_t old = bits.size();
            bits.resize(old + piece);
            const auto from = checked_add(*start, done);
            if (!from) return std::nullopt;
            auto got = source.read_at(*from, std::span(bits).subspan(old));
            // A hole would shift every later bit onto the wrong cluster.
            if (!got || *got < piece) return std::nullopt;
            done += piece;
        }
    }
    return AllocationBitmap(std::move(bits));
}

Health ntfs_runs_health(const std::vector<DataRun>& runs, const AllocationBitmap* bitmap, const NtfsGeometry& g) {
    if (!bitmap) return Health::Unknown;
    bool outside = false;
    std::uint64_t clusters = 0, in_use = 0;
    for (const DataRun& r : runs) {
        if (!r.lcn) continue;
        // Saturation keeps a huge run from wrapping below its own start.
        const std::uint64_t end = saturating_add(*r.lcn, r.clusters);
        if (end > g.total_clusters) outside = true;
        const std::uint64_t to = std::min(end, g.total_clusters);
        // A run starting at or past the last cluster adds nothing to either count.
        if (to <= *r.lcn) continue;
        clusters = saturating_add(clusters, to - *r.lcn);
        in_use = saturating_add(in_use, bitmap->count_allocated(*r.lcn, to));
    }
    // Clusters outside the volume may be anything: never all known in use.
    if (in_use != 0 && in_use == clusters && !outside) return Health::FullyOverwritten;
    if (in_use != 0) return Health::Overwritten;
    // No cluster is in use again; only runs inside the volume can be called Good.
    return outside ? Health::Unknown : Health::Good;
}

}  // namespace mlr
