// Identification of ordinary files by their content, one file or a whole tree.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/names.hpp"
#include "core/text_decode.hpp"
#include "core/sorter/sorter.hpp"
#include "core/source.hpp"

namespace mlr {
namespace {

// Smallest length a file needs for a row: the row's minimum, but never more
// than 64 bytes, since small complete files of many formats are legitimate.
constexpr std::uint64_t kMinSizeCeiling = 64;

// A Linux name is bytes; what is shown and compared is text.
std::string name_text(std::string_view bytes) {
    return utf8_lossy(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// What one identification needs again and again: the table and a head buffer.
class Identifier {
public:
    Identifier() : table_(format_table()), head_(kIdentifyHead) {}

    Result<std::optional<SortedFile>> identify(const std::filesystem::path& path) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) return Error::from_errno(errno);
        if (st.st_size <= 0 || !S_ISREG(st.st_mode)) return std::optional<SortedFile>{};
        const auto length = static_cast<std::uint64_t>(st.st_size);

        // Non-blocking, so that a file swapped for a FIFO after the check cannot hang the walk.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (fd < 0) return Error::from_errno(errno);
        auto opened = Source::from_fd(fd);
        if (!opened) return opened.error();
        Source& source = *opened;

        const std::uint64_t head_len = std::min(length, kIdentifyHead);
        std::fill_n(head_.begin(), head_len, std::uint8_t{0});
        auto got = source.read_at(0, std::span(head_.data(), head_len));
        if (!got) return got.error();
        const std::uint64_t avail = std::min(head_len, *got);
        const std::uint64_t limit = std::min(source.size(), length);

        for (const FormatSpec& row : table_) {
            const std::uint64_t magic_len = row.magic.size();
            if (row.magic_offset > avail || magic_len > avail - row.magic_offset) continue;
            if (std::memcmp(head_.data() + row.magic_offset, row.magic.data(), magic_len) != 0) continue;
            if (length < std::min(row.min_size, kMinSizeCeiling)) continue;
            ProbeCtx ctx(source, 0, limit);
            if (row.validate_fn && !row.validate_fn(ctx)) continue;

            const FileKind kind = row.kind_of(ctx);
            std::string name = name_text(path.filename().native());
            if (name.empty()) name = "fichier";
            SortedFile f;
            f.path = path;
            f.ext = std::string(kind.ext);
            f.label = std::string(row.label);
            f.new_name = proposed_name(name, kind.ext);
            f.size = length;
            f.category = kind.category;
            return std::optional<SortedFile>(std::move(f));
        }
        return std::optional<SortedFile>{};
    }

private:
    std::vector<FormatSpec> table_;
    std::vector<std::uint8_t> head_;
};

// `path` relative to `root`, "/" between components; the whole path when it
// does not lie under the root.
std::string relative_text(const std::filesystem::path& path, const std::filesystem::path& root) {
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r) {
        if (r->empty()) continue;  // the trailing "" of "root/"
        if (p == path.end() || *p != *r) return name_text(path.native());
        ++p;
    }
    std::string rel;
    for (; p != path.end(); ++p) {
        if (!rel.empty()) rel += '/';
        rel += p->native();
    }
    return name_text(rel);
}

}  // namespace

std::string proposed_name(const std::string& name, std::string_view ext) {
    const auto dot = name.rfind('.');
    const std::string_view last = dot == std::string::npos ? std::string_view(name) : std::string_view(name).substr(dot + 1);
    // The name the copy writes, so that the row shows what lands on disk.
    if (ascii_iequal(last, ext)) return sanitize_component(name);
    std::string out = name;
    out += '.';
    out += ext;
    return sanitize_component(out);
}

Result<std::optional<SortedFile>> identify_file(const std::filesystem::path& path) {
    Identifier id;
    return id.identify(path);
}

Result<SortReport> identify_folder(const std::filesystem::path& root, const CountCallback& progress) {
    const auto report = [&](std::uint64_t done, std::uint64_t total) { return !progress || progress(done, total); };
    // A root that cannot be listed is not an empty folder: saying "nothing
    // found" would tell the user there is nothing to recover there.
    if (DIR* d = ::opendir(root.c_str())) {
        ::closedir(d);
    } else {
        return Error::from_errno(errno);
    }
    std::vector<std::filesystem::path> paths;
    walk_files(root, paths, 0);
    const std::uint64_t total = paths.size();
    SortReport out;
    if (total == 0) {
        report(0, 0);
        return out;
    }
    Identifier id;
    for (std::uint64_t i = 0; i < total; ++i) {
        auto r = id.identify(paths[i]);
        if (!r) {
            ++out.errors;
        } else if (!r->has_value()) {
            ++out.unknown;
        } else {
            SortedFile f = std::move(**r);
            f.rel = relative_text(f.path, root);
            out.files.push_back(std::move(f));
        }
        if (i % 64 == 0 && !report(i + 1, total)) return out;  // the last count stays where the stop left it
    }
    report(total, total);
    return out;
}

}  // namespace mlr
