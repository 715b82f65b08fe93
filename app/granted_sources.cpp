#include "app/granted_sources.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace mlr::app {

namespace {

Result<std::unique_ptr<ReadAt>> owned(Result<Source> source) {
    if (!source) return source.error();
    return std::unique_ptr<ReadAt>(std::make_unique<Source>(std::move(source).value()));
}

bool denied(const Error& e) {
    return e.kind == ErrorKind::PermissionDenied || e.code == EACCES || e.code == EPERM;
}

}  // namespace

Result<std::unique_ptr<ReadAt>> GrantedSources::open(const std::string& path) {
    auto direct = Source::open(path);
    if (direct || !denied(direct.error())) return owned(std::move(direct));
    // Only a block device can be asked for; a file this user may not read stays refused.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return direct.error();

    std::lock_guard lock(asking_);
    auto it = granted_.find(st.st_rdev);
    if (it == granted_.end()) {
        auto fd = authority_.open_for_reading(path);
        if (!fd) return fd.error();
        it = granted_.emplace(st.st_rdev, std::move(fd).value()).first;
    }
    const int copy = ::fcntl(it->second.get(), F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return Error::from_errno(errno);
    auto source = Source::from_fd(copy);
    // A medium taken out and put back is another: the next open asks again.
    if (!source) granted_.erase(it);
    return owned(std::move(source));
}

}  // namespace mlr::app
