// Copying one backup item out under a readable flat name.
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "core/backup/backup_files.hpp"
#include "core/backup/ios.hpp"
#include "core/names.hpp"
#include "core/output_file.hpp"

namespace mlr {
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

// In-kernel copy (a shared extent where the file system can). Reads and writes
// take over, from where the copy stopped, when the kernel cannot copy between
// these two files or ends before the length the blob declared: some file
// systems let copy_file_range see an empty file where read sees content.
Status copy_fd(int in, std::uint64_t expected, OutputFile& out) {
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

}  // namespace

Result<std::filesystem::path> extract_backup_entry(const BackupEntry& entry, const std::filesystem::path& root,
                                                   const std::filesystem::path& out_dir) {
    if (entry.is_dir) return Error::make(ErrorKind::InvalidInput, "un dossier n'a pas de contenu à extraire");
    const auto source = blob_path(root, entry);
    if (!source) return Error::make(ErrorKind::InvalidData, "identifiant de fichier invalide dans Manifest.db");

    const std::string text =
        entry.relative_path.empty() ? entry.domain : entry.domain + "/" + entry.relative_path;
    const std::string name = sanitize_component(text);

    std::error_code ec;
    std::filesystem::create_directories(out_dir, ec);
    if (ec) return Error::from_errno(ec.value());

    // The blob is opened first, so that a missing one leaves nothing behind.
    ScopedFd blob;
    std::uint64_t size = 0;
    if (auto opened = open_regular_file(*source, blob, size); !opened) return opened.error();

    auto out = create_unique(out_dir, name);
    if (!out) return out.error();
    Status copied = copy_fd(blob.get(), size, *out);
    if (copied) copied = out->close();
    if (!copied) {
        // A partial copy would look like a complete one under the item's name.
        std::filesystem::remove(out->path(), ec);
        return copied.error();
    }
    return out->path();
}

}  // namespace mlr
