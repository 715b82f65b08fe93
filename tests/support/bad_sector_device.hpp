#pragma once
// Real block devices for the tests of damaged media.
//
// LoopDevice attaches an image file to a free loop device, read-only: the
// kernel itself refuses every write, and the engine reads it as it reads a disk.
//
// BadSectorDevice serves an image through a small FUSE file system of our own
// that answers EIO to every read touching a chosen byte range, and attaches
// that file to a loop device: a block device with bad sectors, as the engine
// meets them on a dying disk. The page cache of a block device works in 4 KiB
// pages, so a bad range costs at least the pages it touches; tests choose
// ranges on 4 KiB boundaries.
//
// Both need root, /dev/loop-control and (for the second) /dev/fuse; where the
// machine refuses, path() is empty and why() says what is missing, for
// MLR_MISSING_REQUIREMENT (support/requirement.hpp).
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace mlr::test {

class LoopDevice {
public:
    // `sector_size`: the logical sector size the device reports (0: the kernel's 512).
    explicit LoopDevice(const std::filesystem::path& image, std::uint32_t sector_size = 0);
    ~LoopDevice();
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;

    const std::string& path() const { return path_; }  // "/dev/loopN", empty when not attached
    const std::string& why() const { return why_; }

private:
    std::string path_;
    std::string why_;
    int fd_ = -1;  // held open: the device detaches itself when it closes
};

struct ByteRange {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

class BadSectorDevice {
public:
    // Serves `image` (read through on every request, never cached by the FUSE
    // side) with every range of `bad` unreadable.
    BadSectorDevice(const std::filesystem::path& image, std::vector<ByteRange> bad);
    ~BadSectorDevice();
    BadSectorDevice(const BadSectorDevice&) = delete;
    BadSectorDevice& operator=(const BadSectorDevice&) = delete;

    const std::string& path() const;  // the loop device, empty when it could not be made
    const std::string& why() const;
    // Reads that the file system refused so far: proof that the bad ranges were met.
    std::uint64_t refused_reads() const;

    struct Impl;  // the file system's state, reached from its callbacks

private:
    std::unique_ptr<Impl> impl_;
};

// A folder on a FUSE file system of our own whose listing fails once, with
// EIO, at the entry `failing` (counted from 0 after "." and ".."); listed
// again, it gives every entry. Each entry is a folder holding the files
// named in `files`, one byte each. Needs root and /dev/fuse, like the above.
class FlakyFolder {
public:
    FlakyFolder(std::vector<std::string> entries, std::vector<std::string> files, std::size_t failing);
    ~FlakyFolder();
    FlakyFolder(const FlakyFolder&) = delete;
    FlakyFolder& operator=(const FlakyFolder&) = delete;

    const std::filesystem::path& path() const;  // empty when it could not be mounted
    const std::string& why() const;
    std::uint64_t failed_listings() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace mlr::test
