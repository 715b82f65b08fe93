#include "app/destination.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/fail_text.hpp"
#include "app/trim.hpp"
#include "core/result.hpp"

namespace mlr::app {

namespace fs = std::filesystem;

namespace {

// Absolute and normalised, links resolved as far as the path exists, so a
// folder not yet created inside the source is still seen inside it.
fs::path normalised(const std::string& text) {
    std::error_code ec;
    fs::path p = fs::weakly_canonical(fs::absolute(text, ec), ec);
    if (ec) p = fs::absolute(text, ec).lexically_normal();
    return p;
}

std::vector<fs::path> components(const fs::path& p) {
    std::vector<fs::path> out;
    for (const auto& c : p)
        if (!c.empty()) out.push_back(c);
    return out;
}

bool lies_within(const fs::path& inner, const fs::path& outer) {
    const auto a = components(inner), b = components(outer);
    return b.size() <= a.size() && std::equal(b.begin(), b.end(), a.begin());
}

Text refusal_text(const std::string& source) { return say("destination_on_source", {{"source", source}}); }

Text risk_text(const std::string& source, const std::string& destination) {
    return say("destination_risk", {{"destination", destination}, {"source", source}});
}

// ---- the mount table ----

struct Mount {
    DeviceNumber number;
    fs::path mount_point;
    std::string fstype;
    std::string source;
    std::string options;  // the file system's own ("upperdir=…" for an overlay)
};

// The kernel writes space, tab, newline and backslash as "\ooo".
std::string unescaped(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto octal = [&](std::size_t k) { return k < s.size() && s[k] >= '0' && s[k] <= '7'; };
        if (s[i] == '\\' && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
            out += static_cast<char>(((s[i + 1] - '0') << 6) | ((s[i + 2] - '0') << 3) | (s[i + 3] - '0'));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    for (;;) {
        const auto at = s.find(sep);
        if (at != 0) out.push_back(s.substr(0, at));
        if (at == std::string_view::npos) return out;
        s.remove_prefix(at + 1);
    }
}

// "36 35 98:0 /root /mnt rw,noatime master:1 - ext4 /dev/sda2 rw,errors=continue"
std::vector<Mount> parse_mount_table(std::string_view text) {
    std::vector<Mount> mounts;
    for (const std::string_view line : split(text, '\n')) {
        const auto fields = split(line, ' ');
        if (fields.size() < 9) continue;
        const auto dash = std::find(fields.begin() + 6, fields.end(), "-");  // after the optional fields
        if (fields.end() - dash < 3) continue;
        Mount m;
        const std::string_view number = fields[2];
        const auto colon = number.find(':');
        if (colon == std::string_view::npos) continue;
        std::from_chars(number.data(), number.data() + colon, m.number.major);
        std::from_chars(number.data() + colon + 1, number.data() + number.size(), m.number.minor);
        m.mount_point = unescaped(fields[4]);
        m.fstype = unescaped(dash[1]);
        m.source = unescaped(dash[2]);
        if (dash + 3 != fields.end()) m.options = std::string(dash[3]);
        mounts.push_back(std::move(m));
    }
    return mounts;
}

// ---- the block devices ----

// A stretch of one disk in 512-byte sectors; a whole disk, or a partition
// whose place is unknown, runs to the end.
struct Extent {
    std::string disk;
    std::uint64_t start = 0;
    std::uint64_t length = UINT64_MAX;
};

bool overlaps(const Extent& a, const Extent& b) {
    const auto end = [](const Extent& e) { return e.length > UINT64_MAX - e.start ? UINT64_MAX : e.start + e.length; };
    return a.disk == b.disk && a.start < end(b) && b.start < end(a);
}

std::optional<std::uint64_t> read_number(const fs::path& file) {
    std::ifstream in(file);
    std::string text(32, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    const std::string_view t = trim_blank(std::string_view(text.data(), static_cast<std::size_t>(in.gcount())));
    std::uint64_t v = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (ec != std::errc() || end != t.data() + t.size() || t.empty()) return std::nullopt;
    return v;
}

constexpr int kMaxDepth = 8;  // stacked devices and mounts followed this deep at most

bool is_partition(const fs::path& node) {
    std::error_code ec;
    return fs::exists(node / "partition", ec);
}

bool has_slaves(const fs::path& node) {
    std::error_code ec;
    return !fs::is_empty(node / "slaves", ec) && !ec;
}

// One question's walk through the mount table and the kernel's device tree.
class StorageWalk {
public:
    explicit StorageWalk(StorageFacts& facts)
        : facts_(facts), sys_(facts.sys_root()), mounts_(parse_mount_table(facts.mount_table())) {}

    std::optional<fs::path> node_of(DeviceNumber n) const {
        std::error_code ec;
        const fs::path link = sys_ / "dev/block" / (std::to_string(n.major) + ":" + std::to_string(n.minor));
        fs::path node = fs::canonical(link, ec);
        if (ec) return std::nullopt;
        return node;
    }

    // The devices that hold a device's data: a mapped device (LVM, RAID, crypt)
    // is followed down its slaves, and so is a partition of one (md0p1 lies
    // wholly on md0's members); anything else is its own.
    void leaves(const fs::path& node, int depth, std::vector<fs::path>& out) const {
        std::error_code ec;
        if (depth < kMaxDepth && is_partition(node) && has_slaves(node.parent_path()))
            return leaves(node.parent_path(), depth + 1, out);
        bool mapped = false;
        if (depth < kMaxDepth) {
            for (const auto& entry : fs::directory_iterator(node / "slaves", ec)) {
                std::error_code link_ec;
                const fs::path slave = fs::canonical(entry.path(), link_ec);
                if (link_ec) continue;
                mapped = true;
                leaves(slave, depth + 1, out);
            }
        }
        if (!mapped) out.push_back(node);
    }

    Extent extent_of(const fs::path& leaf) const {
        if (!is_partition(leaf)) return {leaf.filename().string()};
        Extent e{leaf.parent_path().filename().string()};
        const auto start = read_number(leaf / "start");
        const auto size = read_number(leaf / "size");
        if (start && size) {
            e.start = *start;
            e.length = *size;
        }
        return e;
    }

    // The stretches of disk that a device's data lies on; false when part of
    // it could not be followed (a loop device's file on unknown storage).
    bool extents_of_device(const fs::path& node, int depth, std::vector<Extent>& out) const {
        std::vector<fs::path> found;
        leaves(node, depth, found);
        bool known = true;
        for (const fs::path& leaf : found) {
            out.push_back(extent_of(leaf));
            const fs::path disk = is_partition(leaf) ? leaf.parent_path() : leaf;
            // A loop device writes into a file that lies on some other storage.
            std::ifstream backing(disk / "loop/backing_file");
            std::string file;
            if (backing && std::getline(backing, file)) {
                if (file.ends_with(" (deleted)")) file.resize(file.size() - 10);
                known = extents_behind(file, depth + 1, out) && known;
            }
        }
        return known;
    }

    bool extents_behind(const fs::path& folder, int depth, std::vector<Extent>& out) const {
        if (depth > kMaxDepth) return false;
        const Mount* holder = nullptr;
        std::size_t holder_depth = 0;
        for (const Mount& m : mounts_) {
            const std::size_t n = components(m.mount_point).size();
            // The longest mount point wins; of equals, the later, mounted on top.
            if (lies_within(folder, m.mount_point) && (!holder || n >= holder_depth)) {
                holder = &m;
                holder_depth = n;
            }
        }
        return holder && extents_of_mount(*holder, depth, out);
    }

    bool extents_of_mount(const Mount& m, int depth, std::vector<Extent>& out) const {
        // Memory and other machines hold no sector of a local disk.
        static constexpr std::string_view kNoLocalDisk[] = {"tmpfs", "ramfs", "nfs", "nfs4", "cifs", "smb3"};
        if (std::find(std::begin(kNoLocalDisk), std::end(kNoLocalDisk), m.fstype) != std::end(kNoLocalDisk))
            return true;
        // An overlay writes into its upper folder, which lies on another mount.
        if (m.fstype == "overlay") {
            for (const std::string_view option : split(m.options, ','))
                if (option.starts_with("upperdir="))
                    return extents_behind(unescaped(option.substr(9)), depth + 1, out);
            return false;
        }
        std::optional<fs::path> node = node_of(m.number);
        if (!node && m.source.starts_with('/'))
            if (const auto number = facts_.block_device(m.source)) node = node_of(*number);
        if (m.fstype == "btrfs") return node && btrfs_extents(*node, depth, out);
        return node && extents_of_device(*node, depth, out);
    }

    // A btrfs file system spans every device its sysfs folder lists; the mount
    // table names one of them.
    bool btrfs_extents(const fs::path& named, int depth, std::vector<Extent>& out) const {
        std::error_code ec;
        for (const auto& fs_dir : fs::directory_iterator(sys_ / "fs/btrfs", ec)) {
            std::error_code dev_ec;
            if (!fs::exists(fs_dir.path() / "devices" / named.filename(), dev_ec)) continue;
            bool known = true;
            for (const auto& dev : fs::directory_iterator(fs_dir.path() / "devices", dev_ec)) {
                std::error_code link_ec;
                const fs::path node = fs::canonical(dev.path(), link_ec);
                known = !link_ec && extents_of_device(node, depth + 1, out) && known;
            }
            return known;
        }
        return false;
    }

private:
    StorageFacts& facts_;
    fs::path sys_;
    std::vector<Mount> mounts_;
};

}  // namespace

DiskRelation disk_relation(DeviceNumber source, const fs::path& folder, StorageFacts& facts) {
    const StorageWalk walk(facts);
    const auto source_node = walk.node_of(source);
    if (!source_node) return DiskRelation::unknown;
    std::vector<fs::path> source_leaves;
    walk.leaves(*source_node, 0, source_leaves);
    std::vector<Extent> behind;
    const bool known = walk.extents_behind(folder, 0, behind);
    for (const fs::path& leaf : source_leaves) {
        const Extent analysed = walk.extent_of(leaf);
        for (const Extent& e : behind)
            if (overlaps(analysed, e)) return DiskRelation::overlap;
    }
    return known ? DiskRelation::apart : DiskRelation::unknown;
}

std::optional<DestinationRefusal> check_destination(const std::string& source, const std::string& destination,
                                                    StorageFacts& facts, bool risk_accepted) {
    if (trim_blank(destination).empty()) return DestinationRefusal{say("destination_blank")};
    const fs::path d = normalised(destination);
    if (!source.empty() && lies_within(d, normalised(source))) return DestinationRefusal{refusal_text(source)};

    // Writing onto the sectors being recovered destroys what the user wants back.
    if (const auto number = source.empty() ? std::nullopt : facts.block_device(source)) {
        switch (disk_relation(*number, d, facts)) {
            case DiskRelation::overlap: return DestinationRefusal{refusal_text(source)};
            case DiskRelation::unknown:
                if (!risk_accepted) return DestinationRefusal{risk_text(source, destination), true};
                break;
            case DiskRelation::apart: break;
        }
    }

    std::error_code ec;
    fs::create_directories(destination, ec);
    if (!ec && !fs::is_directory(destination, ec)) ec = std::make_error_code(std::errc::not_a_directory);
    // A folder that exists already, such as the root of a read-only file
    // system, must be writable too: its sub-folders are refused when they
    // cannot be made, and it must not be accepted only to fail once started.
    if (!ec && ::faccessat(AT_FDCWD, destination.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        ec = std::error_code(errno, std::generic_category());
    if (ec)
        return DestinationRefusal{say("destination_unusable", {{"reason", fail_text(Error::from_errno(ec.value()))}})};
    return std::nullopt;
}

}  // namespace mlr::app
