#pragma once
// Internal to the engine (the application includes the headers listed in core/README.md).
// Files that the program writes into a destination folder. They are always
// created exclusively: nothing that exists there, a dangling link included, is
// ever written through, truncated or replaced.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "core/result.hpp"

namespace mlr {

class OutputFile {
public:
    OutputFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
    OutputFile(OutputFile&& o) noexcept : fd_(std::exchange(o.fd_, -1)), path_(std::move(o.path_)) {}
    OutputFile& operator=(OutputFile&&) = delete;
    OutputFile(const OutputFile&) = delete;
    ~OutputFile();

    const std::filesystem::path& path() const { return path_; }
    int fd() const { return fd_; }
    Status write_all(std::span<const std::uint8_t> data);
    Status close();  // reports a failed flush, which the destructor cannot

private:
    int fd_;
    std::filesystem::path path_;
};

// Creates `name` (fitted into 255 bytes) in `dir`, or, when anything exists
// under that name or appears there meanwhile, the first free "stem (n).ext".
Result<OutputFile> create_unique(const std::filesystem::path& dir, std::string_view name);

}  // namespace mlr
