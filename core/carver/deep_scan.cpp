#include "core/carver/deep_scan.hpp"

#include <algorithm>

#include "core/carver/candidate.hpp"
#include "core/carver/chunk_reader.hpp"

namespace mlr {
namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    std::uint64_t r = 0;
    return __builtin_add_overflow(a, b, &r) ? UINT64_MAX : r;
}

}  // namespace

Result<std::vector<Hit>> deep_scan(ReadAt& medium, const ScanOptions& options, ProgressCallback progress) {
    SignatureScanner scanner = build_scanner(options);
    if (!progress) progress = [](const ProgressUpdate&) { return true; };
    return scan_hits(scanner, medium, options, progress);
}

Result<std::vector<Hit>> scan_hits(SignatureScanner& scanner, ReadAt& medium, const ScanOptions& options,
                                   const ProgressCallback& progress) {
    const std::uint64_t size = medium.size();
    const std::uint64_t end = std::min(options.end.value_or(size), size);
    std::vector<Hit> hits;
    if (scanner.entries.empty() || options.start >= end) return hits;

    const std::uint64_t chunk = std::clamp(options.chunk_size, kMinScanChunk, kMaxScanChunk);
    const std::uint64_t overlap = scanner.max_magic_len - 1;
    std::vector<std::uint8_t> buf(chunk + overlap);
    std::vector<MagicMatch> matches;
    ChunkReader served(medium);
    const std::uint64_t total = end - options.start;
    std::uint64_t covered_until = 0;
    // End of the data that the previous chunk's search saw: a magic that ends
    // there or before was already examined, and is not examined again.
    std::uint64_t examined_until = 0;

    std::uint64_t pos = options.start;
    for (;;) {
        const std::uint64_t want = std::min(chunk + overlap, end - pos);
        auto got = medium.read_at(pos, std::span<std::uint8_t>(buf.data(), want));
        if (!got) return got.error();
        const std::uint64_t n = std::min(*got, want);
        // Nothing, or a sliver no longer than the overlap before the end: a
        // damaged area. Move on by a chunk, so the rest of the medium is scanned.
        if (n == 0 || (n <= overlap && pos + n < end)) {
            pos = saturating_add(pos, chunk);
            if (pos >= end) break;
            continue;
        }

        const std::span<const std::uint8_t> data(buf.data(), n);
        served.set_chunk(pos, data);
        scanner.search(data, matches, [&](const MagicMatch& m) {
            // The tests that need nothing but the offset, made before sorting.
            const std::uint64_t magic_len = scanner.entries[m.entry].magic.size();
            const std::uint64_t abs = pos + m.end - magic_len;
            const FormatSpec& row = scanner.entries[m.entry];
            if (pos + m.end <= examined_until) return false;
            if (abs < row.magic_offset) return false;
            const std::uint64_t offset = abs - row.magic_offset;
            if (offset < options.start) return false;
            if (options.alignment >= 2 && offset % options.alignment != 0) return false;
            return true;
        });
        for (const MagicMatch& m : matches) {
            const FormatSpec& row = scanner.entries[m.entry];
            const std::uint64_t offset = pos + m.end - row.magic.size() - row.magic_offset;
            if (options.skip_nested && offset < covered_until) continue;
            std::optional<Hit> hit = decide_candidate(row, served, offset);
            if (!hit) continue;
            covered_until = std::max(covered_until, saturating_add(hit->offset, hit->size));
            hits.push_back(std::move(*hit));
            if (options.max_results != 0 && hits.size() >= options.max_results) return hits;
        }
        examined_until = pos + n;

        if (!progress(ProgressUpdate{pos + n - options.start, total, hits.size(), ProgressPhase::Scanning})) break;
        if (n <= overlap) break;
        pos += n - overlap;
        if (pos >= end) break;
    }
    std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.offset < b.offset; });
    return hits;
}

}  // namespace mlr
