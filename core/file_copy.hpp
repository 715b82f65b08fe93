#pragma once
// The engine's one way to read and copy ordinary files (the folder sort's and
// the backup extraction's sources): opened only when regular, read whole when
// small, copied in the kernel where it can with plain reads taking over.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "core/output_file.hpp"
#include "core/progress.hpp"
#include "core/result.hpp"
#include "core/unique_fd.hpp"

namespace mlr {

// Opens a regular file for reading and gives its size. Anything else is refused
// without being waited on or read: opening a FIFO would block until a writer
// comes, and a device (a link to /dev/zero, say) has no end.
Status open_regular_file(const std::filesystem::path& path, UniqueFd& fd, std::uint64_t& size);

// Copies the rest of the regular file open at `in`, which declared `expected`
// bytes, to `out`. The in-kernel copy can end early or see an empty file where
// reads see content (some file systems), so reads take over from where it
// stopped whenever it gives less than `expected`. `step` hears of every 4 MiB
// at most; its false answer ends the copy with a Stopped error.
// A failed read is told as the source's (Error::from_source), a failed write not.
Status copy_regular_file(int in, std::uint64_t expected, OutputFile& out, const ByteCallback& step = {});

// Reads into `buf` from where the descriptor stands until it is full or the
// file ends (it may have shrunk since its size was taken); gives the count.
Result<std::size_t> read_to_fill(int fd, std::span<std::uint8_t> buf);

// The whole content of a regular file of at most `max_bytes` bytes.
Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes);

}  // namespace mlr
