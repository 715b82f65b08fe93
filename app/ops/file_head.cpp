/*
 * Reads at most a given number of bytes from the start of a file, and refuses anything that is not
 * a regular file before reading.
 */
#include "app/ops/file_head.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/file_copy.hpp"
#include "core/unique_fd.hpp"

namespace mlr::app::ops {

Result<std::vector<std::uint8_t>> read_file_head(const std::filesystem::path& path, std::uint64_t max) {
    // O_NONBLOCK lets the open of a FIFO return instead of waiting; the file-type check below then
    // refuses it.
    const UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!file.valid()) return Error::from_errno(errno);
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) return Error::from_errno(errno);
    if (!S_ISREG(st.st_mode))
        return Error::make(ErrorKind::InvalidInput, path.string() + " n'est pas un fichier ordinaire");
    // The buffer is the smaller of max and the size fstat reported, e.g. an 8 MiB max on a
    // 3000-byte file gives 3000 bytes; the resize to the count read trims it if the file gave
    // fewer.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::min<std::uint64_t>(max, static_cast<std::uint64_t>(st.st_size))));
    auto got = read_to_fill(file.get(), bytes);
    if (!got) return got.error();
    bytes.resize(*got);
    return bytes;
}

}  // namespace mlr::app::ops
