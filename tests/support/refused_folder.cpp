/*
 * Makes a folder refuse new entries, either by setting the file system's immutable flag through
 * the FS_IOC_GETFLAGS and FS_IOC_SETFLAGS ioctls or by bind-mounting the folder onto itself and
 * remounting that bind read-only. The constructor stores the reason for the first failing step in
 * why_. done_ marks that a change was applied, so the destructor reverses only what was made.
 */
#include "support/refused_folder.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace mlr::test {

namespace {

// Sets or clears the immutable flag; false with errno on failure.
bool set_immutable(const std::filesystem::path& path, bool on) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    // Reads the current flags and changes only the immutable bit, so the other flags are kept.
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    // close() may overwrite errno, so it is saved to let the caller's strerror report the open or
    // ioctl failure.
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return ok;
}

}  // namespace

RefusedFolder::RefusedFolder(std::filesystem::path path, Refusal how) : path_(std::move(path)), how_(how) {
    std::error_code ec;
    std::filesystem::create_directories(path_, ec);
    if (ec) {
        why_ = "folder: " + ec.message();
        return;
    }
    if (how_ == Refusal::immutable) {
        done_ = set_immutable(path_, true);
        if (!done_) why_ = std::string("chattr +i refused (root and a file system with the flag needed): ") + std::strerror(errno);
        return;
    }
    if (::mount(path_.c_str(), path_.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        why_ = std::string("bind mount refused (root needed): ") + std::strerror(errno);
        return;
    }
    // Set before the read-only remount, so a bind whose remount fails is still unmounted by the
    // destructor.
    done_ = true;
    if (::mount(nullptr, path_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
        why_ = std::string("read-only remount refused: ") + std::strerror(errno);
}

RefusedFolder::~RefusedFolder() {
    if (!done_) return;
    if (how_ == Refusal::immutable) set_immutable(path_, false);
    else ::umount2(path_.c_str(), MNT_DETACH);
}

}  // namespace mlr::test
