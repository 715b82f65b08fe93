#pragma once
// A disk, volume or image file opened read-only. Reads of any byte range are
// turned into whole-sector reads underneath; an unreadable sector gives a short
// read instead of an error, so damaged areas never stop an analysis.
#include <cstdint>
#include <string>
#include <vector>

#include "core/read_at.hpp"

namespace mlr {

class Source final : public ReadAt {
public:
    // A device path (\\.\…, \\?\…, /dev/…, or any block device) goes to open_device;
    // anything else must be a regular file, read as an image with 512-byte sectors.
    static Result<Source> open(const std::string& path);
    static Result<Source> open_device(const std::string& path);
    // Takes ownership of a descriptor opened for reading by the caller.
    static Result<Source> from_fd(int fd);

    Source(Source&& other) noexcept;
    Source& operator=(Source&& other) noexcept;
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;
    ~Source() override;

    Result<std::uint64_t> read_at(std::uint64_t offset, std::span<std::uint8_t> buf) override;
    std::uint64_t size() const override { return size_; }
    std::uint32_t sector_size() const override { return sector_size_; }

private:
    Source(int fd, std::uint64_t size, std::uint32_t sector_size)
        : fd_(fd), size_(size), sector_size_(sector_size) {}

    std::vector<std::uint8_t> buf_;  // bounce buffer: only grows
    int fd_ = -1;
    std::uint64_t size_ = 0;
    std::uint32_t sector_size_ = 512;
};

}  // namespace mlr
