#pragma once
// The media that the user can choose: the machine's whole disks, its mounted
// volumes and its other partitions, each once with its size, sector size and
// mount point as the system tells them, whether or not this user may open it.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace mlr {

// What a listed device is. A disk that is itself mounted, with no partition,
// holds its file system directly (a stick formatted whole, a virtual disk).
enum class DeviceKind { disk, partition, unpartitioned_disk };

struct DeviceInfo {
    std::string path;   // what the analyses open: "/dev/sda", "/dev/nvme0n1p2", "/dev/mapper/clair"
    std::string name;   // kernel name: "sda", "nvme0n1p2", "dm-0"
    std::string model;  // vendor and model of a disk (of a partition's disk), else "Disque" or "Partition"
    std::uint64_t size = 0;
    std::uint32_t sector_size = 0;
    bool removable = false;  // of the disk it lies on, as the system tells it
    bool is_whole_disk = false;
    std::string mount_point;  // where its file system is mounted (the first in sorted order); empty if nowhere
    DeviceKind kind = DeviceKind::disk;
};

inline constexpr std::size_t kMaxDisks = 32;
inline constexpr std::size_t kMaxVolumes = 26;
inline constexpr std::size_t kDescriptorBytes = 1024;

// The text at `offset` of a device descriptor: up to the first zero byte (or
// the end), invalid UTF-8 as U+FFFD, white space trimmed. Offset 0 or past the
// buffer gives "".
std::string descriptor_string(std::span<const std::uint8_t> buf, std::uint32_t offset);

// One block device as the system describes it, without opening it.
struct BlockEntry {
    std::string name;    // kernel name: "sda", "sda1", "nvme0n1p2", "loop0"
    std::string node;    // its path under /dev: "/dev/sda1", "/dev/mapper/<its name>" for a mapped device
    std::string disk;    // kernel name of a partition's disk; empty for a disk
    std::string number;  // "major:minor"
    std::string vendor;  // trimmed texts of its disk, possibly empty
    std::string product;
    std::uint64_t size = 0;  // bytes
    std::uint32_t sector_size = 512;
    bool removable = false;  // its disk says it can be taken out (a USB stick, a card)
    bool partition = false;
};

// One mount of a block device.
struct MountEntry {
    std::string source;       // device path
    std::string mount_point;  // unescaped
};

// The "major:minor" number of the block device at a path; none for anything else.
using DeviceNumberOf = std::function<std::optional<std::string>(const std::string& path)>;

inline constexpr std::size_t kMaxPartitions = 64;

// The disks and partitions under `sys_root`/class/block, as sysfs tells them
// (ram and zram disks left out), in no particular order. Nothing is opened, so
// a user who may not read the devices still sees them.
std::vector<BlockEntry> read_block_devices(const std::filesystem::path& sys_root);
// The mounts of sources under /dev/ listed in a mountinfo file, in its order.
std::vector<MountEntry> read_mounts(const std::filesystem::path& mountinfo);

// Orders, skips and describes, each device once whatever path its mounts
// name it by: disks in name order (at most 32), then mounted partitions in
// mount-point order (at most 26), then the other partitions in name order (at
// most 64). A device without size (an unattached loop device, a card reader
// without a card) is left out.
std::vector<DeviceInfo> assemble_devices(std::vector<BlockEntry> blocks, std::vector<MountEntry> mounts,
                                         const DeviceNumberOf& number_of);

// Where a partition lies on its disk, as sysfs tells it.
struct PartitionPlace {
    std::string disk_node;  // "/dev/sdb"
    std::uint64_t start = 0;  // bytes from the disk's first
    std::uint64_t size = 0;   // bytes
};

// The place of the block device numbered `major`:`minor` when it is a
// partition (under `sys_root`/dev/block); none for a whole disk, an unknown
// number, or a place that does not fit in 64 bits.
std::optional<PartitionPlace> partition_place(const std::filesystem::path& sys_root, unsigned major, unsigned minor);

// The machine's own list, from /sys and /proc. Never fails: what cannot be
// read is left out.
std::vector<DeviceInfo> list_devices();

}  // namespace mlr
