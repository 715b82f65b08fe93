#include "core/fs/exfat.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/checked.hpp"
#include "core/fs/exfat_volume.hpp"
#include "core/fs/shared_clusters.hpp"
#include "core/text_decode.hpp"
#include "core/fs/time_text.hpp"
#include "core/fs/volume_warning.hpp"
#include "core/fs/walk_limits.hpp"

namespace mlr {

namespace {

constexpr std::size_t kEntry = 32;

constexpr std::uint8_t kFileEntry = 0x85;
constexpr std::uint8_t kDeletedFileEntry = 0x05;
constexpr std::uint8_t kStreamEntry = 0xC0;
constexpr std::uint8_t kNameEntry = 0xC1;
constexpr std::uint8_t kInUse = 0x80;
constexpr std::uint8_t kNoFatChain = 0x02;
constexpr std::uint8_t kDirectory = 0x10;

bool is_type(std::uint8_t type, std::uint8_t in_use_type) { return (type | kInUse) == in_use_type; }

struct ExfatWalker {
    ReadAt& source;
    ExfatGeometry geo;
    std::optional<ExfatFat> fat;
    std::optional<AllocationBitmap> bitmap;
    std::vector<DeletedFile> files;
    std::unordered_set<std::uint64_t> visited;  // directory clusters parsed so far
    ExfatChainBudget budget;
    std::vector<std::uint8_t> scratch;  // one piece of a directory read, reused
    std::set<std::string> unreadable_dirs;  // folders a part of which read short

    // `next`: where the folder goes on after this cluster, when that is known;
    // `handed_on` tells whether a set was completed from there.
    Status parse_dir(std::uint64_t offset, std::uint64_t length, std::optional<std::uint64_t> next,
                     const std::string& path, int depth, bool* handed_on = nullptr);
    Status parse_set(const std::uint8_t* set, std::size_t set_len, const std::string& path, int depth);
    Status walk_chain(std::uint64_t first, const std::string& path, int depth);
    Status walk_contiguous(std::uint64_t first, std::uint64_t count, const std::string& path, int depth);
    Status walk_deleted_dir(std::uint64_t first, std::uint64_t count, const std::string& path, int depth);
    void add_deleted_file(const std::uint8_t* file, const std::uint8_t* stream, std::string name,
                          const std::string& path);
};

// The entries of a directory cluster up to its end marker (a 0x00 type) or up
// to where the reading stopped short. Large clusters (exFAT uses up to 32 MiB)
// are read in pieces that stop at the end marker, so that a small folder does
// not cost a whole cluster of reading.
Result<std::vector<std::uint8_t>> read_dir_entries(ExfatWalker& w, std::uint64_t offset, std::uint64_t length,
                                                   const std::string& path) {
    constexpr std::uint64_t kPiece = 64 * 1024;  // a multiple of the entry size
    std::vector<std::uint8_t> out;
    for (std::uint64_t done = 0; done < length;) {
        const auto at = checked_add(offset, done);
        if (!at) break;
        // Nothing past the medium's end can come: a chain of clusters lying
        // there costs no buffer at all.
        const std::uint64_t want = std::min({kPiece, length - done, bytes_held_from(w.source, *at)});
        if (want == 0) break;
        w.scratch.assign(want, 0);
        auto got = w.source.read_at(*at, w.scratch);
        if (!got) return got.error();
        if (*got < want) w.unreadable_dirs.insert(path);
        const std::size_t n = std::min<std::uint64_t>(*got, want) / kEntry * kEntry;
        std::size_t end = 0;
        while (end < n && w.scratch[end] != 0) end += kEntry;
        out.insert(out.end(), w.scratch.begin(), w.scratch.begin() + static_cast<std::ptrdiff_t>(end));
        if (end < want) break;  // end marker, or the readable bytes ended
        done += want;
    }
    return out;
}

std::string set_name(const std::uint8_t* stream, const std::uint8_t* set_end) {
    const std::size_t name_len = stream[3];
    std::vector<std::uint16_t> units;
    for (const std::uint8_t* e = stream + kEntry; e < set_end && is_type(e[0], kNameEntry); e += kEntry)
        for (std::size_t k = 0; k < 15 && units.size() < name_len; ++k) units.push_back(le16(e + 2 + 2 * k));
    return std::string(trim_white(utf16_to_utf8(units)));
}

Status ExfatWalker::parse_dir(std::uint64_t offset, std::uint64_t length, std::optional<std::uint64_t> next,
                         const std::string& path, int depth, bool* handed_on) {
    if (depth > kMaxFolderDepth || files.size() >= kMaxFilesPerVolume) return {};
    auto entries = read_dir_entries(*this, offset, length, path);
    if (!entries) return entries.error();
    const std::vector<std::uint8_t>& d = *entries;
    const std::size_t n = d.size();
    // Only a cluster read whole, with no end marker, can hand a set on to the next one.
    const bool open_end = n == length && next.has_value();
    std::size_t p = 0;
    while (p < n) {
        if (!is_type(d[p], kFileEntry) || d[p + 1] == 0) {
            p += kEntry;
            continue;
        }
        const std::size_t set_len = kEntry * (1 + std::size_t{d[p + 1]});
        if (p + set_len <= n) {
            if (Status s = parse_set(&d[p], set_len, path, depth); !s) return s;
            p += set_len;
            continue;
        }
        // A set that runs on into the next cluster of the folder: its last
        // entries are read from there (that cluster's own parse passes over
        // them, as they are not file entries). One cluster further at most:
        // past it the folder's next cluster is not known.
        if (!open_end || p + set_len - n > length) {
            p += kEntry;
            continue;
        }
        std::vector<std::uint8_t> joined(d.begin() + static_cast<std::ptrdiff_t>(p), d.end());
        const std::size_t have = joined.size();
        joined.resize(set_len, 0);
        auto got = source.read_at(*next, std::span(joined).subspan(have));
        if (!got) return got.error();
        if (*got < set_len - have) {
            p += kEntry;
            continue;
        }
        if (handed_on) *handed_on = true;
        if (Status s = parse_set(joined.data(), set_len, path, depth); !s) return s;
        break;
    }
    return {};
}

Status ExfatWalker::parse_set(const std::uint8_t* file, std::size_t set_len, const std::string& path, int depth) {
    const std::uint8_t* stream = file + kEntry;
    if (!is_type(stream[0], kStreamEntry)) return {};
    std::string name = set_name(stream, file + set_len);
    if (name.empty()) return {};
    const std::uint64_t first = le32(stream + 20);
    const std::uint64_t length = le64(stream + 24);
    const bool is_dir = file[4] & kDirectory;
    if (file[0] == kFileEntry) {
        if (is_dir && geo.valid(first)) {
            const std::string child = exfat_join_path(path, name);
            return (stream[1] & kNoFatChain) ? walk_contiguous(first, geo.clusters_of(length), child, depth + 1)
                                             : walk_chain(first, child, depth + 1);
        }
    } else if (is_dir) {
        if (geo.valid(first))
            return walk_deleted_dir(first, geo.clusters_of(length), exfat_join_path(path, name), depth + 1);
    } else {
        add_deleted_file(file, stream, std::move(name), path);
    }
    return {};
}

void ExfatWalker::add_deleted_file(const std::uint8_t* file, const std::uint8_t* stream, std::string name,
                              const std::string& path) {
    const std::uint64_t first = le32(stream + 20);
    const std::uint64_t length = le64(stream + 24);
    const auto at = geo.cluster_offset(first);
    if (length == 0 || !at) return;
    const bool no_fat_chain = stream[1] & kNoFatChain;
    const std::uint64_t clusters = geo.clusters_of(length);
    DeletedFile f;
    f.name = std::move(name);
    f.dir = path;
    f.modified = format_fat_time(le16(file + 10), le16(file + 8));
    f.size = length;
    f.origin = Origin::Deleted;
    // Drivers clear the chain of a deleted file that had one. Its clusters are
    // then the free ones from its first on, as the driver handed them out
    // (and as icat reads them); without a bitmap to tell which are free, they
    // are taken as consecutive, as for a file that never had a chain.
    const bool chain_cleared = !no_fat_chain && clusters > 1 && fat && fat->entry(first) == std::uint32_t{0};
    std::optional<TakenClusters> taken;
    if (chain_cleared && bitmap) taken = exfat_free_clusters(geo, *bitmap, first, clusters, length, budget);
    if (taken) {
        f.data = std::move(taken->runs);
        f.health = taken->health;
    } else {
        f.data = no_fat_chain || chain_cleared
                     ? DataLocation{Contiguous{*at, length}}
                     : exfat_location(geo, fat ? &*fat : nullptr, first, clusters, length, budget);
        f.health = exfat_health(fat ? &*fat : nullptr, bitmap ? &*bitmap : nullptr, first, clusters, no_fat_chain);
    }
    files.push_back(std::move(f));
}

Status ExfatWalker::walk_chain(std::uint64_t first, const std::string& path, int depth) {
    if (!fat) return {};
    std::uint64_t c = first;
    for (std::uint64_t i = 0; i < kMaxChainClusters; ++i) {
        const auto at = geo.cluster_offset(c);
        if (!at || !visited.insert(c).second) break;
        const auto next = fat->next(c);
        const auto next_at = next ? geo.cluster_offset(*next) : std::nullopt;
        if (Status s = parse_dir(*at, geo.cluster_size, next_at, path, depth); !s) return s;
        if (!next) break;
        c = *next;
    }
    return {};
}

// Folders stored without a chain. Parsing each cluster once per scan keeps a
// folder that lists itself (or an ancestor) from multiplying the work with
// every level of depth. The walk ends where the medium does: nothing can be
// read past it, and many folders declaring a million clusters each out there
// would otherwise cost billions of empty steps.
Status ExfatWalker::walk_contiguous(std::uint64_t first, std::uint64_t count, const std::string& path, int depth) {
    count = std::min(count, kMaxChainClusters);
    for (std::uint64_t i = 0; i < count; ++i) {
        const auto at = geo.cluster_offset(first + i);
        if (!at || bytes_held_from(source, *at) == 0 || !visited.insert(first + i).second) break;
        const auto next_at = i + 1 < count ? geo.cluster_offset(first + i + 1) : std::nullopt;
        if (Status s = parse_dir(*at, geo.cluster_size, next_at, path, depth); !s) return s;
    }
    return {};
}

Status ExfatWalker::walk_deleted_dir(std::uint64_t first, std::uint64_t count, const std::string& path, int depth) {
    count = std::min(count, kMaxProbedClusters);
    bool continued = false;  // the previous cluster's last set ends in this one
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t c = first + i;
        const auto at = geo.cluster_offset(c);
        if (!at || visited.contains(c)) break;
        std::array<std::uint8_t, 64> head{};
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(geo.cluster_size, head.size()));
        auto got = source.read_at(*at, std::span(head).first(want));
        if (!got) return got.error();
        if (*got < kEntry) {
            if (*at < source.size()) unreadable_dirs.insert(path);
            break;
        }
        // An empty slot, a deleted file entry or a file entry: anything else
        // means the cluster holds something other than this folder now. A
        // cluster that begins with the end of a set of the previous one
        // belongs to the folder all the same.
        if (!continued && head[0] != 0 && head[0] != kDeletedFileEntry && head[0] != kFileEntry) break;
        visited.insert(c);
        const auto next_at = i + 1 < count ? geo.cluster_offset(c + 1) : std::nullopt;
        continued = false;
        if (Status s = parse_dir(*at, geo.cluster_size, next_at, path, depth, &continued); !s) return s;
    }
    return {};
}

}  // namespace

std::string exfat_join_path(std::string_view parent, std::string_view name) {
    if (parent.empty()) return std::string(name);
    std::string out(parent);
    out += '/';
    out += name;
    return out;
}

Result<VolumeScan> exfat_scan(ReadAt& source, std::uint64_t offset, std::uint64_t length) {
    std::array<std::uint8_t, 512> boot{};
    auto got = source.read_at(offset, boot);
    if (!got) return got.error();
    auto geo = exfat_geometry(boot, offset);
    if (!geo) return geo.error();

    ExfatWalker w{source, *geo, exfat_read_region(source, *geo), std::nullopt, {}, {}, {}, {}, {}};
    w.bitmap = exfat_load_bitmap(source, w.geo, w.fat ? &*w.fat : nullptr);
    if (Status s = w.walk_chain(w.geo.root_cluster, "", 0); !s) return s.error();
    judge_shared_clusters(w.files, w.geo.cluster_size);

    VolumeScan scan;
    scan.files = std::move(w.files);
    if (!w.unreadable_dirs.empty())
        add_warning(scan, {VolumeWarningKind::FoldersUnreadable, offset, length, {}, {}, w.unreadable_dirs.size()});
    if (!w.bitmap) add_warning(scan, {VolumeWarningKind::AllocationBitmapMissing, offset, length, {}});
    scan.offset = offset;
    scan.size = length;
    scan.fs = FsKind::exFAT;
    return scan;
}

}  // namespace mlr
