#pragma once
// A medium as a person's stick is: an image made by the system's own tools,
// attached to a loop device read-write, mounted through the file system's
// own driver (kernel or FUSE), written, unmounted, detached and attached
// again. Needs root and the tools; where the machine refuses, path() is empty
// and why() says why (a test then skips, or fails under CI).
#include <filesystem>
#include <optional>
#include <string>

#include "support/requirement.hpp"

namespace mlr::test {

// Runs `command` through the shell: its standard output, or nothing when it
// did not end with 0.
std::optional<std::string> run_command(const std::string& command);

class LoopAttachment {
public:
    explicit LoopAttachment(const std::filesystem::path& image);
    ~LoopAttachment();
    LoopAttachment(const LoopAttachment&) = delete;
    LoopAttachment& operator=(const LoopAttachment&) = delete;

    const std::string& path() const { return path_; }
    const std::string& why() const { return why_; }
    // Detached, then attached to `image` on the same node, as a stick
    // unplugged and plugged back in. False when the node was taken meanwhile.
    bool attach_again(const std::filesystem::path& image);

private:
    std::string path_;
    std::string why_;
};

// `command` mounts `device` on `point` (made here) with the driver of the
// command ("mount.exfat-fuse", "ntfs-3g", "mount -t ext4"); unmounted at the
// end at the latest.
class Mounted {
public:
    Mounted(const std::string& command, const std::string& device, std::filesystem::path point);
    ~Mounted();
    Mounted(const Mounted&) = delete;
    Mounted& operator=(const Mounted&) = delete;

    bool ok() const { return mounted_; }
    const std::filesystem::path& path() const { return point_; }
    // Unmounts and waits until the driver has let the device go (a FUSE
    // driver writes its last sectors after the kernel has unmounted).
    bool unmount();

private:
    std::string device_;
    std::filesystem::path point_;
    bool mounted_ = false;
};

}  // namespace mlr::test

// Skips, or fails under CI, when the loop device could not be made.
#define MLR_NEED_LOOP(loop)                                                             \
    do {                                                                                \
        if ((loop).path().empty()) MLR_MISSING_REQUIREMENT("no loop device: " + (loop).why()); \
    } while (0)
