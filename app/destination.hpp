#pragma once
// The test of a recovery destination: never inside the analysed source, never
// on the part of a disk that an analysed block device covers, and created
// ready to receive files.
#include <filesystem>
#include <optional>
#include <string>

#include "app/services.hpp"
#include "app/texts.hpp"

namespace mlr::app {

struct DestinationRefusal {
    Text text;
    // The storage behind the destination could not be told: the user may
    // still write there once told the risk (the command is called again with
    // the risk accepted).
    bool confirmable = false;
};

// Nullopt when the destination is usable (it then exists as a folder), else
// the French refusal. `source` is the analysed source as the user chose it.
std::optional<DestinationRefusal> check_destination(const std::string& source, const std::string& destination,
                                                    StorageFacts& facts, bool risk_accepted = false);

// Where a folder lies relative to an analysed block device.
enum class DiskRelation {
    apart,    // every device behind the folder is known and none overlaps the source
    overlap,  // a device behind the folder shares sectors with the source
    unknown,  // some storage behind the folder could not be followed to its devices
};

// `folder` is absolute and normalised; it need not exist yet.
DiskRelation disk_relation(DeviceNumber source, const std::filesystem::path& folder, StorageFacts& facts);

}  // namespace mlr::app
