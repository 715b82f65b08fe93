#pragma once
// Internal to the engine (the application includes the headers listed in core/README.md).
// The files of a backup folder: opened only when regular, small ones read
// whole, blobs copied out; and the two facts taken from its property lists.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/output_file.hpp"
#include "core/result.hpp"

namespace mlr {

// Property lists of real backups stay far below this; anything larger is
// treated as unreadable rather than loaded.
inline constexpr std::size_t kMaxPlistBytes = 64u << 20;

// Owns one open descriptor.
class ScopedFd {
public:
    ScopedFd() = default;
    ScopedFd(const ScopedFd&) = delete;
    ScopedFd& operator=(const ScopedFd&) = delete;
    ~ScopedFd();
    int get() const { return fd_; }
    void reset(int fd);

private:
    int fd_ = -1;
};

// Opens a regular file for reading and gives its size. Anything else is refused
// without being waited on or read: opening a FIFO would block until a writer
// comes, and a device (a link to /dev/zero, say) has no end.
Status open_regular_file(const std::filesystem::path& path, ScopedFd& fd, std::uint64_t& size);

// Copies the rest of the regular file open at `in`, which declared `expected`
// bytes, to `out`.
Status copy_regular_file(int in, std::uint64_t expected, OutputFile& out);

// The whole content of a regular file of at most `max_bytes` bytes.
Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes);

// The boolean "IsEncrypted" of a binary or XML "Manifest.plist"; false when the
// file is unreadable, not a property list, or the key is missing or not a boolean.
bool manifest_says_encrypted(const std::filesystem::path& manifest_plist);
bool plist_says_encrypted(std::string_view data);

// The "Device Name" string of an XML "Info.plist", trimmed; none when the file
// is unreadable, not UTF-8 or holds no such entry.
std::optional<std::string> info_device_name(const std::filesystem::path& info_plist);
std::optional<std::string> device_name_in(std::string_view text);

}  // namespace mlr
