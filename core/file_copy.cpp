#include "core/file_copy.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace mlr {

Status open_regular_file(const std::filesystem::path& path, UniqueFd& fd, std::uint64_t& size) {
    const auto not_regular = [] {
        return source_error(Error::make(ErrorKind::InvalidData, error_text::not_regular_file));
    };
    struct stat st {};
    // Looked at before opening, since opening some devices acts on them (a tape
    // rewinds); checked again on the descriptor, which is what is read.
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return not_regular();
    fd.reset(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) return source_error(Error::from_errno(errno));
    if (::fstat(fd.get(), &st) != 0) return source_error(Error::from_errno(errno));
    if (!S_ISREG(st.st_mode) || st.st_size < 0) return not_regular();
    size = static_cast<std::uint64_t>(st.st_size);
    return {};
}

Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes) {
    UniqueFd fd;
    std::uint64_t size = 0;
    if (auto opened = open_regular_file(path, fd, size); !opened) return opened.error();
    if (size > max_bytes) return Error::make(ErrorKind::InvalidData, error_text::file_too_large);
    std::string data(static_cast<std::size_t>(size), '\0');
    auto done = read_to_fill(fd.get(), std::span(reinterpret_cast<std::uint8_t*>(data.data()), data.size()));
    if (!done) return done.error();
    data.resize(*done);
    return data;
}

Result<std::size_t> read_to_fill(int fd, std::span<std::uint8_t> buf) {
    std::size_t done = 0;
    while (done < buf.size()) {
        const ssize_t n = ::read(fd, buf.data() + done, buf.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return source_error(Error::from_errno(errno));
        }
        if (n == 0) break;  // shrank meanwhile
        done += static_cast<std::size_t>(n);
    }
    return done;
}

namespace {

// Steps of the copy: small enough that a stop is heard within a few
// milliseconds on any disk, large enough to cost nothing.
constexpr std::size_t kCopyStep = std::size_t{4} << 20;
constexpr std::size_t kReadStep = std::size_t{1} << 20;

Status copy_by_reads(int in, OutputFile& out, const ByteCallback& step) {
    std::vector<std::uint8_t> buf(kReadStep);
    for (;;) {
        const ssize_t n = ::read(in, buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return source_error(Error::from_errno(errno));
        }
        if (n == 0) return {};
        if (auto w = out.write_all({buf.data(), static_cast<std::size_t>(n)}); !w) return w;
        if (auto h = tell_step(step, static_cast<std::uint64_t>(n)); !h) return h;
    }
}

}  // namespace

// In-kernel copy (a shared extent where the file system can). Reads and writes
// take over, from where the copy stopped, when the kernel cannot copy between
// these two files or ends before the length the blob declared: some file
// systems let copy_file_range see an empty file where read sees content.
Status copy_regular_file(int in, std::uint64_t expected, OutputFile& out, const ByteCallback& step) {
    std::uint64_t done = 0;
    for (;;) {
        const ssize_t n = ::copy_file_range(in, nullptr, out.fd(), nullptr, kCopyStep, 0);
        if (n > 0) {
            done += static_cast<std::uint64_t>(n);
            if (auto h = tell_step(step, static_cast<std::uint64_t>(n)); !h) return h;
            continue;
        }
        if (n == 0) return done >= expected ? Status{} : copy_by_reads(in, out, step);
        if (errno == EINTR) continue;
        // Its failure does not say which side failed (a bad sector of the
        // file, a full destination): plain reads and writes take over and tell.
        return copy_by_reads(in, out, step);
    }
}

}  // namespace mlr
