#include "core/carver/recover.hpp"

#include <cinttypes>
#include <cstdio>
#include <unordered_set>

#include "core/checked.hpp"
#include "core/names.hpp"
#include "core/output_file.hpp"
#include "core/sha256.hpp"

namespace mlr {
namespace {

constexpr std::uint64_t kCopyStep = 1024 * 1024;

Status make_dirs(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return Error::from_errno(ec.value());
    return {};
}

void remove_quietly(const std::filesystem::path& p) {
    std::error_code ec;
    std::filesystem::remove(p, ec);
}

}  // namespace

std::string carved_file_name(std::uint64_t index, std::uint64_t offset, std::string_view ext) {
    char head[64];
    std::snprintf(head, sizeof head, "%06" PRIu64 "_0x%014" PRIx64 ".", index, offset);
    // The extension comes from the format table; sanitizing keeps a record
    // made elsewhere from naming a path outside its folder.
    return sanitize_component(std::string(head) + std::string(ext));
}

Partial<std::vector<RecoveredFile>> recover_hits(ReadAt& medium, const std::vector<Hit>& hits,
                                                 const std::filesystem::path& dest, bool dedupe,
                                                 const ProgressCallback& progress) {
    const ProgressCallback go_on = [](const ProgressUpdate&) { return true; };
    const ProgressCallback& report = progress ? progress : go_on;
    std::vector<RecoveredFile> kept;
    const auto stop = [&kept](const Error& why) { return Partial(std::move(kept), why); };
    if (Status s = make_dirs(dest); !s) return stop(s.error());
    std::uint64_t total = 0;
    for (const Hit& h : hits) total = saturating_add(total, h.size);
    std::uint64_t written = 0;
    std::unordered_set<std::string> seen;
    std::vector<std::uint8_t> buf(kCopyStep);

    for (std::uint64_t index = 0; index < hits.size(); ++index) {
        const Hit& hit = hits[index];
        const std::filesystem::path dir = dest / std::string(category_id(hit.category));
        if (Status s = make_dirs(dir); !s) return stop(s.error());
        auto file = create_unique(dir, carved_file_name(index, hit.offset, hit.ext));
        if (!file) return stop(file.error());
        const std::filesystem::path path = file->path();
        // A file that could not be finished must not be left looking complete.
        const auto abandon = [&](const Error& why) {
            (void)file->close();
            remove_quietly(path);
            return stop(why);
        };
        if (hit.size == 0) {
            (void)file->close();
            remove_quietly(path);
            continue;
        }

        Sha256 sha;
        std::uint64_t done = 0;
        while (done < hit.size) {
            const std::uint64_t want = std::min(hit.size - done, kCopyStep);
            std::uint64_t at = 0;
            if (__builtin_add_overflow(hit.offset, done, &at)) break;  // nothing lies past 64 bits
            auto got = medium.read_at(at, std::span<std::uint8_t>(buf.data(), want));
            if (!got) return abandon(got.error());
            const std::uint64_t n = std::min(*got, want);
            if (n == 0) break;
            const std::span<const std::uint8_t> bytes(buf.data(), n);
            sha.update(bytes);
            if (Status s = file->write_all(bytes); !s) return abandon(s.error());
            written += n;
            if (!report(ProgressUpdate{written, total, kept.size(), ProgressPhase::Extracting})) {
                (void)file->close();
                remove_quietly(path);
                return kept;
            }
            done += n;
        }
        if (Status s = file->close(); !s) return abandon(s.error());

        const bool whole_enough = done == hit.size || (done != 0 && done >= hit.size / 2);
        if (!whole_enough) {
            remove_quietly(path);
            continue;
        }
        std::string digest = sha.finalize_hex();
        if (dedupe && !seen.insert(digest).second) {
            remove_quietly(path);
            continue;
        }
        kept.push_back(RecoveredFile{path, hit.offset, done, hit.ext, hit.category, std::move(digest),
                                     hit.size_source});
    }
    return kept;
}

}  // namespace mlr
