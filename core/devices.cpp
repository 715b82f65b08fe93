#include "core/devices.hpp"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <map>
#include <system_error>

#include "core/checked.hpp"
#include "core/text_decode.hpp"

namespace mlr {
namespace {

// Reads at most `cap` bytes of a small system file; empty when it cannot be read.
std::string read_small_file(const std::filesystem::path& p, std::size_t cap) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return {};
    std::string out(cap, '\0');
    in.read(out.data(), static_cast<std::streamsize>(cap));
    out.resize(static_cast<std::size_t>(in.gcount()));
    return out;
}

// A descriptor text: up to the first zero byte, made valid UTF-8, trimmed.
std::string descriptor_text(std::span<const std::uint8_t> bytes) {
    const auto zero = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
    return std::string(trim_white(utf8_lossy(bytes.first(static_cast<std::size_t>(zero - bytes.begin())))));
}

std::string device_text(const std::filesystem::path& p) {
    const std::string raw = read_small_file(p, kDescriptorBytes);
    return descriptor_text(std::span(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()));
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// mountinfo writes space, tab, line feed and backslash as "\ooo" octal escapes.
std::string unescape_mount_field(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto octal = [](char c) { return c >= '0' && c <= '7'; };
        if (s[i] == '\\' && i + 3 < s.size() && octal(s[i + 1]) && octal(s[i + 2]) && octal(s[i + 3])) {
            const int v = (s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0');
            if (v <= 0xFF) {
                out += static_cast<char>(v);
                i += 3;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

std::vector<std::string_view> split_spaces(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        const std::size_t b = i;
        while (i < line.size() && line[i] != ' ') ++i;
        if (i > b) fields.push_back(line.substr(b, i - b));
    }
    return fields;
}

std::string model_of(const BlockEntry& d, std::string_view fallback) {
    std::string model = d.vendor;
    if (!model.empty() && !d.product.empty()) model += ' ';
    model += d.product;
    model = std::string(trim_white(model));
    return model.empty() ? std::string(fallback) : model;
}

std::string trimmed_file(const std::filesystem::path& p) {
    return std::string(trim_white(read_small_file(p, 64)));
}

std::uint64_t number_in(const std::filesystem::path& p) {
    const std::string t = trimmed_file(p);
    std::uint64_t v = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    return ec == std::errc() && end == t.data() + t.size() ? v : 0;
}

bool bus_number(std::string_view text) {
    return text.size() > 2 && text.substr(0, 2) == "0x" &&
           text.find_first_not_of("0123456789abcdefABCDEF", 2) == std::string_view::npos;
}

// The device node of a kernel name: "cciss!c0d0" lives at /dev/cciss/c0d0.
std::string node_of(std::string name) {
    std::replace(name.begin(), name.end(), '!', '/');
    return "/dev/" + name;
}

// The "major:minor" of a block device node, from its inode alone.
std::optional<std::string> block_number(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return std::nullopt;
    return std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
}

}  // namespace

std::string descriptor_string(std::span<const std::uint8_t> buf, std::uint32_t offset) {
    const std::size_t end = std::min(buf.size(), kDescriptorBytes);
    if (offset == 0 || offset >= end) return {};
    return descriptor_text(buf.subspan(offset, end - offset));
}

std::vector<BlockEntry> read_block_devices(const std::filesystem::path& sys_root) {
    std::vector<BlockEntry> out;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(sys_root / "class" / "block", ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (starts_with(name, "ram") || starts_with(name, "zram")) continue;
        std::error_code ec2;
        // A partition's folder lies inside its disk's, which holds the queue and the texts.
        const std::filesystem::path self = std::filesystem::canonical(it->path(), ec2);
        if (ec2) continue;
        BlockEntry e;
        e.name = name;
        e.partition = std::filesystem::exists(self / "partition", ec2);
        if (trimmed_file(self / "hidden") == "1") continue;  // a path of a multipath disk, not a disk of its own
        const std::filesystem::path disk = e.partition ? self.parent_path() : self;
        if (e.partition) e.disk = disk.filename().string();
        // A mapped device (decrypted, LVM) is known by its name, not its number.
        const std::string mapped = trimmed_file(self / "dm" / "name");
        e.node = mapped.empty() || mapped.find('/') != std::string::npos ? node_of(name) : "/dev/mapper/" + mapped;
        e.number = trimmed_file(self / "dev");
        e.size = saturating_mul(number_in(self / "size"), 512);  // sysfs counts 512-byte units, whatever the sector
        const std::uint64_t sector = number_in(disk / "queue" / "logical_block_size");
        if (sector >= 512 && sector <= 65536) e.sector_size = static_cast<std::uint32_t>(sector);
        e.removable = trimmed_file(disk / "removable") == "1";
        e.vendor = device_text(disk / "device" / "vendor");
        // A virtual disk's "vendor" is its bus's number ("0x1af4"), not a name.
        if (bus_number(e.vendor)) e.vendor.clear();
        e.product = device_text(disk / "device" / "model");
        out.push_back(std::move(e));
    }
    return out;
}

std::vector<MountEntry> read_mounts(const std::filesystem::path& mountinfo) {
    // A mount table of a few thousand lines is far below this.
    constexpr std::size_t kMaxMountinfo = 16 << 20;
    const std::string text = read_small_file(mountinfo, kMaxMountinfo);
    std::vector<MountEntry> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) nl = text.size();
        const auto fields = split_spaces(std::string_view(text).substr(pos, nl - pos));
        pos = nl + 1;
        // id parent major:minor root mount-point options [optional…] - fstype source super-options
        const auto dash = std::find(fields.begin(), fields.end(), std::string_view("-"));
        if (fields.size() < 6 || dash == fields.end() || dash - fields.begin() < 6 || fields.end() - dash < 3)
            continue;
        std::string source = unescape_mount_field(*(dash + 2));
        if (!starts_with(source, "/dev/")) continue;
        // The mount point is shown, so it must be text; the source is opened, so it stays as it is.
        const std::string mount_point = unescape_mount_field(fields[4]);
        out.push_back({std::move(source), utf8_lossy(std::span(reinterpret_cast<const std::uint8_t*>(mount_point.data()),
                                                               mount_point.size()))});
    }
    return out;
}

std::vector<DeviceInfo> assemble_devices(std::vector<BlockEntry> blocks, std::vector<MountEntry> mounts,
                                         const DeviceNumberOf& number_of) {
    std::erase_if(blocks, [](const BlockEntry& b) { return b.size == 0; });
    std::sort(blocks.begin(), blocks.end(), [](const BlockEntry& a, const BlockEntry& b) { return a.name < b.name; });

    // Each device's first mount point in sorted order ("/" before "/home"),
    // by number: a mount may name it by another path (/dev/root, a link).
    std::stable_sort(mounts.begin(), mounts.end(),
                     [](const MountEntry& a, const MountEntry& b) { return a.mount_point < b.mount_point; });
    std::map<std::string, std::string> mounted;
    for (const MountEntry& m : mounts)
        if (const auto number = number_of(m.source)) mounted.emplace(*number, m.mount_point);
    const auto mount_of = [&](const BlockEntry& b) {
        const auto it = mounted.find(b.number);
        return it == mounted.end() ? std::string() : it->second;
    };

    std::vector<DeviceInfo> out;
    const auto add = [&](const BlockEntry& b, DeviceKind kind) {
        out.push_back({b.node, b.name, model_of(b, b.partition ? "Partition" : "Disque"), b.size, b.sector_size,
                       b.removable, !b.partition, mount_of(b), kind});
    };
    std::size_t listed = 0;
    for (const BlockEntry& d : blocks) {
        if (d.partition) continue;
        if (listed++ == kMaxDisks) break;
        const bool partitioned =
            std::any_of(blocks.begin(), blocks.end(), [&](const BlockEntry& p) { return p.partition && p.disk == d.name; });
        add(d, partitioned || mount_of(d).empty() ? DeviceKind::disk : DeviceKind::unpartitioned_disk);
    }

    std::vector<const BlockEntry*> volumes;
    for (const BlockEntry& p : blocks)
        if (p.partition && !mount_of(p).empty()) volumes.push_back(&p);
    std::stable_sort(volumes.begin(), volumes.end(),
                     [&](const BlockEntry* a, const BlockEntry* b) { return mount_of(*a) < mount_of(*b); });
    if (volumes.size() > kMaxVolumes) volumes.resize(kMaxVolumes);
    for (const BlockEntry* v : volumes) add(*v, DeviceKind::partition);

    listed = 0;
    for (const BlockEntry& p : blocks) {
        if (!p.partition || std::find(volumes.begin(), volumes.end(), &p) != volumes.end()) continue;
        if (listed++ == kMaxPartitions) break;
        add(p, DeviceKind::partition);
    }
    return out;
}

std::optional<PartitionPlace> partition_place(const std::filesystem::path& sys_root, unsigned major,
                                             unsigned minor) {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::canonical(
        sys_root / "dev" / "block" / (std::to_string(major) + ":" + std::to_string(minor)), ec);
    if (ec || !std::filesystem::exists(self / "partition", ec)) return std::nullopt;
    // sysfs counts 512-byte units, whatever the disk's sector.
    const auto start = checked_mul(number_in(self / "start"), 512);
    const auto size = checked_mul(number_in(self / "size"), 512);
    if (!start || !size || !checked_add(*start, *size)) return std::nullopt;
    return PartitionPlace{node_of(self.parent_path().filename().string()), *start, *size};
}

std::vector<DeviceInfo> list_devices() {
    return assemble_devices(read_block_devices("/sys"), read_mounts("/proc/self/mountinfo"), block_number);
}

}  // namespace mlr
