#pragma once
// Files that the program writes into a destination folder. Each is written
// under a temporary name of its folder (".name.XXXXXXXX.part") and takes its
// own name only once complete, so that a stop, a failure or the end of the
// program never leaves a half-written file under a name that looks
// recovered. Dropped without commit(), it is closed and removed; a process
// killed meanwhile leaves it under its temporary name. Nothing that exists in
// the folder, a dangling link included, is ever written through, truncated or
// replaced. The file is made, named and removed relative to a descriptor of
// its folder, so a folder moved or swapped for a link meanwhile never sends
// any of it elsewhere.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/unique_fd.hpp"

namespace mlr {

// Writes the whole of `data` where the descriptor stands, through short
// writes and interruptions.
Status write_all(int fd, std::span<const std::uint8_t> data);

class OutputFile {
public:
    // `dir_fd` is the folder's own descriptor; `dir` is its path as shown.
    OutputFile(int fd, UniqueFd dir_fd, std::filesystem::path dir, std::string name, std::string temp)
        : fd_(fd), dir_fd_(std::move(dir_fd)), dir_(std::move(dir)), name_(std::move(name)), temp_(std::move(temp)) {}
    OutputFile(OutputFile&& o) noexcept
        : fd_(std::exchange(o.fd_, -1)), dir_fd_(std::move(o.dir_fd_)), dir_(std::move(o.dir_)),
          name_(std::move(o.name_)), temp_(std::exchange(o.temp_, {})), size_(o.size_), ends_in_hole_(o.ends_in_hole_) {}
    OutputFile& operator=(OutputFile&&) = delete;
    OutputFile(const OutputFile&) = delete;
    ~OutputFile();  // not committed: closed and removed

    int fd() const { return fd_; }
    std::filesystem::path temp_path() const { return dir_ / temp_; }
    Status write_all(std::span<const std::uint8_t> data);
    // `n` bytes of zeros, left as a hole where the file system keeps holes
    // (where it does not, it stores the zeros itself): a sparse run takes no
    // room on the destination, and the file keeps its length.
    Status skip(std::uint64_t n);
    // The file's length so far: the bytes written and skipped.
    std::uint64_t size() const { return size_; }
    // Closes the file (a failed flush is an error) and gives it its name, or
    // the first free "stem (n).ext" when that is taken by then; gives the path.
    Result<std::filesystem::path> commit();

private:
    int fd_;
    UniqueFd dir_fd_;
    std::filesystem::path dir_;
    std::string name_;  // fitted into 255 bytes
    std::string temp_;  // a name in the folder; empty once committed
    std::uint64_t size_ = 0;
    bool ends_in_hole_ = false;  // its length is set at commit()
};

// Starts a file to be named `name` (fitted into 255 bytes) in the folder open
// as `dir_fd` (not taken over), whose path is shown as `dir`.
Result<OutputFile> create_output_at(int dir_fd, const std::filesystem::path& dir, std::string_view name);

// The same in the folder `dir`, opened once here (links in its path followed:
// the caller chose it).
Result<OutputFile> create_output(const std::filesystem::path& dir, std::string_view name);

}  // namespace mlr
