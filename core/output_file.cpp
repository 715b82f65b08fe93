#include "core/output_file.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cinttypes>

#include "core/names.hpp"

namespace mlr {

namespace {

// Room for "." before the name and ".XXXXXXXX.part" after it.
constexpr std::size_t kTempExtra = 1 + 1 + 8 + 5;

std::uint32_t temp_tag() {
    static std::atomic<std::uint32_t> counter{0};
    const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    return static_cast<std::uint32_t>(now ^ (now >> 32) ^ (static_cast<std::uint64_t>(::getpid()) << 16)) +
           counter.fetch_add(0x9e3779b9u);
}

// Gives `temp` the name `target` in the folder unless something exists
// there. File systems without the no-replace rename (some FUSE ones) get a
// hard link, which never replaces either, and, lacking that too, a test then
// a rename.
int rename_no_replace(int dir, const char* temp, const char* target) {
    if (::renameat2(dir, temp, dir, target, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    if (::linkat(dir, temp, dir, target, 0) == 0) {
        ::unlinkat(dir, temp, 0);
        return 0;
    }
    if (errno == EEXIST) return EEXIST;
    struct stat st {};
    if (::fstatat(dir, target, &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
    return ::renameat(dir, temp, dir, target) == 0 ? 0 : errno;
}

}  // namespace

OutputFile::~OutputFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!temp_.empty() && dir_fd_.valid()) ::unlinkat(dir_fd_.get(), temp_.c_str(), 0);
}

Status write_all(int fd, std::span<const std::uint8_t> data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Error::from_errno(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

Result<std::filesystem::path> OutputFile::commit() {
    if (fd_ >= 0 && ::close(std::exchange(fd_, -1)) != 0 && errno != EINTR) return Error::from_errno(errno);
    for (std::uint64_t n = 0;; ++n) {
        const std::string target = n == 0 ? name_ : numbered_name(name_, n);
        const int failed = rename_no_replace(dir_fd_.get(), temp_.c_str(), target.c_str());
        if (failed == EEXIST) continue;  // taken, whatever it is: try the next name
        if (failed != 0) return Error::from_errno(failed);
        temp_.clear();
        return dir_ / target;
    }
}

Result<OutputFile> create_output_at(int dir_fd, const std::filesystem::path& dir, std::string_view name) {
    std::string fitted = fit_name(name);
    const std::string short_name = fit_name(fitted, kMaxNameBytes - kTempExtra);
    UniqueFd own_dir(::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0));
    if (!own_dir.valid()) return Error::from_errno(errno);
    for (;;) {
        char tag[16];
        std::snprintf(tag, sizeof tag, "%08" PRIx32, temp_tag());
        std::string temp = "." + short_name + "." + tag + ".part";
        const int fd = ::openat(own_dir.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) return OutputFile(fd, std::move(own_dir), dir, std::move(fitted), std::move(temp));
        if (errno != EEXIST) return Error::from_errno(errno);
    }
}

Result<OutputFile> create_output(const std::filesystem::path& dir, std::string_view name) {
    const UniqueFd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid()) return Error::from_errno(errno);
    return create_output_at(folder.get(), dir, name);
}

}  // namespace mlr
