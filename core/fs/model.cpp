/*
 * Names file-system kinds, counts the bytes any data location holds, and clips a found file's data
 * to its volume. keep_inside_volume relies on split_at_volume to cut a contiguous piece, or each
 * run extent, into the part inside [start, end) and lost parts before and after it. A Contiguous
 * location becomes Runs once anything falls outside. A Good or Incomplete health drops to Unknown
 * when the file cannot fit, lies partly outside, or reaches past the readable end.
 */
#include "core/fs/model.hpp"

#include <algorithm>

#include "core/checked.hpp"

namespace mlr {

std::string_view fs_kind_name(FsKind kind) {
    switch (kind) {
        case FsKind::FAT12: return "FAT12";
        case FsKind::FAT16: return "FAT16";
        case FsKind::FAT32: return "FAT32";
        case FsKind::NTFS: return "NTFS";
        case FsKind::exFAT: return "exFAT";
        case FsKind::Unknown: break;
    }
    // Reached for Unknown and for any value outside the enumeration.
    return "inconnu";
}

namespace {
// Merges the lambdas into one visitor, so that std::visit picks the overload for each alternative.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;
}  // namespace

std::uint64_t location_byte_count(const DataLocation& data) {
    return std::visit(Overloaded{[](const Contiguous& c) { return c.len; },
                                 [](const Runs& r) { return r.total; },
                                 [](const Resident& r) { return static_cast<std::uint64_t>(r.bytes.size()); }},
                      data);
}

namespace {

// Splits the piece at `offset` into what lies inside [start, end) and lost
// pieces around it; gives whether any part lay outside.
bool split_at_volume(std::uint64_t offset, std::uint64_t len, std::uint64_t start, std::uint64_t end,
                     std::vector<Extent>& out) {
    // Written as `len <= end - offset` so that offset + len cannot overflow.
    if (offset >= start && offset <= end && len <= end - offset) {
        out.push_back({offset, len});
        return false;
    }
    // With start=1000, end=5000, offset=800 and len=600: a lost piece of 200, then 400 bytes from
    // 1000.
    if (offset < start) {
        const std::uint64_t n = std::min(len, start - offset);
        out.push_back({std::nullopt, n, true});
        offset += n;
        len -= n;
    }
    if (len > 0 && offset < end) {
        const std::uint64_t n = std::min(len, end - offset);
        out.push_back({offset, n});
        offset += n;
        len -= n;
    }
    // With offset=4900 and len=300: 100 bytes at 4900, then a lost piece of 200.
    if (len > 0) out.push_back({std::nullopt, len, true});
    return true;
}

}  // namespace

void keep_inside_volume(DeletedFile& file, std::uint64_t start, std::uint64_t end, std::uint64_t readable_end) {
    // Zero room when start lies beyond end, instead of wrapping around.
    const std::uint64_t room = end - std::min(start, end);
    bool doubtful = file.size > room || location_byte_count(file.data) > room;
    const auto past_readable = [&](std::uint64_t offset, std::uint64_t len) {
        // Saturating, so that a piece near 2^64 cannot wrap below readable_end.
        return len > 0 && saturating_add(offset, len) > readable_end;
    };
    if (auto* c = std::get_if<Contiguous>(&file.data)) {
        std::vector<Extent> pieces;
        if (split_at_volume(c->offset, c->len, start, end, pieces)) {
            // The total stays the original length, and the lost pieces keep their place in it.
            file.data = Runs{std::move(pieces), c->len};
            doubtful = true;
        } else {
            doubtful = doubtful || past_readable(c->offset, c->len);
        }
    } else if (auto* r = std::get_if<Runs>(&file.data)) {
        std::vector<Extent> pieces;
        pieces.reserve(r->extents.size());
        bool outside = false;
        for (const Extent& e : r->extents) {
            // Sparse and already-lost extents pass through unchanged, but a lost one still counts
            // as outside.
            if (!e.offset) {
                pieces.push_back(e);
                outside = outside || e.lost;
                continue;
            }
            outside = split_at_volume(*e.offset, e.len, start, end, pieces) || outside;
            doubtful = doubtful || past_readable(*e.offset, e.len);
        }
        // The extents are replaced only when something was split or already lost; otherwise they
        // stay as they were.
        if (outside) {
            r->extents = std::move(pieces);
            doubtful = true;
        }
    }
    // A size that cannot be true says more than pieces missing from it.
    if (doubtful && (file.health == Health::Good || file.health == Health::Incomplete)) file.health = Health::Unknown;
}

}  // namespace mlr
