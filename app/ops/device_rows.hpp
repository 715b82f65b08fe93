#pragma once
// The machine's disks and volumes as the page lists them.
#include <vector>

#include "app/json.hpp"
#include "core/devices.hpp"

namespace mlr::app::ops {

// [{"path","name","model","size","sector_size","removable","is_whole_disk","mount_point","kind"}, …], the
// kind one of "disk", "partition", "unpartitioned_disk" (a disk holding its file system directly).
Json devices_json(const std::vector<DeviceInfo>& devices);

}  // namespace mlr::app::ops
