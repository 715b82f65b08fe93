#include "core/fs/ntfs.hpp"

#include <algorithm>
#include <array>

#include "core/fs/ntfs_mft_walk.hpp"
#include "core/fs/ntfs_paths.hpp"
#include "core/fs/ntfs_record.hpp"
#include "core/fs/ntfs_volume.hpp"
#include "core/fs/shared_clusters.hpp"
#include "core/fs/volume_warning.hpp"

namespace mlr {

namespace {

constexpr std::uint64_t kMaxRecords = 8'000'000;

// A record kept for the finds: only named records can become one. It is kept
// decoded, which is far smaller than the raw record, unless its run list
// decodes to more bytes than the record holds: then the raw record is kept and
// decoded again when needed, so memory never grows past the records' own size.
class KeptRecord {
public:
    KeptRecord(MftRecord rec, std::span<const std::uint8_t> raw, std::uint8_t flags) : flags_(flags) {
        if (rec.runs && rec.runs->size() * sizeof(DataRun) > raw.size()) raw_.assign(raw.begin(), raw.end());
        else rec_ = std::move(rec);
    }
    std::uint8_t flags() const { return flags_; }
    MftRecord record() const { return raw_.empty() ? rec_ : ntfs_parse_record(raw_); }

private:
    std::uint8_t flags_ = 0;
    MftRecord rec_;
    std::vector<std::uint8_t> raw_;
};

bool starts_with(const std::string& name, std::string_view prefix) {
    return name.size() >= 2 && name.starts_with(prefix);
}

struct ScanState {
    ReadAt& source;
    const NtfsGeometry& g;
    const AllocationBitmap* bitmap;
    DirTable dirs;
    RecycleDirs bins;
    RecycleIndex index;
    std::vector<KeptRecord> deleted;
    std::vector<KeptRecord> live_recycled;
};

// The data and size of a find; false when the record holds neither form.
bool fill_data(const MftRecord& rec, const NtfsGeometry& g, DeletedFile& f) {
    if (rec.resident) {
        f.size = rec.resident->size();
        f.data = Resident{*rec.resident};
        return true;
    }
    if (!rec.runs) return false;
    f.size = rec.data_size;
    f.data = Runs{ntfs_runs_to_extents(*rec.runs, g), rec.data_size};
    return true;
}

void index_recycle_files(ScanState& s, const std::vector<KeptRecord>& list) {
    for (const KeptRecord& k : list) {
        const MftRecord rec = k.record();
        if (!rec.name || !starts_with(*rec.name, "$I") || !s.bins.contains(rec.parent)) continue;
        auto data = ntfs_read_small_data(s.source, rec, s.g);
        if (!data) continue;
        if (auto info = parse_recycle_info(*data)) s.index[{rec.parent, rec.name->substr(2)}] = std::move(*info);
    }
}

// The log sequence number orders the changes of a journaled volume; a
// deleted record's is that of its deletion, and two deleted files that held
// the same clusters were deleted in the order they were written. Volumes
// written without the journal (ntfs-3g) leave it 0: nothing tells there.
WrittenOrder written_order(const MftRecord& rec) { return rec.lsn != 0 ? WrittenOrder(rec.lsn) : std::nullopt; }

void add_deleted_finds(const ScanState& s, std::vector<DeletedFile>& files, std::vector<WrittenOrder>& written) {
    for (const KeptRecord& k : s.deleted) {
        const MftRecord rec = k.record();
        if (!rec.name || (k.flags() & kRecordDirectory)) continue;
        const std::string& m = *rec.name;
        const bool in_bin = s.bins.contains(rec.parent);
        if (in_bin ? starts_with(m, "$I") || ntfs_bin_desktop_ini(s.dirs, rec.parent, m) : m.starts_with("$")) continue;
        DeletedFile f;
        std::optional<std::string> override_time;
        if (in_bin) {
            // By its own "$R" name, or by the folder item it lay in.
            RecycledOrigin origin = ntfs_recycled_origin(s.dirs, s.bins, s.index, rec.parent, m);
            f.name = std::move(origin.name);
            f.dir = std::move(origin.dir);
            override_time = std::move(origin.deleted_at);
        } else {
            f.name = m;
            f.dir = ntfs_build_path(s.dirs, rec.parent);
        }
        f.origin = in_bin ? Origin::Emptied : Origin::Deleted;
        if (!fill_data(rec, s.g, f)) continue;
        f.health = rec.resident || !rec.runs ? Health::Good : ntfs_runs_health(*rec.runs, s.bitmap, s.g);
        f.modified = override_time ? override_time : rec.modified;
        files.push_back(std::move(f));
        written.push_back(written_order(rec));
    }
}

void add_recycled_finds(const ScanState& s, std::vector<DeletedFile>& files, std::vector<WrittenOrder>& written) {
    for (const KeptRecord& k : s.live_recycled) {
        const MftRecord rec = k.record();
        if (!rec.name || starts_with(*rec.name, "$I") || ntfs_bin_desktop_ini(s.dirs, rec.parent, *rec.name)) continue;
        DeletedFile f;
        if (!fill_data(rec, s.g, f)) continue;
        RecycledOrigin origin = ntfs_recycled_origin(s.dirs, s.bins, s.index, rec.parent, *rec.name);
        f.name = std::move(origin.name);
        f.dir = std::move(origin.dir);
        f.modified = origin.deleted_at ? origin.deleted_at : rec.modified;
        f.health = Health::Good;
        f.origin = Origin::Recycle;
        files.push_back(std::move(f));
        written.push_back(std::nullopt);  // still in use: not judged against the deleted ones
    }
}

}  // namespace

Result<VolumeScan> ntfs_scan(ReadAt& source, std::uint64_t offset, std::uint64_t length) {
    std::array<std::uint8_t, 512> sector{};
    if (auto r = source.read_at(offset, sector); !r) return r.error();
    auto boot = ntfs_parse_boot(sector, offset);
    if (!boot) return boot.error();
    const NtfsGeometry& g = boot->geometry;
    const std::uint64_t stride = boot->bytes_per_sector;

    const auto mft_at = ntfs_cluster_offset(g, boot->mft_lcn);
    if (!mft_at) return Error::make(ErrorKind::InvalidData, error_text::ntfs_boot);
    std::vector<std::uint8_t> record0(g.record_size, 0);
    if (auto r = source.read_at(*mft_at, record0); !r) return r.error();
    if (auto fixed = ntfs_apply_fixups(record0, stride); !fixed) return ntfs_mft_error(fixed.error());
    MftRecord mft = ntfs_parse_record(record0);
    if (!mft.runs) return Error::make(ErrorKind::InvalidData, error_text::mft_no_runs);
    const std::vector<MftExtent> extents = ntfs_mft_extents(*mft.runs, g);
    const std::uint64_t mft_length = ntfs_mft_length(extents);
    const std::uint64_t record_count = std::min(mft_length / g.record_size, kMaxRecords);

    VolumeScan out;
    out.offset = offset;
    out.size = length;
    out.fs = FsKind::NTFS;
    const std::optional<AllocationBitmap> bitmap = ntfs_load_bitmap(source, g, extents, stride);
    if (!bitmap) add_warning(out, {VolumeWarningKind::ClusterBitmapUnreadable, offset, length, {}});

    ScanState s{source, g, bitmap ? &*bitmap : nullptr, {}, {}, {}, {}, {}};
    const bool walk = !extents.empty() && mft_length >= g.record_size;
    if (walk) {
        Status first = ntfs_walk_records(source, g, extents, record_count, stride,
                                         [&](std::uint64_t n, std::uint8_t flags, std::span<const std::uint8_t> bytes) {
                                             if (!(flags & kRecordDirectory) && (flags & kRecordInUse)) return;
                                             MftRecord rec = ntfs_parse_record(bytes);
                                             if (!rec.name) return;  // nothing nameless is ever listed or named
                                             if (flags & kRecordDirectory) s.dirs[n] = DirNode{rec.parent, *rec.name};
                                             if (!(flags & kRecordInUse)) s.deleted.emplace_back(std::move(rec), bytes, flags);
                                         });
        if (!first) return first.error();
    }
    s.bins = ntfs_recycle_bin_records(s.dirs);
    if (walk && !s.bins.empty()) {
        Status second = ntfs_walk_records(source, g, extents, record_count, stride,
                                          [&](std::uint64_t, std::uint8_t flags, std::span<const std::uint8_t> bytes) {
                                              if ((flags & (kRecordInUse | kRecordDirectory)) != kRecordInUse) return;
                                              MftRecord rec = ntfs_parse_record(bytes);
                                              if (rec.name && s.bins.contains(rec.parent))
                                                  s.live_recycled.emplace_back(std::move(rec), bytes, flags);
                                          });
        if (!second) return second.error();
    }
    index_recycle_files(s, s.live_recycled);
    index_recycle_files(s, s.deleted);
    std::vector<WrittenOrder> written;
    add_deleted_finds(s, out.files, written);
    add_recycled_finds(s, out.files, written);
    judge_shared_clusters(out.files, written, s.g.cluster_size);
    return out;
}

}  // namespace mlr
