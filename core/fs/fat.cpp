#include "core/fs/fat.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/checked.hpp"
#include "core/fs/bytes.hpp"
#include "core/offset_view.hpp"
#include "core/fs/fat_geometry.hpp"
#include "core/fs/shared_clusters.hpp"
#include "core/text_decode.hpp"
#include "core/fs/time_text.hpp"
#include "core/fs/volume_warning.hpp"
#include "core/fs/walk_limits.hpp"

namespace mlr {

namespace {


// The first FAT as far as it could be read.
class FatTable {
public:
    FatTable(std::vector<std::uint8_t> bytes, FsKind type) : bytes_(std::move(bytes)), type_(type) {}

    // The entry of cluster c, or nothing when it lies beyond the loaded bytes.
    std::optional<std::uint32_t> entry(std::uint64_t c) const { return fat_entry(bytes_, type_, c); }

    bool end_of_chain(std::uint32_t v) const {
        switch (type_) {
            case FsKind::FAT12: return v >= 0xFF8;
            case FsKind::FAT16: return v >= 0xFFF8;
            default: return v >= 0x0FFFFFF8;
        }
    }

    // The first cluster at or after c whose entry is in use or beyond the
    // loaded FAT.
    std::uint64_t free_run_end(std::uint64_t c) { return run_end(free_runs_, c, false); }
    // The first cluster at or after c whose entry is free or beyond the loaded FAT.
    std::uint64_t used_run_end(std::uint64_t c) { return run_end(used_runs_, c, true); }

private:
    // Runs once measured are remembered, so that many deleted entries pointing
    // into one large area cost one pass over it in all.
    std::uint64_t run_end(std::map<std::uint64_t, std::uint64_t>& runs, std::uint64_t c, bool in_use) {
        auto next = runs.upper_bound(c);
        if (next != runs.begin()) {
            auto prev = std::prev(next);
            if (prev->second > c) return prev->second;
        }
        std::uint64_t x = c;
        for (;;) {
            if (next != runs.end() && x == next->first) {
                x = next->second;
                runs.erase(next);
                break;
            }
            const auto v = entry(x);
            if (!v || (*v != 0) != in_use) break;
            ++x;
        }
        if (x > c) runs.emplace(c, x);
        return x;
    }

    std::vector<std::uint8_t> bytes_;
    FsKind type_;
    std::map<std::uint64_t, std::uint64_t> free_runs_;  // run start → first cluster after it
    std::map<std::uint64_t, std::uint64_t> used_runs_;
};

// The 13 UTF-16 units of one long-name entry.
using LongPart = std::array<std::uint16_t, 13>;

struct FatWalker {
    ReadAt& source;
    const OffsetView& volume;
    FatGeometry geo;
    FatTable fat;
    std::uint64_t data_bytes;  // the volume's data area: no file is larger
    std::vector<DeletedFile> files;
    std::unordered_set<std::uint32_t> visited;
    std::set<std::string> unreadable_dirs;  // folders a part of which read short

    // Absolute offset of cluster c on the medium; nothing when it passes 2^64.
    std::optional<std::uint64_t> cluster_offset(std::uint64_t c) const {
        const auto rel = checked_mul(c - 2, geo.cluster_size);
        const auto in_volume = rel ? checked_add(*rel, geo.data_offset) : std::nullopt;
        return in_volume ? volume.absolute(*in_volume) : std::nullopt;
    }

    Health health(std::uint64_t first, std::uint64_t size) {
        const std::uint64_t n = size / geo.cluster_size + (size % geo.cluster_size != 0);
        const std::uint64_t end = first + n;  // first < 2^32 and n < 2^32: no overflow
        const std::uint64_t invalid_from = std::uint64_t{geo.cluster_count} + 2;
        const std::uint64_t used_from = fat.free_run_end(first);
        if (std::min(invalid_from, used_from) >= end) return Health::Good;
        if (invalid_from <= used_from) return Health::Unknown;
        // Entries past the loaded FAT are not known to be in use.
        if (end <= invalid_from && used_from == first && fat.used_run_end(first) >= end) return Health::FullyOverwritten;
        return Health::Overwritten;
    }

    // `pending` holds the long-name entries not yet closed by their short entry;
    // the caller keeps it across the clusters of one folder, since a long name
    // may begin at the end of one cluster and end in the next.
    Status parse_dir(std::uint64_t offset, std::uint64_t length, const std::string& path, int depth, bool in_deleted,
                     std::vector<LongPart>& pending);
    Status walk_chain(std::uint32_t first, const std::string& path, int depth);
    Status walk_deleted_dir(std::uint32_t first, const std::string& path, int depth);
};

std::string join_path(const std::string& parent, const std::string& name) {
    return parent.empty() ? name : parent + "/" + name;
}

std::string long_name(const std::vector<LongPart>& pending) {
    std::vector<std::uint16_t> units;
    units.reserve(pending.size() * 13);
    for (auto it = pending.rbegin(); it != pending.rend(); ++it) {
        for (std::uint16_t u : *it) {
            if (u == 0x0000 || u == 0xFFFF) break;
            units.push_back(u);
        }
    }
    return std::string(trim_white(utf16_to_utf8(units)));
}

std::string short_name(const std::uint8_t* e) {
    std::string base(trim_white_end(latin1_to_utf8({e, 8})));
    const std::string ext(trim_white_end(latin1_to_utf8({e + 8, 3})));
    if (e[0] == 0xE5 && !base.empty()) {
        // A deleted entry's first byte is lost; its replacement is one character (0xE5 is two bytes in UTF-8).
        const std::size_t first_len = (static_cast<unsigned char>(base[0]) & 0x80) ? 2 : 1;
        base.replace(0, first_len, "_");
    }
    std::string name = ext.empty() ? base : base + "." + ext;
    return std::string(trim_white(name));
}

LongPart long_part(const std::uint8_t* e) {
    LongPart p{};
    for (int i = 0; i < 5; ++i) p[i] = le16(e + 1 + 2 * i);
    for (int i = 0; i < 6; ++i) p[5 + i] = le16(e + 14 + 2 * i);
    for (int i = 0; i < 2; ++i) p[11 + i] = le16(e + 28 + 2 * i);
    return p;
}

Status FatWalker::parse_dir(std::uint64_t offset, std::uint64_t length, const std::string& path, int depth,
                         bool in_deleted, std::vector<LongPart>& pending) {
    if (depth > kMaxFolderDepth || files.size() >= kMaxFilesPerVolume) return {};
    // Never more than the medium holds from there: a damaged boot sector may
    // declare clusters of 512 KiB and more, and a buffer of that size made for
    // each cluster of a long chain past the medium's end would stall the scan.
    std::vector<std::uint8_t> buf(std::min(length, bytes_held_from(source, offset)), 0);
    auto got = read_fully(source, offset, buf);
    if (!got) return got.error();
    if (*got < buf.size()) unreadable_dirs.insert(path);
    const std::uint64_t entries = *got / 32;
    if (entries == 0) pending.clear();
    for (std::uint64_t i = 0; i < entries; ++i) {
        const std::uint8_t* e = &buf[i * 32];
        if (e[0] == 0x00) {
            pending.clear();
            break;
        }
        const std::uint8_t attr = e[11];
        if ((attr & 0x3F) == 0x0F) {
            // A real name has at most 20 parts: keep only the latest 20 of a damaged run.
            if (pending.size() == 20) pending.erase(pending.begin());
            pending.push_back(long_part(e));
            continue;
        }
        std::string name = pending.empty() ? std::string() : long_name(pending);
        if (name.empty()) name = short_name(e);
        pending.clear();
        if ((attr & 0x08) || name.empty() || name == "." || name == "..") continue;

        std::uint32_t first = le16(e + 26);
        if (geo.type == FsKind::FAT32) {
            const std::uint32_t high = le16(e + 20);
            const std::uint64_t full = (std::uint64_t{high} << 16) | first;
            if (high == 0 || full <= std::uint64_t{geo.cluster_count} + 1) first = static_cast<std::uint32_t>(full);
        }
        const bool is_dir = attr & 0x10;
        const bool deleted = in_deleted || e[0] == 0xE5;
        if (deleted) {
            if (is_dir) {
                if (geo.valid_cluster(first)) {
                    if (auto st = walk_deleted_dir(first, join_path(path, name), depth + 1); !st) return st;
                }
                continue;
            }
            const std::uint32_t size = le32(e + 28);
            // A size larger than the volume is not a file's (the entry lies in
            // data that only looks like a folder), and restoring it would copy
            // the medium far past the volume.
            if (size == 0 || !geo.valid_cluster(first) || size > data_bytes) continue;
            const auto at = cluster_offset(first);
            if (!at) continue;
            DeletedFile f;
            f.name = std::move(name);
            f.dir = path;
            f.modified = format_fat_time(le16(e + 24), le16(e + 22));
            f.data = Contiguous{*at, size};
            f.size = size;
            f.health = health(first, size);
            f.origin = Origin::Deleted;
            files.push_back(std::move(f));
        } else if (is_dir && geo.valid_cluster(first)) {
            if (auto st = walk_chain(first, join_path(path, name), depth + 1); !st) return st;
        }
    }
    return {};
}

Status FatWalker::walk_chain(std::uint32_t first, const std::string& path, int depth) {
    std::uint32_t c = first;
    std::vector<LongPart> pending;
    for (std::uint32_t i = 0; i < kMaxChainClusters; ++i) {
        if (!geo.valid_cluster(c) || visited.contains(c)) return {};
        visited.insert(c);
        const auto at = cluster_offset(c);
        if (!at) return {};
        if (auto st = parse_dir(*at, geo.cluster_size, path, depth, false, pending); !st) return st;
        const auto next = fat.entry(c);
        if (!next || *next == 0 || fat.end_of_chain(*next)) return {};
        c = *next;
    }
    return {};
}

}  // namespace

// A character that a short name may hold: upper-case letters, digits, the
// punctuation the format allows and the bytes of an OEM code page. Lower case,
// control characters and the separators are never written by a driver.
bool short_name_char(std::uint8_t b) {
    if (b >= 0x80) return true;
    if ((b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z')) return true;
    static constexpr std::string_view kPunct = "!#$%&'()-@^_`{}~";
    return kPunct.find(static_cast<char>(b)) != std::string_view::npos;
}

// `n` name bytes: characters, then only the spaces that pad them.
bool padded_name(const std::uint8_t* p, int n) {
    int i = 0;
    while (i < n && p[i] != ' ') {
        if (!short_name_char(p[i])) return false;
        ++i;
    }
    while (i < n && p[i] == ' ') ++i;
    return i == n;
}

bool plausible_fat_entry(const std::uint8_t* e) {
    const std::uint8_t attr = e[11];
    if (e[0] == 0 || attr >= 0x40) return false;
    if (attr == 0x0F) {
        // A long-name part: its sequence number (1 to 20, the last flagged
        // 0x40, or the deleted mark), a zero type and a zero cluster word.
        const std::uint8_t seq = e[0];
        const bool seq_ok = seq == 0xE5 || ((seq & 0xA0) == 0 && (seq & 0x1F) >= 1 && (seq & 0x1F) <= 20);
        return seq_ok && e[12] == 0 && e[26] == 0 && e[27] == 0;
    }
    static constexpr std::uint8_t kDot[11] = {'.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    static constexpr std::uint8_t kDotDot[11] = {'.', '.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    const bool dots = std::equal(kDot, kDot + 11, e) || std::equal(kDotDot, kDotDot + 11, e);
    if (!dots) {
        const std::uint8_t first = e[0] == 0x05 || e[0] == 0xE5 ? 'A' : e[0];  // both stand for a lost or 0xE5 byte
        if (first == ' ' || !short_name_char(first) || !padded_name(e + 1, 7) || !padded_name(e + 8, 3)) return false;
    }
    // Byte 12 holds only the two lower-case flags; byte 13 tenths of 2 s.
    if ((e[12] & ~0x18) != 0 || e[13] > 199) return false;
    const std::uint16_t date = le16(e + 24), time = le16(e + 22);
    const unsigned month = (date >> 5) & 0xF, day = date & 0x1F;
    if (date != 0 && (month < 1 || month > 12 || day < 1)) return false;
    return (time >> 11) <= 23 && ((time >> 5) & 0x3F) <= 59 && (time & 0x1F) <= 29;
}

bool looks_like_fat_folder(std::span<const std::uint8_t> head) {
    if (head.size() < 32 || !plausible_fat_entry(head.data())) return false;
    if (head.size() < 64) return true;
    // The slot after a folder's last entry is all zeros.
    const auto second = head.subspan(32, 32);
    return plausible_fat_entry(second.data()) ||
           std::all_of(second.begin(), second.end(), [](std::uint8_t b) { return b == 0; });
}

namespace {

Status FatWalker::walk_deleted_dir(std::uint32_t first, const std::string& path, int depth) {
    std::uint64_t c = first;
    std::vector<LongPart> pending;
    for (std::uint32_t i = 0; i < kMaxProbedClusters; ++i) {
        if (c > std::uint64_t{geo.cluster_count} + 1 || visited.contains(static_cast<std::uint32_t>(c))) return {};
        const auto entry = fat.entry(c);
        if (!entry || *entry != 0) return {};  // in use again: no longer this folder's
        const auto at = cluster_offset(c);
        if (!at) return {};
        std::array<std::uint8_t, 64> probe{};
        auto got = read_fully(source, *at, std::span(probe).first(std::min<std::uint64_t>(geo.cluster_size, 64)));
        if (!got) return got.error();
        if (*got < 32) {
            if (*at < source.size()) unreadable_dirs.insert(path);
            return {};
        }
        if (!looks_like_fat_folder(std::span(probe).first(*got))) return {};
        visited.insert(static_cast<std::uint32_t>(c));
        if (auto st = parse_dir(*at, geo.cluster_size, path, depth, true, pending); !st) return st;
        ++c;
        if (c > UINT32_MAX) return {};
    }
    return {};
}

}  // namespace

Result<VolumeScan> fat_scan(ReadAt& source, std::uint64_t offset, std::uint64_t length) {
    OffsetView volume(source, offset);
    std::array<std::uint8_t, 512> boot{};
    auto got = read_fully(volume, 0, boot);
    if (!got) return got.error();
    const auto geo = fat_geometry(boot);
    if (!geo) return Error::make(ErrorKind::InvalidData, error_text::fat_boot);

    VolumeScan scan;
    scan.offset = offset;
    scan.size = length;
    scan.fs = geo->type;
    const std::size_t label_at = geo->type == FsKind::FAT32 ? 71 : 43;
    scan.label = std::string(trim_white(utf8_lossy(std::span(boot).subspan(label_at, 11))));

    // Never more than the medium can give: a damaged FAT size must not reserve 256 MiB for nothing.
    std::vector<std::uint8_t> fat_bytes(std::min({geo->fat_size, kMaxFatBytes, bytes_held_from(volume, geo->fat_offset)}), 0);
    auto fat_got = read_fully(volume, geo->fat_offset, fat_bytes);
    if (!fat_got) return fat_got.error();
    fat_bytes.resize(*fat_got);

    // The clusters the boot sector declares, but never more than the range the
    // volume was found in: a damaged boot sector may declare far more.
    const std::uint64_t declared = std::uint64_t{geo->cluster_count} * geo->cluster_size;
    const std::uint64_t in_range = length > geo->data_offset ? length - geo->data_offset : 0;
    FatWalker w{source, volume, *geo, FatTable(std::move(fat_bytes), geo->type), std::min(declared, in_range), {}, {}, {}};
    Status walked;
    if (geo->type == FsKind::FAT32) {
        walked = w.walk_chain(geo->root_cluster, "", 0);
    } else {
        std::vector<LongPart> pending;
        if (const auto root_at = volume.absolute(geo->root_dir_offset))
            walked = w.parse_dir(*root_at, geo->root_dir_bytes, "", 0, false, pending);
    }
    if (!walked) return walked.error();
    judge_shared_clusters(w.files, geo->cluster_size);
    scan.files = std::move(w.files);
    if (!w.unreadable_dirs.empty())
        add_warning(scan, {VolumeWarningKind::FoldersUnreadable, offset, length, {}, {}, w.unreadable_dirs.size()});
    return scan;
}

}  // namespace mlr
