#include "core/carver/deep_scan.hpp"

#include <algorithm>
#include <deque>
#include <memory>

#include "core/carver/candidate.hpp"
#include "core/carver/chunk_reader.hpp"
#include "core/carver/search_pool.hpp"
#include "core/carver/signature_scanner.hpp"
#include "core/checked.hpp"

namespace mlr {
namespace {

// Chunks read ahead of the one being examined are bounded by this much memory.
constexpr std::uint64_t kReadAheadBytes = 128ull * 1024 * 1024;

// The tests of an occurrence that need nothing but its place, made while
// searching so that only candidates worth deciding are kept.
bool worth_deciding(const FormatSpec& row, const ChunkSlot& slot, const MagicMatch& m, const ScanOptions& o) {
    // Already examined with the chunk before, whose data ended there.
    if (slot.pos + m.end <= slot.examined_until) return false;
    const std::uint64_t abs = slot.pos + m.end - row.magic.size();
    if (abs < row.magic_offset) return false;  // the file would begin before the medium
    const std::uint64_t offset = abs - row.magic_offset;
    if (offset < o.start) return false;
    return o.alignment < 2 || offset % o.alignment == 0;
}

// Reads `want` bytes at `pos` as one read_at would, but keeps the bulk of a
// chunk on whole sectors: a source reads an aligned request straight into the
// caller's buffer, while the few bytes of overlap past it would otherwise send
// the whole chunk through its bounce buffer. A source stops a read at its first
// unreadable sector, so a short first part ends the read there, and a failure
// past the first byte is a short read, not an error.
Result<std::uint64_t> read_chunk(ReadAt& medium, std::uint64_t pos, std::span<std::uint8_t> buf) {
    const std::uint64_t sector = medium.sector_size();
    const std::uint64_t body = buf.size() / sector * sector;
    if (pos % sector != 0 || body == 0 || body == buf.size()) return medium.read_at(pos, buf);
    auto first = medium.read_at(pos, buf.first(body));
    if (!first || *first < body) return first;
    auto rest = medium.read_at(pos + body, buf.subspan(body));
    return body + (rest ? std::min<std::uint64_t>(*rest, buf.size() - body) : 0);
}

}  // namespace

Result<std::vector<Hit>> deep_scan(ReadAt& medium, const ScanOptions& options, ProgressCallback progress) {
    SignatureScanner scanner = build_scanner(options);
    if (!progress) progress = [](const ProgressUpdate&) { return true; };
    return scan_hits(scanner, medium, options, progress);
}

Result<std::vector<Hit>> scan_hits(SignatureScanner& scanner, ReadAt& medium, const ScanOptions& options,
                                   const ProgressCallback& progress) {
    if (!progress) return scan_hits(scanner, medium, options, [](const ProgressUpdate&) { return true; });
    const std::uint64_t size = medium.size();
    const std::uint64_t end = std::min(options.end.value_or(size), size);
    std::vector<Hit> hits;
    if (scanner.entries().empty() || options.start >= end) return hits;

    const std::uint64_t chunk = std::clamp(options.chunk_size, kMinScanChunk, kMaxScanChunk);
    const std::uint64_t overlap = scanner.max_magic_len() - 1;
    const std::uint64_t total = end - options.start;
    const unsigned threads = SearchPool::default_threads();
    const std::uint64_t depth = std::clamp<std::uint64_t>(kReadAheadBytes / (chunk + overlap), 2, threads + 2);

    // The slots outlive the pool, whose threads may still be searching one.
    std::vector<std::unique_ptr<ChunkSlot>> slots;
    std::deque<ChunkSlot*> idle, queued;
    for (std::uint64_t i = 0; i < depth; ++i) {
        slots.push_back(std::make_unique<ChunkSlot>());
        slots.back()->buf.resize(chunk + overlap);
        idle.push_back(slots.back().get());
    }
    SearchPool pool(scanner, threads, [&](ChunkSlot& slot, const ScanScratch& scratch) {
        scanner.search(
            slot.data(), slot.matches,
            [&](const MagicMatch& m) { return worth_deciding(scanner.entries()[m.entry], slot, m, options); }, scratch);
    });

    // Reads the chunks that come next while slots are free. Where each read
    // starts depends only on what the reads before it gave.
    std::uint64_t pos = options.start, data_end = 0;
    bool reading = true;
    const auto read_ahead = [&] {
        while (reading && !idle.empty()) {
            ChunkSlot& slot = *idle.front();
            const std::uint64_t want = std::min(chunk + overlap, end - pos);
            auto got = read_chunk(medium, pos, std::span<std::uint8_t>(slot.buf.data(), want));
            if (!got) {
                // Reported when the scan reaches this chunk, as a scan made
                // chunk after chunk would (a stop before then hides it).
                slot.error = got.error();
                idle.pop_front();
                queued.push_back(&slot);
                reading = false;
                return;
            }
            const std::uint64_t n = std::min(*got, want);
            // Nothing, or a sliver no longer than the overlap before the end:
            // a damaged area. Move on by a chunk, so the rest is still scanned.
            if (n == 0 || (n <= overlap && pos + n < end)) {
                pos = saturating_add(pos, chunk);
                reading = pos < end;
                continue;
            }
            slot.pos = pos;
            slot.n = n;
            slot.examined_until = data_end;
            slot.error.reset();
            data_end = pos + n;
            idle.pop_front();
            queued.push_back(&slot);
            pool.submit(slot);
            if (n <= overlap) {
                reading = false;  // the scan could not advance
            } else {
                pos += n - overlap;
                reading = pos < end;
            }
        }
    };

    ChunkReader served(medium);
    std::uint64_t covered_until = 0;
    for (;;) {
        read_ahead();
        if (queued.empty()) break;
        ChunkSlot& slot = *queued.front();
        queued.pop_front();
        if (slot.error) return *slot.error;
        pool.wait(slot);

        served.set_chunk(slot.pos, slot.data());
        for (const MagicMatch& m : slot.matches) {
            const FormatSpec& row = scanner.entries()[m.entry];
            const std::uint64_t offset = slot.pos + m.end - row.magic.size() - row.magic_offset;
            if (options.skip_nested && offset < covered_until) continue;
            std::optional<Hit> hit = decide_candidate(row, served, offset);
            if (!hit) continue;
            covered_until = std::max(covered_until, saturating_add(hit->offset, hit->size));
            hits.push_back(std::move(*hit));
            if (options.max_results != 0 && hits.size() >= options.max_results) return hits;
        }
        if (!progress(ProgressUpdate{slot.pos + slot.n - options.start, total, hits.size(), ProgressPhase::Scanning}))
            break;
        idle.push_back(&slot);
    }
    std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.offset < b.offset; });
    return hits;
}

}  // namespace mlr
