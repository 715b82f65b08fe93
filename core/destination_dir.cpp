#include "core/destination_dir.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/error_texts.hpp"
#include "core/names.hpp"

namespace mlr {

namespace {

// "name (n)" within a name's room: the name gives way, never the number,
// or a name of the longest length would come back the same for every n.
std::string numbered_folder(const std::string& name, std::uint64_t n) {
    const std::string number = " (" + std::to_string(n) + ")";
    return fit_name(name, kMaxNameBytes - number.size()) + number;
}

// The folder `name` beneath `parent`, made if missing, opened without
// following a link; `used` gets the name it has (another when `name` is taken
// by something that is not a real folder).
Result<UniqueFd> enter_folder(int parent, const std::string& name, std::string& used) {
    for (std::uint64_t n = 0;; ++n) {
        used = n == 0 ? name : numbered_folder(name, n);
        if (::mkdirat(parent, used.c_str(), 0755) != 0 && errno != EEXIST) return Error::from_errno(errno);
        UniqueFd fd(::openat(parent, used.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (fd.valid()) return fd;
        if (errno != ELOOP && errno != ENOTDIR) return Error::from_errno(errno);
    }
}

}  // namespace

Result<DestinationDir> DestinationDir::open(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) return Error::from_errno(ec.value());
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) return Error::from_errno(errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return Error::from_errno(errno);
    return DestinationDir(std::move(fd), path, st.st_dev, st.st_ino);
}

Status DestinationDir::still_in_place() const {
    struct stat st {};
    if (::stat(path_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_) return {};
    return Error::wrap(ErrorKind::Other, error_text::destination_moved, path_.string());
}

bool is_destination_moved(const Error& error) { return error.id == error_text::destination_moved.id; }

bool DestinationDir::lost(const Error& error) const {
    if (error.from_source) return false;
    if (is_destination_moved(error)) return true;
    switch (error.code) {
        case ENOSPC:
        case EDQUOT:
        case EIO:
        case ENODEV:
        case ENXIO:
        case ESTALE:
        case ENOTCONN: return true;
        case ENOENT: return !still_in_place();
        case EROFS:
        case EACCES:
        case EPERM: {
            // The destination's own folder decides: a refusal met deeper
            // down leaves the other folders writable.
            struct statvfs fs {};
            if (::fstatvfs(fd_.get(), &fs) == 0 && (fs.f_flag & ST_RDONLY) != 0) return true;
            return ::faccessat(fd_.get(), ".", W_OK | X_OK, AT_EACCESS) != 0 || !still_in_place();
        }
        default: return false;
    }
}

Status DestinationDir::sync() const {
    if (::syncfs(fd_.get()) != 0) return Error::from_errno(errno);
    return {};
}

Result<OutputFile> DestinationDir::create(std::span<const std::string> folders, std::string_view name) const {
    if (Status here = still_in_place(); !here) return here.error();
    std::filesystem::path shown = path_;
    UniqueFd held;
    int at = fd_.get();
    for (const std::string& folder : folders) {
        std::string used;
        auto entered = enter_folder(at, folder, used);
        if (!entered) return entered.error();
        held = std::move(*entered);
        at = held.get();
        shown /= used;
    }
    return create_output_at(at, shown, name);
}

}  // namespace mlr
