/*
 * Builds the device list the page shows as a JSON array, one object per DeviceInfo, with its
 * fields copied under fixed keys and its kind turned into a string.
 */
#include "app/ops/device_rows.hpp"

namespace mlr::app::ops {

namespace {

// Any kind the switch does not name, and disk itself, falls through to "disk", so every device
// gets a kind name.
std::string_view kind_name(DeviceKind kind) {
    switch (kind) {
        case DeviceKind::partition: return "partition";
        case DeviceKind::unpartitioned_disk: return "unpartitioned_disk";
        case DeviceKind::disk: break;
    }
    return "disk";
}

}  // namespace

Json devices_json(const std::vector<DeviceInfo>& devices) {
    Json list = Json::array();
    for (const DeviceInfo& d : devices) {
        Json row = Json::object();
        row["path"] = d.path;
        row["name"] = d.name;
        row["model"] = d.model;
        row["size"] = d.size;
        row["sector_size"] = d.sector_size;
        row["removable"] = d.removable;
        row["is_whole_disk"] = d.is_whole_disk;
        row["mount_point"] = d.mount_point;
        row["kind"] = kind_name(d.kind);
        list.push_back(std::move(row));
    }
    return list;
}

}  // namespace mlr::app::ops
