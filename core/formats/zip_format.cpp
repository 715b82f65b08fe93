// ZIP archives: the length follows the chain of records from the first local
// header to the end of central directory record; the refiner tells Office,
// OpenDocument, EPUB, Android and Java archives apart by their first entries.
#include <algorithm>
#include <array>
#include <mutex>
#include <string_view>
#include <vector>

#include "core/checked.hpp"
#include "core/formats/doc_fields.hpp"
#include "core/formats/format_functions.hpp"

namespace mlr {
namespace {

constexpr std::uint32_t kLocalHeader = 0x04034B50;
constexpr std::uint32_t kCentralHeader = 0x02014B50;
constexpr std::uint32_t kZip64End = 0x06064B50;
constexpr std::uint32_t kZip64Locator = 0x07064B50;
constexpr std::uint32_t kDataDescriptor = 0x08074B50;
constexpr std::uint32_t kEnd = 0x06054B50;
constexpr std::uint32_t kMaxRecords = 200'000;
constexpr std::uint16_t kFlagDataDescriptor = 1u << 3;

std::optional<std::uint64_t> end_record_length(ProbeCtx& c, std::uint64_t pos) {
    auto comment = c.u16le(pos + 20);
    if (!comment) return std::nullopt;
    return checked_add(pos, 22 + std::uint64_t{*comment});
}

enum class EndRecord { Ours, Foreign, Enclosing };

// Whom the end record at `pos` belongs to. It closes the archive that starts
// at offset 0 when its central directory (or, for ZIP64, that of the ZIP64 end
// record it points to) ends exactly where the record that describes it
// begins. An end record of a later archive on the medium, or of an archive
// stored inside this one, counts its offsets from another start and fails
// that test. One whose central directory lies after offset 0 but whose
// archive began before it closes an archive that holds this candidate: the
// candidate is one of its entries, and no end record of its own can follow.
EndRecord end_record_owner(ProbeCtx& c, std::uint64_t pos) {
    auto size32 = c.u32le(pos + 12), offset32 = c.u32le(pos + 16);
    if (!size32 || !offset32) return EndRecord::Foreign;
    std::uint64_t size = *size32, offset = *offset32, directory_end = pos;
    if (*size32 == 0xFFFFFFFFu || *offset32 == 0xFFFFFFFFu) {
        if (pos < 20) return EndRecord::Foreign;
        auto locator = c.u32le(pos - 20);
        auto record = fields::u64le(c, pos - 20 + 8);
        if (!locator || *locator != kZip64Locator || !record || *record >= pos) return EndRecord::Foreign;
        auto sig = c.u32le(*record);
        auto size64 = fields::u64le(c, *record + 40), offset64 = fields::u64le(c, *record + 48);
        if (!sig || *sig != kZip64End || !size64 || !offset64) return EndRecord::Foreign;
        size = *size64;
        offset = *offset64;
        directory_end = *record;
    }
    auto end = checked_add(offset, size);
    if (!end) return EndRecord::Foreign;
    if (*end == directory_end) {
        if (size == 0) return EndRecord::Ours;
        auto first = c.u32le(offset);
        return first && *first == kCentralHeader ? EndRecord::Ours : EndRecord::Foreign;
    }
    if (*end > directory_end && size > 0 && size <= directory_end) {
        auto first = c.u32le(directory_end - size);
        if (first && *first == kCentralHeader) return EndRecord::Enclosing;
    }
    return EndRecord::Foreign;
}

// The end records that the candidates of one scan meet, with what each one
// says: the entries of an archive, and the headers that belong to none, each
// look for an end record of their own among the same records, which are
// searched for and read once for all the scan's threads. Every occurrence of
// the end signature that begins in [from, scanned) is in `records`, in order
// (absolute offsets).
struct EndRecords final : ProbeMemo {
    enum class Fields : std::uint8_t { Unread, Unreadable, Plain, Zip64 };
    struct Record {
        std::uint64_t at;
        Fields fields = Fields::Unread;
        std::int8_t central = -1;          // a central header begins its directory (-1: not read yet)
        std::uint32_t size = 0, offset = 0;  // of its central directory
    };
    std::mutex mu;
    bool known = false;
    std::uint64_t from = 0, scanned = 0;
    std::vector<Record> records;
};

// A medium full of end signatures would keep them all: past this many, the
// records that the current candidate has passed go.
constexpr std::size_t kMaxEndRecords = 1 << 16;
// Up to this far the known stretch grows back to take in a candidate before
// it (the threads of a scan work on neighbouring chunks).
constexpr std::uint64_t kMaxEndRecordGap = 64ull << 20;
constexpr std::array<std::uint8_t, 4> kEndSig = {0x50, 0x4B, 0x05, 0x06};
// An end record is searched for this far in one thread; past it, the rest of
// the reach is shared out between threads.
constexpr std::uint64_t kNearEndSearch = 16ull << 20;
constexpr std::uint64_t kFarEndSearch = 128ull << 20, kMaxFarEndSearch = 2ull << 30;

struct EndSearch {
    enum Kind { Found, None, Stopped } kind;
    std::uint64_t scanned;  // every occurrence that begins before it is known
};

// The next end signatures that begin at or after `from` and end by `end`
// (absolute). After a hit the bytes that follow it are looked through at
// once: searching again from one byte past each hit would read a chunk per
// hit where hits are dense.
EndSearch find_end_records(ProbeCtx& c, std::uint64_t from, std::uint64_t end, std::vector<EndRecords::Record>& out) {
    const std::uint64_t base = c.base();
    if (from + kEndSig.size() > end) return {EndSearch::None, from};
    const auto hit = c.find(from - base, kEndSig, end - from);
    if (!hit) {
        if (c.find_stopped_short()) return {EndSearch::Stopped, from};
        return {EndSearch::None, end - (kEndSig.size() - 1)};
    }
    const std::uint64_t at = base + *hit;
    out.push_back({at});
    const std::uint64_t span = std::min<std::uint64_t>(ProbeCtx::kSearchChunk, end - at);
    auto view = c.bytes(*hit, span);
    if (!view) return {EndSearch::Found, at + 1};
    for (std::uint64_t i = 1; i + kEndSig.size() <= span; ++i)
        if (std::equal(kEndSig.begin(), kEndSig.end(), view->begin() + static_cast<std::ptrdiff_t>(i)))
            out.push_back({at + i});
    return {EndSearch::Found, at + span - (kEndSig.size() - 1)};
}

// Brings the stretch that `m` knows to begin at or before `base`, starting it
// anew at `base` when `base` lies past it; false when it cannot (too far
// before it, or the medium stopped giving bytes on the way).
bool take_in(ProbeCtx& c, EndRecords& m, std::uint64_t base, std::uint64_t end) {
    if (!m.known || base > m.scanned) {
        m.records.clear();
        m.known = true;
        m.from = m.scanned = base;
        return true;
    }
    if (base >= m.from) return true;
    if (m.from - base > kMaxEndRecordGap) return false;
    std::vector<EndRecords::Record> front;
    const std::uint64_t stop = std::min(end, m.from + kEndSig.size() - 1);
    for (std::uint64_t at = base; at < m.from;) {
        const EndSearch s = find_end_records(c, at, stop, front);
        if (s.kind == EndSearch::Stopped) return false;
        if (s.kind == EndSearch::None) break;
        at = s.scanned;
    }
    m.records.insert(m.records.begin(), front.begin(), front.end());
    m.from = base;
    return true;
}

bool central_directory_at(ProbeCtx& c, EndRecords::Record& r) {
    if (r.central < 0) {
        auto first = c.u32le(r.at - r.size - c.base());
        r.central = first && *first == kCentralHeader ? 1 : 0;
    }
    return r.central == 1;
}

// end_record_owner, with what the record says read once for every candidate.
EndRecord end_record_owner(ProbeCtx& c, EndRecords::Record& r) {
    const std::uint64_t pos = r.at - c.base();
    if (pos + 20 > c.limit()) return EndRecord::Foreign;  // its fields lie past the candidate's reach
    if (r.fields == EndRecords::Fields::Unread) {
        auto size32 = c.u32le(pos + 12), offset32 = c.u32le(pos + 16);
        if (!size32 || !offset32) {
            r.fields = EndRecords::Fields::Unreadable;
        } else {
            r.size = *size32;
            r.offset = *offset32;
            r.fields = r.size == 0xFFFFFFFFu || r.offset == 0xFFFFFFFFu ? EndRecords::Fields::Zip64
                                                                       : EndRecords::Fields::Plain;
        }
    }
    switch (r.fields) {
        case EndRecords::Fields::Plain: break;
        case EndRecords::Fields::Zip64: return end_record_owner(c, pos);  // read from the candidate's start
        default: return EndRecord::Foreign;
    }
    const std::uint64_t end = std::uint64_t{r.offset} + r.size;
    if (end == pos) return r.size == 0 || central_directory_at(c, r) ? EndRecord::Ours : EndRecord::Foreign;
    if (end > pos && r.size > 0 && r.size <= pos)
        return central_directory_at(c, r) ? EndRecord::Enclosing : EndRecord::Foreign;
    return EndRecord::Foreign;
}

// size_by_own_end_record over what `m` knows, which it adds to.
std::optional<std::uint64_t> own_end_record(ProbeCtx& c, EndRecords& m) {
    const std::uint64_t base = c.base(), end = base + c.limit();
    auto i = static_cast<std::size_t>(
        std::lower_bound(m.records.begin(), m.records.end(), base,
                         [](const EndRecords::Record& r, std::uint64_t at) { return r.at < at; }) -
        m.records.begin());
    for (;;) {
        if (i == m.records.size()) {
            if (m.records.size() > kMaxEndRecords) {
                m.records.clear();
                m.from = m.scanned;
                i = 0;
            }
            const std::uint64_t near = end - m.scanned > kNearEndSearch ? m.scanned + kNearEndSearch : end;
            const EndSearch s = find_end_records(c, m.scanned, near, m.records);
            if (s.kind == EndSearch::Stopped) {
                // Where the medium stopped giving bytes is not known: the
                // next candidate searches afresh.
                m.known = false;
                return std::nullopt;
            }
            if (s.kind == EndSearch::None) {
                m.scanned = std::max(m.scanned, s.scanned);
                // None near: a header that belongs to no archive looks to the
                // end of its reach. Several threads search it at once, in
                // growing stretches, so that a large archive's end record a
                // little further on does not cost a search to the medium's end.
                if (near == end) return std::nullopt;
                for (std::uint64_t stretch = kFarEndSearch;; stretch = std::min(stretch * 2, kMaxFarEndSearch)) {
                    const std::uint64_t len = std::min(end - m.scanned, stretch);
                    const ProbeCtx::Occurrences far = c.find_all(m.scanned - base, kEndSig, len, kMaxEndRecords);
                    for (std::uint64_t at : far.at) m.records.push_back({base + at});
                    if (far.at.empty() && far.short_read) {
                        m.known = false;
                        return std::nullopt;
                    }
                    // Every occurrence that begins before this lies whole before `to`.
                    m.scanned = std::max(m.scanned, base + far.to - (kEndSig.size() - 1));
                    if (!far.at.empty()) break;
                    if (base + far.to == end) return std::nullopt;
                }
                continue;
            }
            m.scanned = s.scanned;
            continue;
        }
        EndRecords::Record& r = m.records[i++];
        if (r.at + kEndSig.size() > end) return std::nullopt;
        switch (end_record_owner(c, r)) {
            case EndRecord::Ours: return end_record_length(c, r.at - base);
            case EndRecord::Enclosing: return std::nullopt;
            case EndRecord::Foreign: break;
        }
    }
}

// When the records cannot be followed (sizes kept in data descriptors, ZIP64
// entries, damage), the archive ends with the first end record that is its
// own; meeting the end of an archive that holds this one ends the search.
// Taking the last end record in reach instead would run over every later
// archive on the medium, and the file would not open: ZIP readers look for the
// end record from the end of the file.
std::optional<std::uint64_t> size_by_own_end_record(ProbeCtx& c) {
    const std::uint64_t base = c.base(), end = base + c.limit();
    if (EndRecords* shared = c.shared_memo<EndRecords>()) {
        std::lock_guard lock(shared->mu);
        if (take_in(c, *shared, base, end)) return own_end_record(c, *shared);
    }
    EndRecords alone;
    take_in(c, alone, base, end);
    return own_end_record(c, alone);
}

// How far the record at `pos` reaches, or absent when it is not a record that can be stepped over.
std::optional<std::uint64_t> record_length(ProbeCtx& c, std::uint64_t pos, std::uint32_t sig) {
    switch (sig) {
        case kCentralHeader: {
            auto name = c.u16le(pos + 28), extra = c.u16le(pos + 30), comment = c.u16le(pos + 32);
            if (!name || !extra || !comment) return std::nullopt;
            return 46 + std::uint64_t{*name} + *extra + *comment;
        }
        case kZip64End: {
            auto size = fields::u64le(c, pos + 4);
            if (!size) return std::nullopt;
            return checked_add(12, *size);
        }
        case kZip64Locator: return 20;
        case kDataDescriptor: return 16;
        default: return std::nullopt;
    }
}

}  // namespace

namespace {

// The records (absolute offsets, ascending) that a walk from an archive's
// entry stepped through, the last being where it stopped stepping. The walk
// from each later entry of the archive meets it at a record and goes on from
// its last, instead of stepping through the rest of the archive again: each
// entry would cost the whole archive.
struct RecordChain {
    std::vector<std::uint64_t> at;
};
// A few chains, so that the entries of an archive stored inside another, met
// between the outer one's entries, do not push the outer one's chain out.
struct RecordChains final : ProbeMemo {
    std::array<RecordChain, 4> chains;
    std::size_t next = 0;
};

// The walk of size_zip. `walked` gets the records it examined, unless it met
// the chain (`joined`).
std::optional<std::uint64_t> walk_records(ProbeCtx& c, const RecordChains* memo, std::vector<std::uint64_t>& walked,
                                          bool& joined) {
    const std::uint64_t base = c.base();
    std::uint64_t pos = 0;
    for (std::uint32_t n = 0; n < kMaxRecords; ++n) {
        if (memo != nullptr && !joined) {
            walked.push_back(base + pos);
            for (const RecordChain& chain : memo->chains) {
                const auto it = std::lower_bound(chain.at.begin(), chain.at.end(), base + pos);
                if (it == chain.at.end() || *it != base + pos || it + 1 == chain.at.end()) continue;
                // Every record up to the chain's last is stepped over as it
                // was, provided the walk may still go that far.
                const auto skipped = static_cast<std::uint64_t>(chain.at.end() - 1 - it);
                if (chain.at.back() - base >= c.limit() || n + skipped >= kMaxRecords) return std::nullopt;
                n += static_cast<std::uint32_t>(skipped);
                pos = chain.at.back() - base;
                joined = true;
                break;
            }
        }
        auto sig = c.u32le(pos);
        if (!sig) return std::nullopt;
        std::optional<std::uint64_t> step;
        if (*sig == kEnd) return end_record_length(c, pos);
        if (*sig == kLocalHeader) {
            auto flags = c.u16le(pos + 6), name = c.u16le(pos + 26), extra = c.u16le(pos + 28);
            auto packed = c.u32le(pos + 18);
            if (!flags || !packed || !name || !extra) return std::nullopt;
            if ((*flags & kFlagDataDescriptor) != 0 || *packed == 0xFFFFFFFFu) return size_by_own_end_record(c);
            step = 30 + std::uint64_t{*name} + *extra + *packed;
        } else if (*sig == kCentralHeader || *sig == kZip64End || *sig == kZip64Locator ||
                   *sig == kDataDescriptor) {
            step = record_length(c, pos, *sig);
            if (!step) return std::nullopt;
        } else {
            return size_by_own_end_record(c);
        }
        auto next = checked_add(pos, *step);
        if (!next || *next >= c.limit()) return std::nullopt;
        pos = *next;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::uint64_t> size_zip(ProbeCtx& c) {
    RecordChains* memo = c.memo<RecordChains>();
    std::vector<std::uint64_t> walked;
    bool joined = false;
    const auto size = walk_records(c, memo, walked, joined);
    if (memo != nullptr && !joined && walked.size() > 1) {
        memo->chains[memo->next].at = std::move(walked);
        memo->next = (memo->next + 1) % memo->chains.size();
    }
    return size;
}

std::optional<std::string_view> ext_zip(ProbeCtx& c) {
    struct Marker {
        std::string_view text;
        std::string_view ext;
    };
    static constexpr Marker kMarkers[] = {
        {"word/document.xml", "docx"},
        {"xl/workbook.xml", "xlsx"},
        {"ppt/presentation.xml", "pptx"},
        {"mimetypeapplication/vnd.oasis.opendocument.text", "odt"},
        {"mimetypeapplication/vnd.oasis.opendocument.spreadsheet", "ods"},
        {"mimetypeapplication/vnd.oasis.opendocument.presentation", "odp"},
        {"mimetypeapplication/epub+zip", "epub"},
        {"AndroidManifest.xml", "apk"},
        {"META-INF/MANIFEST.MF", "jar"},
    };
    for (const auto& m : kMarkers) {
        std::span<const std::uint8_t> pattern(reinterpret_cast<const std::uint8_t*>(m.text.data()), m.text.size());
        if (c.find(0, pattern, 65'536)) return m.ext;
    }
    return std::nullopt;
}

}  // namespace mlr
