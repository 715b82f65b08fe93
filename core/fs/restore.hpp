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
#include "core/write_count.hpp"

namespace mlr {

class DestinationDir;

// At most `max` of the file's first bytes; a stretch that reads nothing ends early.
// Compressed data comes decompressed. An encrypted file (Health::Encrypted)
// gives the error efs_encrypted, here and in restore_file.
Result<std::vector<std::uint8_t>> read_file_data(ReadAt& source, const DeletedFile& file, std::uint64_t max);

// Writes the file under `destination`, in its folder path, never over anything
// that exists; gives the path written. Unreadable stretches, data past the
// end of the medium, pieces outside the volume and sparse runs become zeros,
// left as holes where the destination keeps holes (a length beyond the
// medium's size is not written); `count` then tells the length written and
// how many of the file's bytes could not be read, at most what the medium
// could hold, and whether the recorded size passes that. The file takes
// its name only once whole: on a failure, or when `step` (told of every 1 MiB
// written at most) answers false, which gives a Stopped error, the partly
// written file is removed (the folders made stay). A failed read of the
// medium is told as the source's (Error::from_source).
Result<std::filesystem::path> restore_file(ReadAt& source, const DeletedFile& file, const DestinationDir& destination,
                                           const ByteCallback& step = {}, WriteCount* count = nullptr);
// The same under the folder `destination`, opened here.
Result<std::filesystem::path> restore_file(ReadAt& source, const DeletedFile& file,
                                           const std::filesystem::path& destination, const ByteCallback& step = {},
                                           WriteCount* count = nullptr);

Status append_range(ReadAt& source, std::uint64_t offset, std::uint64_t length, std::vector<std::uint8_t>& out);
// Unreadable or missing stretches become zeros, counted in `count->unread`.
Status copy_range(ReadAt& source, std::uint64_t offset, std::uint64_t length, OutputFile& out,
                  const ByteCallback& step = {}, WriteCount* count = nullptr);

}  // namespace mlr
