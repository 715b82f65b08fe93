#include "core/fs/ntfs.hpp"

#include <algorithm>
#include <array>

#include "core/checked.hpp"
#include "core/fs/ntfs_attribute_list.hpp"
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
    KeptRecord(std::uint64_t number, MftRecord rec, std::span<const std::uint8_t> raw, std::uint8_t flags)
        : number_(number), flags_(flags) {
        if (rec.runs && rec.runs->size() * sizeof(DataRun) > raw.size()) {
            raw_.assign(raw.begin(), raw.end());
            rec_.name = std::move(rec.name);
            rec_.parent = rec.parent;
        } else {
            rec_ = std::move(rec);
        }
    }
    std::uint64_t number() const { return number_; }
    std::uint8_t flags() const { return flags_; }
    MftRecord record() const {
        if (raw_.empty()) return rec_;
        MftRecord r = ntfs_parse_record(raw_);
        r.name = rec_.name;  // it may have come from an extension record
        r.parent = rec_.parent;
        return r;
    }

private:
    std::uint64_t number_ = 0;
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
    const std::vector<MftExtent>& mft;
    std::uint64_t stride;
    const AllocationBitmap* bitmap;
    DirTable dirs;
    RecycleDirs bins;
    RecycleIndex index;
    std::vector<KeptRecord> deleted;
    std::vector<KeptRecord> live_recycled;
};

// The data, size and health of a find (before shared clusters are judged);
// false when the record holds no data at all.
bool fill_data(const ScanState& s, const KeptRecord& k, const MftRecord& rec, DeletedFile& f) {
    const bool in_use = (k.flags() & kRecordInUse) != 0;
    if (rec.resident) {
        f.size = rec.resident->size();
        f.data = Resident{*rec.resident};
        f.health = rec.encrypted ? Health::Encrypted : Health::Good;
        return true;
    }
    const GatheredData d = ntfs_gather_data(s.source, s.g, s.mft, s.stride, k.number(), rec, in_use);
    // A file whose pieces all lie in records that are lost is still told of.
    if (!d.has_data && d.complete) return false;
    Runs runs{ntfs_runs_to_extents(d.runs, s.g), 0};
    std::uint64_t mapped = 0;
    for (const DataRun& r : d.runs) mapped = saturating_add(mapped, saturating_mul(r.clusters, s.g.cluster_size));
    runs.total = d.sized ? d.data_size : mapped;
    if (d.compressed) {
        runs.compression_unit = d.compression_shift < 64
                                    ? saturating_mul(s.g.cluster_size, std::uint64_t{1} << d.compression_shift)
                                    : UINT64_MAX;
    }
    f.size = runs.total;
    Health h = in_use ? Health::Good : ntfs_runs_health(d.runs, s.bitmap, s.g);
    if (runs.compression_unit > kMaxCompressionUnit && (h == Health::Good)) h = Health::Unknown;
    if (!d.complete && (h == Health::Good || h == Health::Unknown)) h = Health::Incomplete;
    if (rec.encrypted) h = Health::Encrypted;
    f.data = std::move(runs);
    f.health = h;
    return true;
}

// A record whose $FILE_NAME went to an extension record takes it from there;
// a large folder's too, or the paths below it would be lost.
void name_from_list(ReadAt& source, const NtfsGeometry& g, const std::vector<MftExtent>& mft, std::uint64_t stride,
                    std::uint64_t n, std::uint8_t flags, MftRecord& rec) {
    if (rec.name || rec.base_reference != 0) return;
    if (!rec.attribute_list && !rec.attribute_list_runs) return;
    if (auto listed = ntfs_listed_name(source, g, mft, stride, n, rec, (flags & kRecordInUse) != 0)) {
        rec.name = std::move(listed->name);
        rec.parent = listed->parent;
    }
}

// What no sharing of clusters can change: ciphertext stays ciphertext, and
// pieces that could not be found stay missing.
void keep_own_states(std::span<DeletedFile> files, std::span<const Health> own) {
    for (std::size_t i = 0; i < files.size() && i < own.size(); ++i) {
        if (own[i] == Health::Encrypted) files[i].health = Health::Encrypted;
        if (own[i] == Health::Incomplete && (files[i].health == Health::Good || files[i].health == Health::Unknown))
            files[i].health = Health::Incomplete;
    }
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
        if (!fill_data(s, k, rec, f)) continue;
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
        if (!fill_data(s, k, rec, f)) continue;
        RecycledOrigin origin = ntfs_recycled_origin(s.dirs, s.bins, s.index, rec.parent, *rec.name);
        f.name = std::move(origin.name);
        f.dir = std::move(origin.dir);
        f.modified = origin.deleted_at ? origin.deleted_at : rec.modified;
        f.origin = Origin::Recycle;
        files.push_back(std::move(f));
        written.push_back(std::nullopt);  // still in use: not judged against the deleted ones
    }
}

// Where the MFT lies. Record 0 may keep its later runs in extension records
// (a table in many fragments): they are found through the runs known so far,
// which grow as they are found.
struct MftLayout {
    std::vector<MftExtent> extents;
    std::uint64_t unreachable = 0;  // records the $MFT's size counts that no found run holds
};

MftLayout mft_layout(ReadAt& source, const NtfsGeometry& g, std::uint64_t stride, std::uint64_t record0_at,
                     const MftRecord& mft) {
    constexpr int kMaxRounds = 8;
    MftLayout out;
    // Record 0 itself is where the boot sector says, whatever else is known.
    std::vector<MftExtent> known{{record0_at, g.record_size}};
    if (mft.runs) known = ntfs_mft_extents(*mft.runs, g);
    GatheredData d;
    for (int round = 0; round < kMaxRounds; ++round) {
        d = ntfs_gather_data(source, g, known, stride, 0, mft, true);
        std::vector<DataRun> prefix;  // the runs up to the first stretch not found
        for (const DataRun& r : d.runs) {
            if (!r.lcn) break;
            prefix.push_back(r);
        }
        std::vector<MftExtent> found = ntfs_mft_extents(prefix, g);
        const bool grew = ntfs_mft_length(found) > ntfs_mft_length(known);
        if (grew) known = std::move(found);
        if (d.complete || !grew) break;
    }
    out.extents = d.complete ? ntfs_mft_extents(d.runs, g) : known;
    if (!d.complete && d.sized) {
        const std::uint64_t all = d.data_size / g.record_size;
        const std::uint64_t held = ntfs_mft_length(out.extents) / g.record_size;
        if (all > held) out.unreachable = std::min(all, kMaxRecords) - std::min(held, kMaxRecords);
    }
    return out;
}

// What a scan starts from: the boot sector and where the MFT lies.
struct NtfsStart {
    NtfsBoot boot;
    MftLayout layout;
};

Result<NtfsStart> ntfs_start(ReadAt& source, std::uint64_t offset) {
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
    const MftRecord mft = ntfs_parse_record(record0);
    if (!mft.runs && !mft.attribute_list && !mft.attribute_list_runs)
        return Error::make(ErrorKind::InvalidData, error_text::mft_no_runs);
    MftLayout layout = mft_layout(source, g, stride, *mft_at, mft);
    if (layout.extents.empty() && !mft.runs) return Error::make(ErrorKind::InvalidData, error_text::mft_no_runs);
    return NtfsStart{*boot, std::move(layout)};
}

}  // namespace

std::optional<NtfsBitmap> ntfs_read_bitmap(ReadAt& source, std::uint64_t offset) {
    auto start = ntfs_start(source, offset);
    if (!start) return std::nullopt;
    const NtfsGeometry& g = start->boot.geometry;
    auto bitmap = ntfs_load_bitmap(source, g, start->layout.extents, start->boot.bytes_per_sector);
    if (!bitmap) return std::nullopt;
    return NtfsBitmap{g, std::move(*bitmap)};
}

Result<VolumeScan> ntfs_scan(ReadAt& source, std::uint64_t offset, std::uint64_t length) {
    auto start = ntfs_start(source, offset);
    if (!start) return start.error();
    const NtfsGeometry& g = start->boot.geometry;
    const std::uint64_t stride = start->boot.bytes_per_sector;
    const MftLayout& layout = start->layout;
    const std::vector<MftExtent>& extents = layout.extents;
    const std::uint64_t mft_length = ntfs_mft_length(extents);
    const std::uint64_t record_count = std::min(mft_length / g.record_size, kMaxRecords);

    VolumeScan out;
    out.offset = offset;
    out.size = length;
    out.fs = FsKind::NTFS;
    const std::optional<AllocationBitmap> bitmap = ntfs_load_bitmap(source, g, extents, stride);
    if (!bitmap) add_warning(out, {VolumeWarningKind::ClusterBitmapUnreadable, offset, length, {}});

    ScanState s{source, g, extents, stride, bitmap ? &*bitmap : nullptr, {}, {}, {}, {}, {}};
    const bool walk = !extents.empty() && mft_length >= g.record_size;
    std::uint64_t unreadable = layout.unreachable;
    if (walk) {
        auto first = ntfs_walk_records(source, g, extents, record_count, stride,
                                       [&](std::uint64_t n, std::uint8_t flags, std::span<const std::uint8_t> bytes) {
                                           if (!(flags & kRecordDirectory) && (flags & kRecordInUse)) return;
                                           MftRecord rec = ntfs_parse_record(bytes);
                                           if (rec.base_reference != 0) return;  // a part of another record's file
                                           name_from_list(source, g, extents, stride, n, flags, rec);
                                           if (!rec.name) return;  // nothing nameless is ever listed or named
                                           if (flags & kRecordDirectory) s.dirs[n] = DirNode{rec.parent, *rec.name};
                                           if (!(flags & kRecordInUse)) s.deleted.emplace_back(n, std::move(rec), bytes, flags);
                                       });
        if (!first) return first.error();
        unreadable = saturating_add(unreadable, *first);
    }
    s.bins = ntfs_recycle_bin_records(s.dirs);
    if (walk && !s.bins.empty()) {
        auto second = ntfs_walk_records(source, g, extents, record_count, stride,
                                        [&](std::uint64_t n, std::uint8_t flags, std::span<const std::uint8_t> bytes) {
                                            if ((flags & (kRecordInUse | kRecordDirectory)) != kRecordInUse) return;
                                            MftRecord rec = ntfs_parse_record(bytes);
                                            if (rec.base_reference != 0) return;
                                            name_from_list(source, g, extents, stride, n, flags, rec);
                                            if (rec.name && s.bins.contains(rec.parent))
                                                s.live_recycled.emplace_back(n, std::move(rec), bytes, flags);
                                        });
        if (!second) return second.error();
    }
    if (unreadable > 0) {
        VolumeWarning w{VolumeWarningKind::MftRecordsUnreadable, offset, length, {}};
        w.count = unreadable;
        add_warning(out, std::move(w));
    }
    index_recycle_files(s, s.live_recycled);
    index_recycle_files(s, s.deleted);
    std::vector<WrittenOrder> written;
    add_deleted_finds(s, out.files, written);
    add_recycled_finds(s, out.files, written);
    std::vector<Health> own;
    own.reserve(out.files.size());
    for (const DeletedFile& f : out.files) own.push_back(f.health);
    judge_shared_clusters(out.files, written, s.g.cluster_size);
    keep_own_states(out.files, own);
    return out;
}

}  // namespace mlr
