#include "core/devices.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <system_error>

#include "core/source.hpp"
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

std::string model_of(const DiskEntry& d) {
    std::string model = d.vendor;
    if (!model.empty() && !d.product.empty()) model += ' ';
    model += d.product;
    model = std::string(trim_white(model));
    return model.empty() ? "Disque" : model;
}

// Only block devices are opened: a stray FIFO or terminal under /dev must
// neither block the list nor be disturbed by an open.
std::optional<DeviceGeometry> open_block_device(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return std::nullopt;
    auto src = Source::open_device(path);
    if (!src || src->size() == 0) return std::nullopt;
    return DeviceGeometry{src->size(), src->sector_size()};
}

}  // namespace

std::string descriptor_string(std::span<const std::uint8_t> buf, std::uint32_t offset) {
    const std::size_t end = std::min(buf.size(), kDescriptorBytes);
    if (offset == 0 || offset >= end) return {};
    return descriptor_text(buf.subspan(offset, end - offset));
}

std::vector<DiskEntry> read_disks(const std::filesystem::path& sys_root) {
    std::vector<DiskEntry> out;
    std::error_code ec;
    const std::filesystem::path block = sys_root / "block";
    for (std::filesystem::directory_iterator it(block, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (starts_with(name, "ram") || starts_with(name, "zram")) continue;
        std::error_code ec2;
        if (std::filesystem::exists(it->path() / "partition", ec2)) continue;
        out.push_back({name, device_text(it->path() / "device" / "vendor"),
                       device_text(it->path() / "device" / "model")});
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

std::vector<DeviceInfo> assemble_devices(std::vector<DiskEntry> disks, std::vector<MountEntry> mounts,
                                         const DeviceOpener& open) {
    std::vector<DeviceInfo> out;
    std::sort(disks.begin(), disks.end(), [](const DiskEntry& a, const DiskEntry& b) { return a.name < b.name; });
    std::size_t listed = 0;
    for (const DiskEntry& d : disks) {
        if (listed == kMaxDisks) break;
        const std::string path = "/dev/" + d.name;
        const auto geo = open(path);
        if (!geo || geo->size == 0) continue;
        out.push_back({path, d.name, model_of(d), geo->size, geo->sector_size, false, true});
        ++listed;
    }

    std::stable_sort(mounts.begin(), mounts.end(),
                     [](const MountEntry& a, const MountEntry& b) { return a.mount_point < b.mount_point; });
    std::set<std::string> seen;
    listed = 0;
    for (const MountEntry& m : mounts) {
        if (listed == kMaxVolumes) break;
        if (!seen.insert(m.source).second) continue;
        const auto geo = open(m.source);
        if (!geo || geo->size == 0) continue;
        out.push_back({m.source, m.mount_point, "Volume monté", geo->size, geo->sector_size, false, false});
        ++listed;
    }
    return out;
}

std::vector<DeviceInfo> list_devices() {
    return assemble_devices(read_disks("/sys"), read_mounts("/proc/self/mountinfo"), open_block_device);
}

}  // namespace mlr
