#pragma once
// The test of a recovery destination: never inside the analysed source, never
// on the same physical disk as an analysed block device, and created ready to
// receive files.
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <sys/types.h>

namespace mlr::app {

// Nullopt when the destination is usable (it then exists as a folder), else
// the French refusal. `source` is the analysed source as the user chose it.
std::optional<std::string> check_destination(const std::string& source, const std::string& destination);

// The whole disks that hold the block device `dev` ("sda", "nvme0n1"), seen
// through `sys_root`/dev/block: a partition gives its disk, a mapped device
// (LVM, RAID, crypt) the disks under it. Empty when the system does not say.
std::set<std::string> disks_under(dev_t dev, const std::filesystem::path& sys_root = "/sys");

}  // namespace mlr::app
