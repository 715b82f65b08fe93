// The sorted copy: identified files copied into one folder per extension.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/checked.hpp"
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

Partial<SortCopy> copy_sorted(const std::vector<SortedFile>& files, const std::filesystem::path& dest,
                              const ProgressCallback& progress) {
    auto opened = DestinationDir::open(dest);
    if (!opened) return Partial(SortCopy{}, opened.error());
    return copy_sorted(files, *opened, progress);
}

Partial<SortCopy> copy_sorted(const std::vector<SortedFile>& files, const DestinationDir& dest,
                              const ProgressCallback& progress) {
    std::uint64_t total = 0;
    for (const SortedFile& f : files) total = saturating_add(total, f.size);
    std::uint64_t done = 0;
    SortCopy out;
    const auto report = [&] {
        return !progress || progress(ProgressUpdate{done, total, out.written.size(), ProgressPhase::Extracting});
    };
    std::uint64_t copied = 0;
    const ByteCallback step = [&](std::uint64_t bytes) {
        done += bytes;
        copied += bytes;
        return report();
    };
    for (std::size_t i = 0; i < files.size(); ++i) {
        const SortedFile& f = files[i];
        const std::uint64_t before = done;
        copied = 0;
        auto target = copy_one(f, dest, step);
        if (!target) {
            const Error& why = target.error();
            if (why.kind == ErrorKind::Stopped) break;
            (why.from_source ? out.unreadable : out.failed).push_back({i, why});
            if (dest.lost(why)) return Partial(std::move(out), why);
        } else {
            out.written.push_back(std::move(*target));
            out.bytes += copied;
        }
        done = saturating_add(before, f.size);  // the size listed, whatever the file holds by now
        if (!report()) break;
    }
    return out;
}

}  // namespace mlr
