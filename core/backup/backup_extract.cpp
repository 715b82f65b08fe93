// Copying one backup item out under a readable flat name.
#include <system_error>

#include "core/backup/backup_files.hpp"
#include "core/backup/ios.hpp"
#include "core/destination_dir.hpp"
#include "core/names.hpp"
#include "core/output_file.hpp"

namespace mlr {

// Opens the folder `out_dir` as a DestinationDir and hands it to the other overload; a failure to
// open is returned unchanged.
Result<std::filesystem::path> extract_backup_entry(const BackupEntry& entry, const std::filesystem::path& root,
                                                   const std::filesystem::path& out_dir, const ByteCallback& step,
                                                   WriteCount* count) {
    auto opened = DestinationDir::open(out_dir);
    if (!opened) return opened.error();
    return extract_backup_entry(entry, root, *opened, step, count);
}

Result<std::filesystem::path> extract_backup_entry(const BackupEntry& entry, const std::filesystem::path& root,
                                                   const DestinationDir& out_dir, const ByteCallback& step,
                                                   WriteCount* count) {
    // A folder or a bad identifier is refused before any file is opened or created, and is marked
    // as the source's failure, not the destination's.
    if (entry.is_dir) return source_error(Error::make(ErrorKind::InvalidInput, error_text::folder_no_content));
    const auto source = blob_path(root, entry);
    if (!source) return source_error(Error::make(ErrorKind::InvalidData, error_text::manifest_bad_id));

    // The flat name joins domain and path, for example "HomeDomain" and "Library/x.db" give
    // "HomeDomain/Library/x.db" before sanitize_component turns it into one name; an empty path
    // leaves only the domain.
    const std::string text =
        entry.relative_path.empty() ? entry.domain : entry.domain + "/" + entry.relative_path;
    const std::string name = sanitize_component(text);

    // The blob is opened first, so that a missing one leaves nothing behind.
    UniqueFd blob;
    std::uint64_t size = 0;
    if (auto opened = open_regular_file(*source, blob, size); !opened) return opened.error();

    auto out = out_dir.create({}, name);
    if (!out) return out.error();
    std::uint64_t bytes = 0;
    // Counts the bytes copied and goes on when no `step` was given; a false answer from `step`
    // stops the copy.
    const ByteCallback counted = [&](std::uint64_t n) {
        bytes += n;
        return !step || step(n);
    };
    if (Status copied = copy_regular_file(blob.get(), size, *out, counted); !copied) return copied.error();
    auto path = out->commit();
    // `count` is set only when the file took its final name, so a failed copy leaves it untouched.
    if (path && count) *count = WriteCount{bytes, 0};
    return path;
}

}  // namespace mlr
