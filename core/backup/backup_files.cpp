#include "core/backup/backup_files.hpp"

#include <fcntl.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "core/backup/plist_bounds.hpp"
#include "core/text_decode.hpp"

namespace mlr {

ScopedFd::~ScopedFd() { reset(-1); }

void ScopedFd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

Status open_regular_file(const std::filesystem::path& path, ScopedFd& fd, std::uint64_t& size) {
    const auto not_regular = [] {
        return Error::make(ErrorKind::InvalidData, "le contenu n'est pas un fichier ordinaire");
    };
    struct stat st {};
    // Looked at before opening, since opening some devices acts on them (a tape
    // rewinds); checked again on the descriptor, which is what is read.
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return not_regular();
    fd.reset(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) return Error::from_errno(errno);
    if (::fstat(fd.get(), &st) != 0) return Error::from_errno(errno);
    if (!S_ISREG(st.st_mode) || st.st_size < 0) return not_regular();
    size = static_cast<std::uint64_t>(st.st_size);
    return {};
}

Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes) {
    ScopedFd fd;
    std::uint64_t size = 0;
    if (auto opened = open_regular_file(path, fd, size); !opened) return opened.error();
    if (size > max_bytes) return Error::make(ErrorKind::InvalidData, "fichier trop grand");
    std::string data(static_cast<std::size_t>(size), '\0');
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::read(fd.get(), data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Error::from_errno(errno);
        }
        if (n == 0) break;  // shrank meanwhile
        done += static_cast<std::size_t>(n);
    }
    data.resize(done);
    return data;
}

namespace {

Status copy_by_reads(int in, OutputFile& out) {
    std::vector<std::uint8_t> buf(1u << 20);
    for (;;) {
        const ssize_t n = ::read(in, buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return Error::from_errno(errno);
        }
        if (n == 0) return {};
        if (auto w = out.write_all({buf.data(), static_cast<std::size_t>(n)}); !w) return w;
    }
}

}  // namespace

// In-kernel copy (a shared extent where the file system can). Reads and writes
// take over, from where the copy stopped, when the kernel cannot copy between
// these two files or ends before the length the blob declared: some file
// systems let copy_file_range see an empty file where read sees content.
Status copy_regular_file(int in, std::uint64_t expected, OutputFile& out) {
    std::uint64_t done = 0;
    for (;;) {
        const ssize_t n = ::copy_file_range(in, nullptr, out.fd(), nullptr, std::size_t{1} << 30, 0);
        if (n > 0) {
            done += static_cast<std::uint64_t>(n);
            continue;
        }
        if (n == 0) return done >= expected ? Status{} : copy_by_reads(in, out);
        if (errno == EINTR) continue;
        if (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL) return copy_by_reads(in, out);
        return Error::from_errno(errno);
    }
}

bool plist_says_encrypted(std::string_view data) {
    if (data.empty() || data.size() > kMaxPlistBytes || !plist_within_bounds(data)) return false;
    plist_t root = nullptr;
    plist_from_memory(data.data(), static_cast<std::uint32_t>(data.size()), &root);
    if (root == nullptr) return false;
    bool encrypted = false;
    if (plist_get_node_type(root) == PLIST_DICT) {
        plist_t item = plist_dict_get_item(root, "IsEncrypted");
        if (item != nullptr && plist_get_node_type(item) == PLIST_BOOLEAN) {
            std::uint8_t v = 0;
            plist_get_bool_val(item, &v);
            encrypted = v != 0;
        }
    }
    plist_free(root);
    return encrypted;
}

bool manifest_says_encrypted(const std::filesystem::path& manifest_plist) {
    const auto data = read_regular_file(manifest_plist, kMaxPlistBytes);
    return data && plist_says_encrypted(*data);
}

std::optional<std::string> device_name_in(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    if (utf8_lossy({bytes, text.size()}) != text) return std::nullopt;  // not valid UTF-8
    const auto key = text.find("<key>Device Name</key>");
    if (key == std::string_view::npos) return std::nullopt;
    static constexpr std::string_view kOpen = "<string>", kClose = "</string>";
    const auto open = text.find(kOpen, key);
    if (open == std::string_view::npos) return std::nullopt;
    const auto start = open + kOpen.size();
    const auto close = text.find(kClose, start);
    if (close == std::string_view::npos) return std::nullopt;
    return std::string(trim_white(text.substr(start, close - start)));
}

std::optional<std::string> info_device_name(const std::filesystem::path& info_plist) {
    const auto data = read_regular_file(info_plist, kMaxPlistBytes);
    if (!data) return std::nullopt;
    return device_name_in(*data);
}

}  // namespace mlr
