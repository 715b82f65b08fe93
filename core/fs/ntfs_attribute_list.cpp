#include "core/fs/ntfs_attribute_list.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "core/checked.hpp"
#include "core/fs/bytes.hpp"

namespace mlr {

namespace {

constexpr std::size_t kEntryHeader = 26;
constexpr std::uint64_t kMaxListBytes = 256 * 1024;  // the largest list NTFS itself makes
constexpr std::size_t kMaxPieces = 4096;             // extension records taken for one file
constexpr std::size_t kMaxKeptPieces = 1 << 16;      // pieces and key words of the lists kept at once
constexpr std::uint64_t kNumberMask = 0xFFFF'FFFF'FFFFull;

std::uint16_t sequence_of(std::uint64_t reference) { return static_cast<std::uint16_t>(reference >> 48); }

// Freeing a record raises its sequence number, skipping 0.
std::uint16_t next_sequence(std::uint16_t s) { return s == 0xFFFF ? 1 : static_cast<std::uint16_t>(s + 1); }

// The list's bytes, from the record or from its clusters; nothing when they cannot all be read.
std::optional<std::vector<std::uint8_t>> list_bytes(ReadAt& source, const NtfsGeometry& g, const MftRecord& base) {
    if (base.attribute_list) return base.attribute_list;
    if (!base.attribute_list_runs || base.attribute_list_size > kMaxListBytes) return std::nullopt;
    std::vector<std::uint8_t> out;
    const std::uint64_t want = base.attribute_list_size;
    for (const DataRun& r : *base.attribute_list_runs) {
        if (out.size() >= want) break;
        if (!r.lcn) return std::nullopt;
        const auto at = ntfs_cluster_offset(g, *r.lcn);
        if (!at || *r.lcn >= g.total_clusters) return std::nullopt;
        const std::uint64_t piece = std::min(saturating_mul(r.clusters, g.cluster_size), want - out.size());
        const std::size_t old = out.size();
        out.resize(old + static_cast<std::size_t>(piece));
        auto got = source.read_at(*at, std::span(out).subspan(old));
        if (!got || *got < piece) return std::nullopt;
    }
    if (out.size() < want) return std::nullopt;
    return out;
}

// An extension record is this file's while it names the file as its base and
// nothing has taken it since: in use with the file, or freed with it (each
// freeing raised one of the sequence numbers by one).
bool belongs(const MftRecord& ext, std::uint8_t ext_flags, std::uint64_t number, const MftRecord& base,
             bool base_in_use, std::uint64_t entry_reference) {
    if ((ext.base_reference & kNumberMask) != number) return false;
    const std::uint16_t their_base = sequence_of(ext.base_reference);
    const std::uint16_t listed = sequence_of(entry_reference);
    const bool ext_in_use = (ext_flags & kRecordInUse) != 0;
    if (base_in_use)
        return ext_in_use && their_base == base.sequence && (listed == 0 || ext.sequence == listed);
    return !ext_in_use && (their_base == base.sequence || next_sequence(their_base) == base.sequence) &&
           (listed == 0 || ext.sequence == listed || ext.sequence == next_sequence(listed));
}

struct Piece {
    std::uint64_t vcn = 0;
    std::vector<DataRun> runs;
};

void take_sizes(GatheredData& out, const MftRecord& r) {
    out.sized = true;
    out.data_size = r.data_size;
    out.compressed = r.compressed;
    out.compression_shift = r.compression_shift;
}

}  // namespace

std::vector<AttributeListEntry> ntfs_parse_attribute_list(std::span<const std::uint8_t> bytes) {
    std::vector<AttributeListEntry> out;
    std::size_t pos = 0;
    while (pos + kEntryHeader <= bytes.size()) {
        const std::size_t length = le16(bytes.data() + pos + 4);
        if (length < kEntryHeader || length > bytes.size() - pos) break;
        out.push_back({le32(bytes.data() + pos), bytes[pos + 6], le64(bytes.data() + pos + 8),
                       le64(bytes.data() + pos + 16)});
        pos += length;
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> ntfs_read_record(ReadAt& source, const NtfsGeometry& g,
                                                          const std::vector<MftExtent>& mft, std::uint64_t number,
                                                          std::uint64_t stride) {
    const auto at = ntfs_locate_record(mft, number, g.record_size);
    if (!at) return std::nullopt;
    std::vector<std::uint8_t> record(g.record_size, 0);
    auto got = source.read_at(*at, record);
    if (!got || *got < record.size()) return std::nullopt;
    if (!ntfs_has_file_signature(record) || !ntfs_apply_fixups(record, stride)) return std::nullopt;
    return record;
}

std::shared_ptr<const NtfsListedPieces> NtfsListCache::read_pieces(std::span<const std::uint8_t> list,
                                                                    std::uint32_t type) {
    auto out = std::make_shared<NtfsListedPieces>();
    std::set<std::pair<std::uint64_t, std::uint64_t>> seen;  // (record, first cluster)
    for (const AttributeListEntry& e : ntfs_parse_attribute_list(list)) {
        if (e.type != type || e.name_length != 0) continue;
        const std::uint64_t ext_number = e.reference & kNumberMask;
        if (!seen.insert({ext_number, e.first_vcn}).second) continue;
        NtfsListedPieces::Piece p{e, std::nullopt, 0};
        if (const auto raw = ntfs_read_record(source_, g_, mft_, ext_number, stride_)) {
            MftRecord ext = ntfs_parse_record(*raw);
            // Only what the pieces are judged and taken by is kept.
            ext.resident.reset();
            ext.attribute_list.reset();
            ext.attribute_list_runs.reset();
            ext.modified.reset();
            p.flags = (*raw)[22];
            out->by_base[ext.base_reference & kNumberMask].push_back(static_cast<std::uint32_t>(out->pieces.size()));
            p.ext = std::move(ext);
        }
        ++out->in_record[ext_number];
        out->pieces.push_back(std::move(p));
    }
    return out;
}

std::shared_ptr<const NtfsListedPieces> NtfsListCache::pieces(const MftRecord& base, std::uint32_t type) {
    if (base.attribute_list) return read_pieces(*base.attribute_list, type);
    if (!base.attribute_list_runs) return nullptr;
    std::vector<std::uint64_t> key{type, base.attribute_list_size};
    for (const DataRun& r : *base.attribute_list_runs) {
        key.push_back(r.lcn.value_or(UINT64_MAX));
        key.push_back(r.clusters);
    }
    if (auto it = kept_.find(key); it != kept_.end()) return it->second;
    const auto bytes = list_bytes(source_, g_, base);
    // A list that cannot be read is kept too: it would fail each time again.
    auto read = bytes ? read_pieces(*bytes, type) : nullptr;
    const std::size_t count = (read ? read->pieces.size() : 0) + key.size();
    if (kept_pieces_ + count > kMaxKeptPieces) {
        kept_.clear();
        kept_pieces_ = 0;
    }
    kept_pieces_ += count;
    kept_.emplace(std::move(key), read);
    return read;
}

namespace {

// Calls `take`(entry, extension record) for each unnamed attribute of `type`
// that the list of `base` places in another record that still belongs to the
// file; false when the list, or one such record, could not be read or no
// longer belongs to it.
template <class Take>
bool visit_listed(NtfsListCache& lists, std::uint64_t number, const MftRecord& base, bool base_in_use,
                  std::uint32_t type, Take&& take) {
    if (!base.attribute_list && !base.attribute_list_runs) return true;
    const auto listed = lists.pieces(base, type);
    if (!listed) return false;
    const auto own = listed->in_record.find(number);
    const std::size_t elsewhere = listed->pieces.size() - (own != listed->in_record.end() ? own->second : 0);
    bool whole = elsewhere <= kMaxPieces;
    std::size_t met = 0;  // pieces in other records that name this one as their base
    if (const auto group = listed->by_base.find(number); group != listed->by_base.end()) {
        for (const std::uint32_t i : group->second) {
            const NtfsListedPieces::Piece& p = listed->pieces[i];
            if ((p.entry.reference & kNumberMask) == number) continue;
            if (++met > kMaxPieces) break;
            if (!belongs(*p.ext, p.flags, number, base, base_in_use, p.entry.reference) || !take(p.entry, *p.ext))
                whole = false;
        }
    }
    // The others could not be read or are another file's.
    return whole && met == elsewhere;
}

}  // namespace

std::optional<NtfsListedName> ntfs_listed_name(NtfsListCache& lists, std::uint64_t number, const MftRecord& base,
                                                bool base_in_use) {
    std::optional<NtfsListedName> out;
    visit_listed(lists, number, base, base_in_use, kAttrFileName,
                 [&](const AttributeListEntry&, const MftRecord& ext) {
                     // The first name the list gives that is not the DOS one wins, as in one record.
                     if (!ext.name) return false;
                     if (!out || (out->dos && !ext.name_is_dos)) out = NtfsListedName{*ext.name, ext.parent, ext.name_is_dos};
                     return true;
                 });
    return out;
}

GatheredData ntfs_gather_data(NtfsListCache& lists, std::uint64_t number, const MftRecord& base, bool base_in_use) {
    const NtfsGeometry& g = lists.geometry();
    GatheredData out;
    std::vector<Piece> pieces;
    if (base.runs) {
        pieces.push_back({base.data_vcn, *base.runs});
        if (base.data_vcn == 0) take_sizes(out, base);
    }
    out.complete = visit_listed(lists, number, base, base_in_use, kAttrData,
                                [&](const AttributeListEntry& e, const MftRecord& ext) {
                                    if (!ext.runs || ext.data_vcn != e.first_vcn) return false;
                                    if (ext.data_vcn == 0) take_sizes(out, ext);
                                    pieces.push_back({ext.data_vcn, *ext.runs});
                                    out.extension_records.push_back(e.reference & kNumberMask);
                                    return true;
                                });
    out.has_data = !pieces.empty();
    std::stable_sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) { return a.vcn < b.vcn; });
    std::uint64_t next = 0;
    for (Piece& p : pieces) {
        if (p.vcn < next) {  // two pieces for the same clusters: neither can be trusted over the other
            out.complete = false;
            continue;
        }
        if (p.vcn > next) {
            // A piece the list names but that could not be read: its
            // clusters exist somewhere, their bytes are missing, not zeros.
            out.runs.push_back({std::nullopt, p.vcn - next, true});
            out.complete = false;
        }
        next = p.vcn;
        for (const DataRun& r : p.runs) next = saturating_add(next, r.clusters);
        out.runs.insert(out.runs.end(), p.runs.begin(), p.runs.end());
    }
    // Pieces missing after the last one found: a list cut short names no gap.
    if (out.sized && saturating_mul(next, g.cluster_size) < out.data_size) out.complete = false;
    return out;
}

}  // namespace mlr
