// The sorted copy: identified files copied into one folder per extension.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/names.hpp"
#include "core/output_file.hpp"
#include "core/sorter/sorter.hpp"

namespace mlr {
namespace {

struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0) ::close(fd);
    }
};

// Copies every byte of `in` to `out`, in the kernel where it can, and keeps the
// source's modification time like the usual file copy does.
Status copy_content(int in, OutputFile& out) {
    struct stat st {};
    if (::fstat(in, &st) != 0) return Error::from_errno(errno);
    if (!S_ISREG(st.st_mode)) return Error::make(ErrorKind::InvalidInput, "pas un fichier ordinaire");
    bool kernel_copy = true;
    std::vector<std::uint8_t> buf;
    for (;;) {
        if (kernel_copy) {
            const ssize_t n = ::copy_file_range(in, nullptr, out.fd(), nullptr, 1 << 30, 0);
            if (n > 0) continue;
            if (n == 0) break;
            if (errno == EINTR) continue;
            if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
                return Error::from_errno(errno);
            kernel_copy = false;  // not between these two file systems: copy through memory
            buf.resize(1 << 20);
        }
        const ssize_t n = ::read(in, buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return Error::from_errno(errno);
        }
        if (n == 0) break;
        if (auto w = out.write_all(std::span(buf.data(), static_cast<std::size_t>(n))); !w) return w;
    }
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(out.fd(), times);  // a copy whose date could not be kept is still a good copy
    return {};
}

Result<std::filesystem::path> copy_one(const SortedFile& f, const std::filesystem::path& dest) {
    // The folder name is made safe too: an extension must never lead outside the destination.
    const std::filesystem::path dir = dest / sanitize_component(f.ext);
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return Error::from_errno(ec.value());

    const int in = ::open(f.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (in < 0) return Error::from_errno(errno);
    FdCloser in_guard{in};

    auto out = create_unique(dir, sanitize_component(f.new_name));
    if (!out) return out.error();
    Status copied = copy_content(in, *out);
    if (copied) copied = out->close();
    if (!copied) {
        // Like the system's file copy, a failed copy leaves no half file behind
        // that could pass for a whole one.
        ::unlink(out->path().c_str());
        return copied.error();
    }
    return out->path();
}

}  // namespace

Result<std::vector<std::filesystem::path>> copy_sorted(const std::vector<SortedFile>& files,
                                                       const std::filesystem::path& dest,
                                                       const CountCallback& progress) {
    const auto report = [&](std::uint64_t done, std::uint64_t total) { return !progress || progress(done, total); };
    const std::uint64_t total = files.size();
    std::vector<std::filesystem::path> written;
    for (std::uint64_t i = 0; i < total; ++i) {
        auto target = copy_one(files[i], dest);
        if (!target) return target.error();
        written.push_back(std::move(*target));
        if (i % 32 == 0 && !report(i + 1, total)) break;
    }
    report(total, total);
    return written;
}

}  // namespace mlr
