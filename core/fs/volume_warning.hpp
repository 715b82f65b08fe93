#pragma once
// A volume's warnings: their French, made from their values in one place.
#include <string>

#include "core/fs/model.hpp"

namespace mlr {

std::string volume_warning_text(const VolumeWarning& warning);

// Appends the warning to `volume`: its French and its values, side by side.
void add_warning(VolumeScan& volume, VolumeWarning warning);

}  // namespace mlr
