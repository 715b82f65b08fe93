#include "app/ops/device_rows.hpp"

namespace mlr::app::ops {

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
        list.push_back(std::move(row));
    }
    return list;
}

}  // namespace mlr::app::ops
