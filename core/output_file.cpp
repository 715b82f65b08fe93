#include "core/output_file.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <limits>

#include "core/checked.hpp"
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
// hard link, which never replaces either, and, lacking that too (exFAT, FAT),
// the name is reserved first: made exclusively as an empty file of ours,
// which the rename then replaces. A name taken meanwhile by anyone else is
// never replaced.
int rename_no_replace(int dir, const char* temp, const char* target) {
    if (::renameat2(dir, temp, dir, target, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    if (::linkat(dir, temp, dir, target, 0) == 0) {
        ::unlinkat(dir, temp, 0);
        return 0;
    }
    if (errno == EEXIST) return EEXIST;
    const int reserved = ::openat(dir, target, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (reserved < 0) return errno;
    ::close(reserved);
    if (::renameat(dir, temp, dir, target) == 0) return 0;
    const int failed = errno;
    ::unlinkat(dir, target, 0);
    return failed;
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

Status OutputFile::write_all(std::span<const std::uint8_t> data) {
    if (Status st = mlr::write_all(fd_, data); !st) return st;
    size_ += data.size();
    if (!data.empty()) ends_in_hole_ = false;
    return {};
}

Status OutputFile::skip(std::uint64_t n) {
    if (n == 0) return {};
    const auto at = checked_add(size_, n);
    if (!at || *at > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return Error::from_errno(EFBIG);
    if (::lseek(fd_, static_cast<off_t>(*at), SEEK_SET) < 0) return Error::from_errno(errno);
    size_ = *at;
    ends_in_hole_ = true;
    return {};
}

Result<std::filesystem::path> OutputFile::commit() {
    // A hole at the end is no data written: the length is set here.
    if (ends_in_hole_ && fd_ >= 0 && ::ftruncate(fd_, static_cast<off_t>(size_)) != 0) return Error::from_errno(errno);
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
