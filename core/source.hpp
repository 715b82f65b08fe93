#pragma once
// A disk, volume or image file opened read-only. Reads of any byte range are
// turned into whole-sector reads underneath; an unreadable sector gives a short
// read instead of an error, so damaged areas never stop an analysis.
//
// A read that meets a bad sector gives back every byte before it, and a read
// that starts right after it reads on. The kernel fails a whole multi-page
// request when one sector of it is bad, so the failing part is read again in
// smaller and smaller pieces, past the page cache, until the sector that fails
// on its own is found.
//
// One thread at a time: a read moves the file position and rewrites the
// buffers. Each operation opens its own Source; parallel_reader() gives
// another over the same open medium for another thread.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/read_at.hpp"
#include "core/unique_fd.hpp"

namespace mlr {

class Source final : public ReadAt {
public:
    // A device path (\\.\…, \\?\…, /dev/…, or any block device) goes to open_device;
    // anything else must be a regular file, read as an image with 512-byte sectors.
    static Result<Source> open(const std::string& path);
    static Result<Source> open_device(const std::string& path);
    // Takes ownership of a descriptor opened for reading by the caller: an
    // ordinary file (512-byte sectors) or a block device (its own size and
    // sector size, as open_device gives them).
    static Result<Source> from_fd(int fd);

    Source(Source&&) noexcept = default;
    Source& operator=(Source&&) noexcept = default;
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;
    ~Source() override = default;

    Result<std::uint64_t> read_at(std::uint64_t offset, std::span<std::uint8_t> buf) override;
    std::uint64_t size() const override { return size_; }
    std::uint32_t sector_size() const override { return sector_size_; }
    // None for a rotating disk, or a device whose kind is unknown.
    std::unique_ptr<ReadAt> parallel_reader() const override;
    int file_descriptor() const override { return fd_.get(); }

private:
    Source(int fd, std::uint64_t size, std::uint32_t sector_size, bool seeks_cost = false)
        : fd_(fd), size_(size), sector_size_(sector_size), seeks_cost_(seeks_cost) {}

    static Result<Source> device_from_fd(int fd);
    std::uint64_t read_span(std::uint64_t start, std::uint8_t* dst, std::uint64_t len, int& error);
    std::uint64_t salvage(std::uint64_t from, std::uint64_t to, std::uint8_t* dst);
    std::int64_t read_piece(std::uint64_t pos, std::uint64_t want, std::uint8_t* out);

    struct FreeAligned {
        void operator()(std::uint8_t* p) const { std::free(p); }
    };

    std::vector<std::uint8_t> buf_;  // bounce buffer: only grows
    UniqueFd fd_;
    // The same medium opened past the page cache, for reading a failed span
    // again sector by sector; opened at the first failure, if the medium allows.
    UniqueFd direct_fd_;
    bool direct_tried_ = false;
    std::unique_ptr<std::uint8_t, FreeAligned> direct_buf_;
    std::uint64_t size_ = 0;
    std::uint32_t sector_size_ = 512;
    bool seeks_cost_ = false;  // a rotating disk: read it in one stream
};

}  // namespace mlr
