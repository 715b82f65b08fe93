#include "core/source.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace mlr {
namespace {

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

bool names_device(const std::string& path) {
    if (starts_with(path, "\\\\.\\") || starts_with(path, "\\\\?\\") || starts_with(path, "/dev/")) return true;
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISBLK(st.st_mode);
}

// Reads as many bytes as the medium gives at `offset`; stops at an I/O error or
// end of data. Gives -errno only when the offset itself cannot be reached.
std::int64_t read_fully(int fd, std::uint64_t offset, std::uint8_t* dst, std::uint64_t len) {
    std::uint64_t got = 0;
    while (got < len) {
        ssize_t n = ::pread(fd, dst + got, len - got, static_cast<off_t>(offset + got));
        if (n < 0) {
            if (errno == EINTR) continue;
            if (got == 0 && (errno == EINVAL || errno == EOVERFLOW || errno == ESPIPE)) return -errno;
            break;  // unreadable sector: a short read, not an error
        }
        if (n == 0) break;
        got += static_cast<std::uint64_t>(n);
    }
    return static_cast<std::int64_t>(got);
}

}  // namespace

Result<Source> Source::open(const std::string& path) {
    if (names_device(path)) return open_device(path);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return Error::from_errno(errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        int e = errno;
        ::close(fd);
        return Error::from_errno(e);
    }
    // A folder or a FIFO would open fine and then read nothing, or block forever.
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return Error::make(ErrorKind::InvalidInput, "ni un fichier image ni un périphérique : " + path);
    }
    return Source(fd, static_cast<std::uint64_t>(st.st_size), 512);
}

Result<Source> Source::open_device(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        int e = errno;
        if (e == EACCES || e == EPERM)
            return Error{ErrorKind::PermissionDenied, "accès refusé : relancez en tant qu'administrateur", e};
        return Error::from_errno(e);
    }
    std::uint64_t size = 0;
    if (::ioctl(fd, BLKGETSIZE64, &size) != 0) {
        unsigned long sectors = 0;
        size = ::ioctl(fd, BLKGETSIZE, &sectors) == 0 ? std::uint64_t{sectors} * 512 : 0;
    }
    int ssz = 0;
    std::uint32_t sector = 512;
    if (::ioctl(fd, BLKSSZGET, &ssz) == 0 && ssz > 0) sector = static_cast<std::uint32_t>(ssz);
    if (size == 0) {
        ::close(fd);
        return Error::make(ErrorKind::Other, "taille du périphérique introuvable");
    }
    return Source(fd, size, sector);
}

Result<Source> Source::from_fd(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        int e = errno;
        ::close(fd);
        return Error::from_errno(e);
    }
    return Source(fd, static_cast<std::uint64_t>(st.st_size), 512);
}

Source::Source(Source&& other) noexcept
    : buf_(std::move(other.buf_)), fd_(std::exchange(other.fd_, -1)), size_(other.size_),
      sector_size_(other.sector_size_) {}

Source& Source::operator=(Source&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        buf_ = std::move(other.buf_);
        fd_ = std::exchange(other.fd_, -1);
        size_ = other.size_;
        sector_size_ = other.sector_size_;
    }
    return *this;
}

Source::~Source() {
    if (fd_ >= 0) ::close(fd_);
}

Result<std::uint64_t> Source::read_at(std::uint64_t offset, std::span<std::uint8_t> out) {
    const std::uint64_t len = out.size();
    if (len == 0 || offset >= size_) return std::uint64_t{0};
    const std::uint64_t s = sector_size_;
    const std::uint64_t head = offset % s;
    const std::uint64_t start = offset - head;
    const std::uint64_t want = std::min(len, size_ - offset);
    const std::uint64_t span = std::min(size_ - start, s * ((head + want + s - 1) / s));

    // An aligned request whose span is exactly what was asked needs no bounce:
    // read straight into the caller's buffer (the big scan chunks take this path).
    if (head == 0 && span == want) {
        std::int64_t got = read_fully(fd_, start, out.data(), span);
        if (got < 0) return Error::from_errno(static_cast<int>(-got));
        return static_cast<std::uint64_t>(got);
    }

    if (buf_.size() < span) buf_.resize(span);
    std::int64_t got = read_fully(fd_, start, buf_.data(), span);
    if (got < 0) return Error::from_errno(static_cast<int>(-got));
    const auto g = static_cast<std::uint64_t>(got);
    if (g <= head) return std::uint64_t{0};
    const std::uint64_t n = std::min(len, g - head);
    std::memcpy(out.data(), buf_.data() + head, n);
    return n;
}

}  // namespace mlr
