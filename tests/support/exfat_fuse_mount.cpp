/*
 * The constructor builds the volume in steps: a root check, a tool check, a fresh temporary
 * folder, an image file grown to the wanted size, mkfs.exfat, a loop device and a FUSE mount. Any
 * failing step stores its reason in why_ and returns early, leaving path_ empty. The destructor
 * undoes only what was set: it unmounts when path_ is set, detaches when loop_ is set and removes
 * the folder when folder_ is set.
 */
#include "support/exfat_fuse_mount.hpp"

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace mlr::test {

ExfatFuseMount::ExfatFuseMount(std::uint64_t bytes) {
    if (::geteuid() != 0) {
        why_ = "mounting through FUSE here needs root";
        return;
    }
    if (::access("/dev/fuse", R_OK | W_OK) != 0 || ::access("/usr/sbin/mount.exfat-fuse", X_OK) != 0 ||
        ::access("/usr/sbin/mkfs.exfat", X_OK) != 0) {
        why_ = "FUSE, exfat-fuse or exfatprogs missing (scripts/setup test-tools)";
        return;
    }
    std::string pattern = (std::filesystem::temp_directory_path() / "mlr-exfat-XXXXXX").string();
    // mkdtemp writes the unique name over the XXXXXX in place, so pattern holds the folder's real
    // path afterwards.
    if (!::mkdtemp(pattern.data())) {
        why_ = std::string("mkdtemp: ") + std::strerror(errno);
        return;
    }
    folder_ = pattern;
    const std::filesystem::path image = folder_ / "volume.img";
    const std::filesystem::path mount_point = folder_ / "mnt";
    std::error_code ec;
    std::filesystem::create_directory(mount_point, ec);
    // The empty file is created first so that resize_file has a file to grow; growing fills the
    // image with zeros.
    if (FILE* f = std::fopen(image.c_str(), "wb")) std::fclose(f);
    std::filesystem::resize_file(image, bytes, ec);
    if (ec) {
        why_ = "image: " + ec.message();
        return;
    }
    if (std::system(("mkfs.exfat '" + image.string() + "' >/dev/null 2>&1").c_str()) != 0) {
        why_ = "mkfs.exfat failed";
        return;
    }
    // Run as root, exfat-fuse wants a block device.
    if (FILE* p = ::popen(("losetup --find --show '" + image.string() + "' 2>/dev/null").c_str(), "r")) {
        char line[256] = {};
        // losetup prints the device node followed by a newline; strcspn cuts the string at the
        // newline.
        if (std::fgets(line, sizeof line, p)) loop_ = std::string(line, std::strcspn(line, "\n"));
        ::pclose(p);
    }
    if (loop_.empty()) {
        why_ = "losetup cannot attach a loop device here";
        return;
    }
    if (std::system(("mount.exfat-fuse -o rw '" + loop_ + "' '" + mount_point.string() + "' >/dev/null 2>&1").c_str()) !=
        0) {
        why_ = "exfat-fuse cannot mount the volume";
        return;
    }
    // path_ is set only after a successful mount, so a non-empty path() means the volume is
    // usable.
    path_ = mount_point;
}

ExfatFuseMount::~ExfatFuseMount() {
    // If a plain unmount fails, for example because the mount is busy, a lazy detach removes it
    // once the last user leaves.
    if (!path_.empty() && ::umount2(path_.c_str(), 0) != 0) ::umount2(path_.c_str(), MNT_DETACH);
    if (!loop_.empty()) (void)std::system(("losetup --detach '" + loop_ + "' 2>/dev/null").c_str());
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing inside the destructor.
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
}

}  // namespace mlr::test
