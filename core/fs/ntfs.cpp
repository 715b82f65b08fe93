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
    NtfsListCache& lists;
    DirTable dirs;
    RecycleDirs bins;
    RecycleIndex index;
    std::vector<KeptRecord> deleted;
    std::vector<KeptRecord> live_recycled;
    // Deleted records that hold runs (of data or of an attribute list) but can
    // become no find: nameless base records (ntfs-3g drops the name of a file
    // with an attribute list when deleting it) and extension records.
    std::vector<KeptRecord> nameless;
};

// The data, size and health of a find (before shared clusters are judged);
// false when the record holds no data at all. `pieces` gets the extension
// records whose runs the find took.
bool fill_data(const ScanState& s, const KeptRecord& k, const MftRecord& rec, DeletedFile& f,
               std::vector<std::uint64_t>* pieces = nullptr) {
    const bool in_use = (k.flags() & kRecordInUse) != 0;
    if (rec.resident) {
        f.size = rec.resident->size();
        f.data = Resident{*rec.resident};
        f.health = rec.encrypted ? Health::Encrypted : Health::Good;
        return true;
    }
    const GatheredData d = ntfs_gather_data(s.lists, k.number(), rec, in_use);
    // A file whose pieces all lie in records that are lost is still told of.
    if (!d.has_data && d.complete) return false;
    if (pieces) pieces->insert(pieces->end(), d.extension_records.begin(), d.extension_records.end());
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
void name_from_list(NtfsListCache& lists, std::uint64_t n, std::uint8_t flags, MftRecord& rec) {
    if (rec.name || rec.base_reference != 0) return;
    if (!rec.attribute_list && !rec.attribute_list_runs) return;
    if (auto listed = ntfs_listed_name(lists, n, rec, (flags & kRecordInUse) != 0)) {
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

// `in_finds` gets the records whose runs a find holds: the find's own and
// those of its extension records.
void add_deleted_finds(const ScanState& s, std::vector<DeletedFile>& files, std::vector<WrittenOrder>& written,
                       std::vector<std::uint64_t>& in_finds) {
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
        if (!fill_data(s, k, rec, f, &in_finds)) continue;
        f.modified = override_time ? override_time : rec.modified;
        files.push_back(std::move(f));
        written.push_back(written_order(rec));
        in_finds.push_back(k.number());
    }
}

// Every other deleted record that still holds runs wrote its clusters at
// some time, listed or not: a small file whose clusters a nameless log took
// later must not be shown good. So did every deleted record's attribute list
// kept in clusters, which no find's data holds.
std::vector<UnlistedWriter> unlisted_writers(const ScanState& s, std::vector<std::uint64_t> in_finds) {
    std::sort(in_finds.begin(), in_finds.end());
    std::vector<UnlistedWriter> out;
    const auto add = [&](const std::vector<DataRun>& runs, const MftRecord& rec) {
        std::uint64_t mapped = 0;
        for (const DataRun& r : runs) mapped = saturating_add(mapped, saturating_mul(r.clusters, s.g.cluster_size));
        out.push_back({Runs{ntfs_runs_to_extents(runs, s.g), mapped}, written_order(rec)});
    };
    for (const auto* list : {&s.deleted, &s.nameless}) {
        for (const KeptRecord& k : *list) {
            const MftRecord rec = k.record();
            if (rec.attribute_list_runs && !rec.attribute_list_runs->empty()) add(*rec.attribute_list_runs, rec);
            if (std::binary_search(in_finds.begin(), in_finds.end(), k.number())) continue;
            if (rec.runs && !rec.runs->empty()) add(*rec.runs, rec);
        }
    }
    return out;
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
    // Its attribute list, or a piece of its runs that the list names, could
    // not be read: part of the table may lie where nothing leads.
    bool unmapped = false;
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
        NtfsListCache lists(source, g, known, stride);  // records lie where the runs known so far say
        d = ntfs_gather_data(lists, 0, mft, true);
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
    out.unmapped = !d.complete;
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

    NtfsListCache lists(source, g, extents, stride);
    ScanState s{source, g, extents, stride, bitmap ? &*bitmap : nullptr, lists, {}, {}, {}, {}, {}, {}};
    const bool walk = !extents.empty() && mft_length >= g.record_size;
    std::uint64_t unreadable = layout.unreachable;
    if (walk) {
        auto first = ntfs_walk_records(source, g, extents, record_count, stride,
                                       [&](std::uint64_t n, std::uint8_t flags, std::span<const std::uint8_t> bytes) {
                                           if (!(flags & kRecordDirectory) && (flags & kRecordInUse)) return;
                                           MftRecord rec = ntfs_parse_record(bytes);
                                           // An extension record is a part of another record's file.
                                           if (rec.base_reference == 0) name_from_list(lists, n, flags, rec);
                                           if (rec.base_reference != 0 || !rec.name) {
                                               // Nothing nameless is ever listed or named, but its clusters count.
                                               if (!(flags & kRecordInUse) && ((rec.runs && !rec.runs->empty()) || rec.attribute_list_runs))
                                                   s.nameless.emplace_back(n, std::move(rec), bytes, flags);
                                               return;
                                           }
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
                                            name_from_list(lists, n, flags, rec);
                                            if (rec.name && s.bins.contains(rec.parent))
                                                s.live_recycled.emplace_back(n, std::move(rec), bytes, flags);
                                        });
        if (!second) return second.error();
    }
    // Without it, a volume would show no file as if it had none.
    if (layout.unmapped) add_warning(out, {VolumeWarningKind::MftUnmapped, offset, length, {}});
    if (unreadable > 0) {
        VolumeWarning w{VolumeWarningKind::MftRecordsUnreadable, offset, length, {}};
        w.count = unreadable;
        add_warning(out, std::move(w));
    }
    index_recycle_files(s, s.live_recycled);
    index_recycle_files(s, s.deleted);
    std::vector<WrittenOrder> written;
    std::vector<std::uint64_t> in_finds;
    add_deleted_finds(s, out.files, written, in_finds);
    add_recycled_finds(s, out.files, written);
    std::vector<Health> own;
    own.reserve(out.files.size());
    for (const DeletedFile& f : out.files) own.push_back(f.health);
    judge_shared_clusters(out.files, written, s.g.cluster_size, unlisted_writers(s, std::move(in_finds)));
    keep_own_states(out.files, own);
    return out;
}

}  // namespace mlr
