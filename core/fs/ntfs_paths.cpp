/*
 * Rebuilds folder paths from a table of directory records, each keyed by record number and naming
 * its parent, and finds recycle-bin folders by name. Every walk up parent links stops at a missing
 * record, a self-parent or kMaxDepth steps, so a looping table still ends.
 * ntfs_recycle_bin_records marks the folders at or below a bin. ntfs_recycled_origin uses that set
 * and the "$I" index to give a recycled item its former name and folder, and falls back to the
 * rebuilt path when no entry matches.
 */
#include "core/fs/ntfs_paths.hpp"

#include <algorithm>

#include "core/checked.hpp"
#include "core/text_decode.hpp"
#include "core/fs/time_text.hpp"

namespace mlr {

namespace {

// Bounds each climb, so a cycle that never reaches the root or a self-parent still ends.
constexpr int kMaxDepth = 64;
constexpr std::string_view kLostFolder = "(dossier supprimé)";

std::string ascii_upper(std::string_view name) {
    std::string upper(name);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return upper;
}

bool is_bin_name(std::string_view name) {
    const std::string upper = ascii_upper(name);
    return upper == "RECYCLER" || upper == "RECYCLED" || upper == "$RECYCLE.BIN";
}

// Names arrive deepest first, the order in which a climb collects them, and come out top first:
// {"b", "a"} gives "a/b". A slash goes before every name but the first.
std::string join_reversed(const std::vector<std::string_view>& names) {
    std::string out;
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        if (!out.empty() || it != names.rbegin()) out += '/';
        out += *it;
    }
    return out;
}

}  // namespace

// Each key is climbed on its own, for at most kMaxDepth links, and is kept once any folder on the
// way, itself included, has a bin name.
RecycleDirs ntfs_recycle_bin_records(const DirTable& dirs) {
    RecycleDirs bins;
    for (const auto& [key, unused] : dirs) {
        std::uint64_t n = key;
        for (int look = 0; look < kMaxDepth; ++look) {
            auto it = dirs.find(n);
            if (it == dirs.end()) break;
            if (is_bin_name(it->second.name)) {
                bins.insert(key);
                break;
            }
            if (n == kNtfsRootRecord || it->second.parent == n) break;
            n = it->second.parent;
        }
    }
    return bins;
}

bool ntfs_bin_desktop_ini(const DirTable& dirs, std::uint64_t parent, std::string_view name) {
    if (ascii_upper(name) != "DESKTOP.INI") return false;
    const auto folder = dirs.find(parent);
    if (folder == dirs.end()) return false;
    if (is_bin_name(folder->second.name)) return true;
    // A per-user folder is named after the user's SID; a recycled folder
    // item ($R…, or D… in the oldest bins) keeps its own desktop.ini.
    const auto above = dirs.find(folder->second.parent);
    return folder->second.name.starts_with("S-") && above != dirs.end() && is_bin_name(above->second.name);
}

// The root's own name is never added, so the root gives "" and a folder directly under it gives
// just its name. For example, 40 ("b") under 30 ("a") under 5 gives "a/b".
std::string ntfs_build_path(const DirTable& dirs, std::uint64_t record) {
    std::vector<std::string_view> names;
    std::uint64_t n = record;
    while (n != kNtfsRootRecord) {
        auto it = dirs.find(n);
        if (it == dirs.end()) {
            names.push_back(kLostFolder);
            break;
        }
        names.push_back(it->second.name);
        if (it->second.parent == n || names.size() >= kMaxDepth) break;
        n = it->second.parent;
    }
    return join_reversed(names);
}

std::optional<std::vector<std::uint8_t>> ntfs_read_small_data(ReadAt& source, const MftRecord& record,
                                                              const NtfsGeometry& g) {
    if (record.resident) return *record.resident;
    if (!record.runs) return std::nullopt;
    // With data_size 1,000 and 4,096-byte clusters, the first run gives a 1,000-byte piece, and
    // the loop then ends.
    const std::uint64_t limit = std::min<std::uint64_t>(record.data_size, 65'536);
    std::vector<std::uint8_t> out;
    for (const DataRun& r : *record.runs) {
        if (out.size() >= limit) break;
        const std::uint64_t piece = std::min(limit - out.size(), saturating_mul(r.clusters, g.cluster_size));
        const std::size_t old = out.size();
        out.resize(old + piece, 0);  // a sparse run reads as zeros
        if (!r.lcn) continue;
        const auto at = ntfs_cluster_offset(g, *r.lcn);
        if (!at) return std::nullopt;
        auto got = source.read_at(*at, std::span(out).subspan(old));
        if (!got) return std::nullopt;
        if (*got < piece) {
            // Later runs would land at the wrong place: keep what precedes the hole.
            out.resize(old + *got);
            break;
        }
    }
    return out;
}

// Version 1 allows up to 260 UTF-16 units from offset 24. Version 2 reads a unit count of 1 to
// 32,768 at offset 24 and the units from 28. The units stop at a zero, at the limit or at the
// buffer's end, and a path that is empty after trimming gives nothing.
std::optional<RecycleInfo> parse_recycle_info(std::span<const std::uint8_t> b) {
    const std::size_t n = b.size();
    if (n < 24) return std::nullopt;
    auto u64 = [&](std::size_t at) {
        std::uint64_t v = 0;
        for (int i = 7; i >= 0; --i) v = (v << 8) | b[at + static_cast<std::size_t>(i)];
        return v;
    };
    const std::uint64_t version = u64(0);
    std::size_t at = 0, max_units = 0;
    if (version == 1) {
        at = 24;
        max_units = 260;
    } else if (version == 2) {
        if (n < 28) return std::nullopt;
        const std::uint32_t len = b[24] | (b[25] << 8) | (b[26] << 16) | (std::uint32_t{b[27]} << 24);
        if (len < 1 || len > 32'768) return std::nullopt;
        at = 28;
        max_units = len;
    } else {
        return std::nullopt;
    }
    std::vector<std::uint16_t> units;
    while (units.size() < max_units && at + 2 <= n) {
        const auto u = static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
        if (u == 0) break;
        units.push_back(u);
        at += 2;
    }
    std::string text(trim_white(utf16_to_utf8(units)));
    if (text.empty()) return std::nullopt;
    return RecycleInfo{std::move(text), format_filetime(u64(16))};
}

// "C:\dir\" becomes "C:/dir" and gives ("C:", "dir"), and a text with no slash gives an empty
// folder.
std::pair<std::string, std::string> split_original_path(std::string_view text) {
    std::string s(text);
    std::replace(s.begin(), s.end(), '\\', '/');
    while (!s.empty() && s.back() == '/') s.pop_back();
    const auto slash = s.rfind('/');
    if (slash == std::string::npos) return {std::string(), s};
    return {s.substr(0, slash), s.substr(slash + 1)};
}

namespace {

bool starts_with_r(std::string_view name) { return name.size() >= 2 && name.starts_with("$R"); }

}  // namespace

// Suppose "x.txt" lies in "sub", which lies in "$RAB12", and the "$IAB12" entry next to it says
// C:\Docs\proj. The item's own lookup misses, the climb collects "sub", and the result is the
// folder "C:/Docs/proj/sub" with the name "x.txt".
RecycledOrigin ntfs_recycled_origin(const DirTable& dirs, const RecycleDirs& bins, const RecycleIndex& index,
                                    std::uint64_t parent, const std::string& name) {
    if (starts_with_r(name)) {
        if (auto it = index.find({parent, name.substr(2)}); it != index.end()) {
            auto [dir, own] = split_original_path(it->second.former_path);
            return {std::move(own), std::move(dir), it->second.deleted_at};
        }
    }
    std::vector<std::string_view> collected;
    std::uint64_t n = parent;
    for (;;) {
        auto it = dirs.find(n);
        if (it == dirs.end()) break;
        const DirNode& node = it->second;
        if (starts_with_r(node.name)) {
            if (auto hit = index.find({node.parent, node.name.substr(2)}); hit != index.end()) {
                std::string dir = hit->second.former_path;
                std::replace(dir.begin(), dir.end(), '\\', '/');
                if (!collected.empty()) dir += '/' + join_reversed(collected);
                return {name, std::move(dir), hit->second.deleted_at};
            }
        }
        // The names below an ancestor are collected only while the climb stays inside bin folders.
        if (!bins.contains(n) || node.parent == n) break;
        collected.push_back(node.name);
        n = node.parent;
        if (collected.size() >= kMaxDepth) break;
    }
    return {name, ntfs_build_path(dirs, parent), std::nullopt};
}

}  // namespace mlr
