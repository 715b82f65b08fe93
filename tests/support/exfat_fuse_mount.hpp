#pragma once
// A real exFAT file system served through FUSE by exfat-fuse, the way a
// memory card or a stick is mounted on many systems: a destination without
// the no-replace rename, hard links or holes. An image of `bytes` made by
// mkfs.exfat in a fresh folder, attached to a loop device and mounted there, unmounted and removed at the
// end. Where the machine cannot (no root, no FUSE, no exfat-fuse), path() is
// empty and why() says why.
#include <cstdint>
#include <filesystem>
#include <string>

namespace mlr::test {

class ExfatFuseMount {
public:
    explicit ExfatFuseMount(std::uint64_t bytes);
    ~ExfatFuseMount();
    ExfatFuseMount(const ExfatFuseMount&) = delete;
    ExfatFuseMount& operator=(const ExfatFuseMount&) = delete;

    const std::filesystem::path& path() const { return path_; }
    const std::string& why() const { return why_; }

private:
    std::filesystem::path folder_;
    std::filesystem::path path_;
    std::string loop_;  // the loop device the image is attached to
    std::string why_;
};

}  // namespace mlr::test
