#include "core/output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/names.hpp"

namespace mlr {

OutputFile::~OutputFile() {
    if (fd_ >= 0) ::close(fd_);
}

Status OutputFile::write_all(std::span<const std::uint8_t> data) {
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Error::from_errno(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

Status OutputFile::close() {
    if (fd_ < 0) return {};
    int rc = ::close(std::exchange(fd_, -1));
    if (rc != 0 && errno != EINTR) return Error::from_errno(errno);
    return {};
}

Result<OutputFile> create_unique(const std::filesystem::path& dir, std::string_view name) {
    const std::string first = fit_name(name);
    for (std::uint64_t n = 0;; ++n) {
        const std::filesystem::path target = dir / (n == 0 ? first : numbered_name(first, n));
        struct stat st {};
        if (::lstat(target.c_str(), &st) == 0) continue;  // taken, whatever it is
        int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) return OutputFile(fd, target);
        if (errno == EEXIST) continue;  // lost a race: try the next name
        return Error::from_errno(errno);
    }
}

}  // namespace mlr
