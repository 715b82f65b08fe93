/*
 * Mounts a tmpfs capped at the given byte count on a fresh mkdtemp folder. folder_ is set once the
 * folder exists, and path_ only once the mount succeeds. The destructor therefore detaches only a
 * mount that was made, and removes the folder whenever it was created.
 */
#include "support/small_mount.hpp"

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace mlr::test {

SmallMount::SmallMount(std::uint64_t bytes) {
    std::string pattern = (std::filesystem::temp_directory_path() / "mlr-mount-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        why_ = std::string("mkdtemp: ") + std::strerror(errno);
        return;
    }
    folder_ = pattern;
    // For example, 1048576 bytes gives "size=1048576,mode=0755".
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (::mount("mlr-small", folder_.c_str(), "tmpfs", 0, options.c_str()) != 0) {
        why_ = std::string("tmpfs cannot be mounted (root needed): ") + std::strerror(errno);
        return;
    }
    path_ = folder_;
}

SmallMount::~SmallMount() {
    if (!path_.empty()) ::umount2(path_.c_str(), MNT_DETACH);
    if (!folder_.empty()) ::rmdir(folder_.c_str());
}

bool SmallMount::make_read_only() {
    return ::mount(nullptr, path_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

}  // namespace mlr::test
