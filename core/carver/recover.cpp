/*
 * Copies each hit's bytes from the medium into its own file, in a folder named for its category,
 * one MiB at a time. The bytes are hashed as they pass, and progress is reported after each slice.
 * A file is committed only once enough of it was read and, with dedupe, its digest is new;
 * otherwise it is dropped and counted. The path overload only opens the destination and hands over
 * to the other. A failure returns the files kept so far with the error.
 */
#include "core/carver/recover.hpp"

#include <cinttypes>
#include <cstdio>
#include <unordered_set>

#include "core/checked.hpp"
#include "core/destination_dir.hpp"
#include "core/names.hpp"
#include "core/output_file.hpp"
#include "core/sha256.hpp"

namespace mlr {
namespace {

// One buffer of this size serves every hit, so memory does not grow with a hit's size.
constexpr std::uint64_t kCopyStep = 1024 * 1024;

}  // namespace

std::string carved_file_name(std::uint64_t index, std::uint64_t offset, std::string_view ext) {
    char head[64];
    // 64 bytes hold the longest head: 20 decimal digits, "_0x", 16 hex digits and the dot.
    std::snprintf(head, sizeof head, "%06" PRIu64 "_0x%014" PRIx64 ".", index, offset);
    // The extension comes from the format table; sanitizing keeps a record
    // made elsewhere from naming a path outside its folder.
    return sanitize_component(std::string(head) + std::string(ext));
}

Partial<CarveOutcome> recover_hits(ReadAt& medium, const std::vector<Hit>& hits, const std::filesystem::path& dest,
                                   bool dedupe, const ProgressCallback& progress) {
    auto opened = DestinationDir::open(dest);
    if (!opened) return Partial(CarveOutcome{}, opened.error());
    return recover_hits(medium, hits, *opened, dedupe, progress);
}

Partial<CarveOutcome> recover_hits(ReadAt& medium, const std::vector<Hit>& hits, const DestinationDir& dest,
                                   bool dedupe, const ProgressCallback& progress) {
    const ProgressCallback go_on = [](const ProgressUpdate&) { return true; };
    const ProgressCallback& report = progress ? progress : go_on;
    CarveOutcome out;
    const auto stop = [&out](const Error& why) { return Partial(std::move(out), why); };
    std::uint64_t total = 0;
    for (const Hit& h : hits) total = saturating_add(total, h.size);
    std::uint64_t written = 0;
    std::unordered_set<std::string> seen;
    std::vector<std::uint8_t> buf(kCopyStep);

    for (std::uint64_t index = 0; index < hits.size(); ++index) {
        const Hit& hit = hits[index];
        const std::string folder[] = {std::string(category_id(hit.category))};
        // An empty hit makes no file, but its index is still used up, so names keep each hit's
        // place in the list.
        if (hit.size == 0) {
            ++out.unreadable;
            continue;
        }
        // Dropped before its commit (stop, failure, too short, duplicate),
        // the file goes with its temporary name.
        auto file = dest.create(folder, carved_file_name(index, hit.offset, hit.ext));
        if (!file) return stop(file.error());

        Sha256 sha;
        std::uint64_t done = 0;
        while (done < hit.size) {
            const std::uint64_t want = std::min(hit.size - done, kCopyStep);
            const auto at = checked_add(hit.offset, done);
            if (!at) break;  // nothing lies past 64 bits
            auto got = medium.read_at(*at, std::span<std::uint8_t>(buf.data(), want));
            if (!got) return stop(source_error(got.error()));
            // A count above what was asked is clamped, so done never passes hit.size.
            const std::uint64_t n = std::min(*got, want);
            if (n == 0) break;
            const std::span<const std::uint8_t> bytes(buf.data(), n);
            sha.update(bytes);
            if (Status s = file->write_all(bytes); !s) return stop(s.error());
            written += n;
            if (!report(ProgressUpdate{written, total, out.files.size(), ProgressPhase::Extracting})) return out;
            done += n;
        }

        // E.g. a 1000-byte hit is kept with 500 bytes read (unread 500) and dropped with 499; done
        // != 0 drops a 1-byte hit that gave nothing, where half rounds to 0.
        const bool whole_enough = done == hit.size || (done != 0 && done >= hit.size / 2);
        if (!whole_enough) {
            ++out.unreadable;
            continue;
        }
        std::string digest = sha.finalize_hex();
        // Only copies that passed the length test enter seen; of equal digests the earliest hit
        // wins.
        if (dedupe && !seen.insert(digest).second) {
            ++out.duplicates;
            continue;
        }
        auto path = file->commit();
        if (!path) return stop(path.error());
        out.files.push_back(RecoveredFile{std::move(*path), hit.offset, done, hit.ext, hit.category,
                                          std::move(digest), hit.size_source, hit.size - done});
    }
    return out;
}

}  // namespace mlr
