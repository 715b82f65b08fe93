#pragma once
// The first bytes of an ordinary file, for previews and for the backup list.
// Only a regular file is read: opening a FIFO would wait for a writer, and a
// device (a link to /dev/zero) has no end.
#include <cstdint>
#include <filesystem>
#include <vector>

#include "core/result.hpp"

namespace mlr::app::ops {

// At most `max` bytes from the start of the file at `path`.
Result<std::vector<std::uint8_t>> read_file_head(const std::filesystem::path& path, std::uint64_t max);

}  // namespace mlr::app::ops
