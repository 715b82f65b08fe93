// The sorted copy: identified files copied into one folder per extension.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/file_copy.hpp"
#include "core/names.hpp"
#include "core/output_file.hpp"
#include "core/sorter/sorter.hpp"

namespace mlr {
namespace {

Result<std::filesystem::path> copy_one(const SortedFile& f, const std::filesystem::path& dest) {
    // The folder name is made safe too: an extension must never lead outside the destination.
    const std::filesystem::path dir = dest / sanitize_component(f.ext);
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return Error::from_errno(ec.value());

    UniqueFd in;
    std::uint64_t size = 0;
    if (Status opened = open_regular_file(f.path, in, size); !opened) return opened.error();

    auto out = create_unique(dir, sanitize_component(f.new_name));
    if (!out) return out.error();
    Status copied = copy_regular_file(in.get(), size, *out);
    if (copied) {
        // Keep the source's dates like the usual file copy; a copy whose date
        // could not be kept is still a good copy.
        struct stat st {};
        if (::fstat(in.get(), &st) == 0) {
            const struct timespec times[2] = {st.st_atim, st.st_mtim};
            ::futimens(out->fd(), times);
        }
        copied = out->close();
    }
    if (!copied) {
        // Like the system's file copy, a failed copy leaves no half file behind
        // that could pass for a whole one.
        ::unlink(out->path().c_str());
        return copied.error();
    }
    return out->path();
}

}  // namespace

Partial<std::vector<std::filesystem::path>> copy_sorted(const std::vector<SortedFile>& files,
                                                        const std::filesystem::path& dest,
                                                        const CountCallback& progress) {
    const auto report = [&](std::uint64_t done, std::uint64_t total) { return !progress || progress(done, total); };
    const std::uint64_t total = files.size();
    std::vector<std::filesystem::path> written;
    for (std::uint64_t i = 0; i < total; ++i) {
        auto target = copy_one(files[i], dest);
        if (!target) return Partial(std::move(written), target.error());
        written.push_back(std::move(*target));
        if (i % 32 == 0 && !report(i + 1, total)) break;
    }
    report(total, total);
    return written;
}

}  // namespace mlr
