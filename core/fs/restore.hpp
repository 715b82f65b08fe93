#pragma once
// Getting a found file's bytes back from the medium it was found on.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/fs/model.hpp"
#include "core/output_file.hpp"
#include "core/progress.hpp"
#include "core/read_at.hpp"
#include "core/result.hpp"

namespace mlr {

class DestinationDir;

// At most `max` of the file's first bytes; a stretch that reads nothing ends early.
// Compressed data comes decompressed. An encrypted file (Health::Encrypted)
// gives the error efs_encrypted, here and in restore_file.
Result<std::vector<std::uint8_t>> read_file_data(ReadAt& source, const DeletedFile& file, std::uint64_t max);

// Writes the file under `destination`, in its folder path, never over anything
// that exists; gives the path written. Unreadable stretches become zeros. The
// file takes its name only once whole: on a failure, or when `step` (told of
// every 1 MiB written at most) answers false, which gives a Stopped error, the
// partly written file is removed (the folders made stay).
Result<std::filesystem::path> restore_file(ReadAt& source, const DeletedFile& file, const DestinationDir& destination,
                                           const ByteCallback& step = {});
// The same under the folder `destination`, opened here.
Result<std::filesystem::path> restore_file(ReadAt& source, const DeletedFile& file,
                                           const std::filesystem::path& destination, const ByteCallback& step = {});

Status append_range(ReadAt& source, std::uint64_t offset, std::uint64_t length, std::vector<std::uint8_t>& out);
Status copy_range(ReadAt& source, std::uint64_t offset, std::uint64_t length, OutputFile& out,
                  const ByteCallback& step = {});

}  // namespace mlr
