#include "core/source.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

namespace mlr {
namespace {

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

bool names_device(const std::string& path) {
    if (starts_with(path, "\\\\.\\") || starts_with(path, "\\\\?\\") || starts_with(path, "/dev/")) return true;
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISBLK(st.st_mode);
}

// A failure that says the offset itself cannot be reached, rather than that
// the data there cannot be read.
bool positioning_error(int e) { return e == EINVAL || e == EOVERFLOW || e == ESPIPE; }

// Whether the block device behind `fd` has a head that seeks: its queue's
// rotational flag (a partition's is its disk's). Unknown counts as rotating,
// so that such a disk is never read in scattered pieces.
bool rotates(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISBLK(st.st_mode)) return false;
    const std::string dev = "/sys/dev/block/" + std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
    for (const char* queue : {"/queue/rotational", "/../queue/rotational"}) {
        std::ifstream in(dev + queue);
        char flag = 0;
        if (in >> flag) return flag != '0';
    }
    return true;
}

// The largest piece read again after a failed read.
constexpr std::uint64_t kSalvagePiece = 1 << 20;
constexpr std::size_t kDirectAlign = 4096;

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
        // The caller names the path: the message says only what is wrong with it.
        return Error::make(ErrorKind::InvalidInput, error_text::not_image_nor_device);
    }
    return Source(fd, static_cast<std::uint64_t>(st.st_size), 512);
}

Result<Source> Source::open_device(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        int e = errno;
        if (e == EACCES || e == EPERM) {
            Error denied = Error::make(ErrorKind::PermissionDenied, error_text::device_denied);
            denied.code = e;
            return denied;
        }
        return Error::from_errno(e);
    }
    return device_from_fd(fd);
}

// The device's own size and sector size, asked of the descriptor.
Result<Source> Source::device_from_fd(int fd) {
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
        return Error::make(ErrorKind::Other, error_text::device_size);
    }
    // A disk and each of its partitions are cached apart: what was written
    // through one of them since (a partition mounted and written, the disk
    // written whole) is older in the other's cache. What the system kept is
    // let go, so that what is read is what the medium holds now.
    (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    return Source(fd, size, sector, rotates(fd));
}

Result<Source> Source::from_fd(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        int e = errno;
        ::close(fd);
        return Error::from_errno(e);
    }
    // A block device handed over by another (the system's disk service) has
    // no length in fstat: the device tells its size and sector size itself.
    if (S_ISBLK(st.st_mode)) return device_from_fd(fd);
    return Source(fd, static_cast<std::uint64_t>(st.st_size), 512);
}

std::unique_ptr<ReadAt> Source::parallel_reader() const {
    if (seeks_cost_) return nullptr;
    // Its own descriptor of the same open medium: reads are positioned
    // (pread), and the salvage state and buffers stay per reader.
    const int fd = ::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    return std::unique_ptr<ReadAt>(new Source(fd, size_, sector_size_));
}

// As many bytes of [start, start + len) as the medium gives from `start`.
// `error` is set only when the offset itself cannot be reached.
std::uint64_t Source::read_span(std::uint64_t start, std::uint8_t* dst, std::uint64_t len, int& error) {
    std::uint64_t got = 0;
    while (got < len) {
        const ssize_t n = ::pread(fd_.get(), dst + got, len - got, static_cast<off_t>(start + got));
        if (n > 0) {
            got += static_cast<std::uint64_t>(n);
            continue;
        }
        if (n == 0) break;  // the end of the medium
        if (errno == EINTR) continue;
        if (got == 0 && positioning_error(errno)) {
            error = errno;
            return 0;
        }
        return got + salvage(start + got, start + len, dst + got);
    }
    return got;
}

// Reads [from, to) again after a failure and gives how many bytes from `from`
// on could be read: it stops at the first sector that fails on its own. The
// pieces start at one sector (so a dead stretch costs one more failed read per
// sector), double while reads succeed and halve when one fails.
std::uint64_t Source::salvage(std::uint64_t from, std::uint64_t to, std::uint8_t* dst) {
    const std::uint64_t s = sector_size_;
    std::uint64_t piece = s;
    std::uint64_t pos = from;
    while (pos < to) {
        const std::int64_t n = read_piece(pos, std::min(piece, to - pos), dst + (pos - from));
        if (n > 0) {
            pos += static_cast<std::uint64_t>(n);
            piece = std::min(piece * 2, std::max(s, kSalvagePiece / s * s));
            continue;
        }
        if (n == 0 || piece <= s) break;  // the end of the medium, or a bad sector at pos
        piece = std::max(s, piece / 2 / s * s);
    }
    return pos - from;
}

// One piece of a salvage: the bytes at [pos, pos + want), read past the page
// cache when the medium allows it (the cache would fail a whole group of pages
// again for one bad sector). Gives the count read, 0 at the end, -1 on failure.
std::int64_t Source::read_piece(std::uint64_t pos, std::uint64_t want, std::uint8_t* out) {
    const std::uint64_t s = sector_size_;
    if (!direct_tried_) {
        direct_tried_ = true;
        const std::string self = "/proc/self/fd/" + std::to_string(fd_.get());
        direct_fd_.reset(::open(self.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC));
        void* mem = nullptr;
        if (direct_fd_.valid() && ::posix_memalign(&mem, kDirectAlign, kSalvagePiece + 2 * kDirectAlign) == 0)
            direct_buf_.reset(static_cast<std::uint8_t*>(mem));
        else
            direct_fd_.reset();
    }
    for (;;) {
        if (direct_fd_.valid() && s % 512 == 0 && s <= kDirectAlign) {
            const std::uint64_t head = pos % s;
            const std::uint64_t span = (head + want + s - 1) / s * s;
            const ssize_t r = ::pread(direct_fd_.get(), direct_buf_.get(), span, static_cast<off_t>(pos - head));
            if (r < 0 && errno == EINTR) continue;
            if (r < 0 && errno == EINVAL) {  // alignment this medium refuses: go through the cache
                direct_fd_.reset();
                continue;
            }
            if (r < 0) return -1;
            const auto got = static_cast<std::uint64_t>(r);
            if (got <= head) return 0;
            const std::uint64_t n = std::min(want, got - head);
            std::memcpy(out, direct_buf_.get() + head, n);
            return static_cast<std::int64_t>(n);
        }
        const ssize_t r = ::pread(fd_.get(), out, want, static_cast<off_t>(pos));
        if (r < 0 && errno == EINTR) continue;
        return r < 0 ? -1 : r;
    }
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
    int error = 0;
    if (head == 0 && span == want) {
        const std::uint64_t got = read_span(start, out.data(), span, error);
        if (error != 0) return Error::from_errno(error);
        return got;
    }

    if (buf_.size() < span) buf_.resize(span);
    const std::uint64_t g = read_span(start, buf_.data(), span, error);
    if (error != 0) return Error::from_errno(error);
    if (g <= head) return std::uint64_t{0};
    const std::uint64_t n = std::min(len, g - head);
    std::memcpy(out.data(), buf_.data() + head, n);
    return n;
}

}  // namespace mlr
