#pragma once
// The media that the user can choose: the machine's whole disks and its
// mounted volumes, each with the size and sector size of the opened device.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace mlr {

struct DeviceInfo {
    std::string path;   // what the analyses open: "/dev/sda", "/dev/nvme0n1p2"
    std::string name;   // kernel name of a disk ("sda"), mount point of a volume
    std::string model;  // vendor and model of a disk, "Disque" or "Volume monté"
    std::uint64_t size = 0;
    std::uint32_t sector_size = 0;
    bool removable = false;  // never set: a removable disk is listed like any other
    bool is_whole_disk = false;
};

inline constexpr std::size_t kMaxDisks = 32;
inline constexpr std::size_t kMaxVolumes = 26;
inline constexpr std::size_t kDescriptorBytes = 1024;

// The text at `offset` of a device descriptor: up to the first zero byte (or
// the end), invalid UTF-8 as U+FFFD, white space trimmed. Offset 0 or past the
// buffer gives "".
std::string descriptor_string(std::span<const std::uint8_t> buf, std::uint32_t offset);

// What the system tells about one disk, before it is opened.
struct DiskEntry {
    std::string name;     // kernel name
    std::string vendor;   // trimmed texts, possibly empty
    std::string product;
};

// One mount of a block device.
struct MountEntry {
    std::string source;       // device path
    std::string mount_point;  // unescaped
};

// Size and sector size of an opened device; absent when it cannot be opened
// or tells no size.
struct DeviceGeometry {
    std::uint64_t size = 0;
    std::uint32_t sector_size = 512;
};
using DeviceOpener = std::function<std::optional<DeviceGeometry>(const std::string& path)>;

// The whole disks under `sys_root`/block (partitions, ram and zram left out),
// in no particular order.
std::vector<DiskEntry> read_disks(const std::filesystem::path& sys_root);
// The mounts of sources under /dev/ listed in a mountinfo file, in its order.
std::vector<MountEntry> read_mounts(const std::filesystem::path& mountinfo);

// Orders, opens, skips and describes: disks in name order (at most 32 listed),
// then volumes in mount-point order, each device once (at most 26 listed).
std::vector<DeviceInfo> assemble_devices(std::vector<DiskEntry> disks, std::vector<MountEntry> mounts,
                                         const DeviceOpener& open);

// The machine's own list, from /sys and /proc. Never fails: what cannot be
// read or opened is left out.
std::vector<DeviceInfo> list_devices();

}  // namespace mlr
