// The sorted copy: identified files copied into one folder per extension.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/destination_dir.hpp"
#include "core/file_copy.hpp"
#include "core/names.hpp"
#include "core/output_file.hpp"
#include "core/sorter/sorter.hpp"

namespace mlr {
namespace {

Result<std::filesystem::path> copy_one(const SortedFile& f, const DestinationDir& dest, const ByteCallback& step) {
    // The folder name is made safe too: an extension must never lead outside the destination.
    const std::string folder[] = {sanitize_component(f.ext)};

    UniqueFd in;
    std::uint64_t size = 0;
    if (Status opened = open_regular_file(f.path, in, size); !opened) return opened.error();

    auto out = dest.create(folder, sanitize_component(f.new_name));
    if (!out) return out.error();
    if (Status copied = copy_regular_file(in.get(), size, *out, step); !copied) return copied.error();
    // Keep the source's dates like the usual file copy; a copy whose date
    // could not be kept is still a good copy.
    struct stat st {};
    if (::fstat(in.get(), &st) == 0) {
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        ::futimens(out->fd(), times);
    }
    return out->commit();
}

}  // namespace

Partial<std::vector<std::filesystem::path>> copy_sorted(const std::vector<SortedFile>& files,
                                                        const std::filesystem::path& dest,
                                                        const ProgressCallback& progress) {
    auto opened = DestinationDir::open(dest);
    if (!opened) return Partial(std::vector<std::filesystem::path>{}, opened.error());
    return copy_sorted(files, *opened, progress);
}

Partial<std::vector<std::filesystem::path>> copy_sorted(const std::vector<SortedFile>& files,
                                                        const DestinationDir& dest,
                                                        const ProgressCallback& progress) {
    std::uint64_t total = 0;
    for (const SortedFile& f : files) total += f.size;
    std::uint64_t done = 0;
    std::vector<std::filesystem::path> written;
    const auto report = [&] {
        return !progress || progress(ProgressUpdate{done, total, written.size(), ProgressPhase::Extracting});
    };
    const ByteCallback step = [&](std::uint64_t bytes) {
        done += bytes;
        return report();
    };
    for (const SortedFile& f : files) {
        const std::uint64_t before = done;
        auto target = copy_one(f, dest, step);
        if (!target) {
            if (target.error().kind == ErrorKind::Stopped) break;
            return Partial(std::move(written), target.error());
        }
        written.push_back(std::move(*target));
        done = before + f.size;  // the size listed, whatever the file holds by now
        if (!report()) break;
    }
    return written;
}

}  // namespace mlr
