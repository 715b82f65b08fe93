#include "core/carver/deep_scan.hpp"

#include <algorithm>
#include <deque>
#include <memory>

#include "core/carver/candidate.hpp"
#include "core/carver/chunk_reader.hpp"
#include "core/carver/search_pool.hpp"
#include "core/probe.hpp"
#include "core/carver/signature_scanner.hpp"
#include "core/checked.hpp"

namespace mlr {
namespace {

// Chunks read ahead of the one being examined are bounded by this much memory.
constexpr std::uint64_t kReadAheadBytes = 128ull * 1024 * 1024;
// Past an unreadable place the scan steps by a sector, then twice as far each
// time the medium still gives nothing, up to this: one bad sector costs one
// sector, a dead region a few reads.
constexpr std::uint64_t kMaxUnreadableStep = 64ull * 1024 * 1024;
// However many candidates a chunk holds, progress is reported after this many
// decisions, so that the time between two reports (and before a stop is
// seen) stays bounded.
constexpr std::uint64_t kDecisionsPerReport = 4096;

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

// Between an unreadable sector at `bad` and a readable place at `good`, the
// first readable sector, by halving the gap (the damage is taken to be one
// piece): a few reads of one sector each, whatever the gap.
std::uint64_t first_readable_after(ReadAt& medium, std::uint64_t bad, std::uint64_t good, std::uint64_t sector) {
    std::vector<std::uint8_t> probe(sector);
    while (good - bad > sector) {
        const std::uint64_t mid = bad + std::max<std::uint64_t>((good - bad) / 2 / sector, 1) * sector;
        auto got = medium.read_at(mid, probe);
        if (got && *got > 0) good = mid;
        else bad = mid;
    }
    return good;
}

// A capped hit runs to its row's maximum or the end of the medium, over
// whatever lies there. It ends where the next hit after it begins instead, so
// that recovering it writes one bounded file, not the files that follow.
void end_capped_hits_at_next(std::vector<Hit>& hits) {
    std::vector<std::uint64_t> starts;
    starts.reserve(hits.size());
    for (const Hit& h : hits) starts.push_back(h.offset);
    std::sort(starts.begin(), starts.end());
    for (Hit& h : hits) {
        if (h.size_source != SizeSource::Capped) continue;
        const auto next = std::upper_bound(starts.begin(), starts.end(), h.offset);
        if (next != starts.end()) h.size = std::min(h.size, *next - h.offset);
    }
}

}  // namespace

ReadAheadPlan plan_read_ahead(std::uint64_t total, std::uint64_t chunk, std::uint64_t overlap, unsigned threads) {
    // A slot never holds more than the part of the medium to be scanned, and
    // a small medium needs no more slots than it has chunks.
    const std::uint64_t slot = std::min(chunk + overlap, total);
    const std::uint64_t chunks = total / chunk + 1;
    const std::uint64_t depth = std::clamp<std::uint64_t>(kReadAheadBytes / (chunk + overlap), 2, threads + 2);
    return {slot, std::min(depth, chunks)};
}

ScanHits deep_scan(ReadAt& medium, const ScanOptions& options, ProgressCallback progress) {
    SignatureScanner scanner = build_scanner(options);
    if (!progress) progress = [](const ProgressUpdate&) { return true; };
    return scan_hits(scanner, medium, options, progress);
}

ScanHits scan_hits(SignatureScanner& scanner, ReadAt& medium, const ScanOptions& options,
                   const ProgressCallback& progress) {
    if (!progress) return scan_hits(scanner, medium, options, [](const ProgressUpdate&) { return true; });
    const std::uint64_t size = medium.size();
    const std::uint64_t end = std::min(options.end.value_or(size), size);
    ScanHits result;
    std::vector<Hit>& hits = result.hits;
    if (scanner.entries().empty() || options.start >= end) return result;

    const std::uint64_t chunk = std::clamp(options.chunk_size, kMinScanChunk, kMaxScanChunk);
    const std::uint64_t overlap = scanner.max_magic_len() - 1;
    const std::uint64_t total = end - options.start;
    const std::uint64_t sector = std::max<std::uint64_t>(medium.sector_size(), 1);
    const unsigned threads = SearchPool::default_threads();
    const ReadAheadPlan plan = plan_read_ahead(total, chunk, overlap, threads);

    // The slots outlive the pool, whose threads may still be searching one.
    std::vector<std::unique_ptr<ChunkSlot>> slots;
    std::deque<ChunkSlot*> idle, queued;
    for (std::uint64_t i = 0; i < plan.depth; ++i) {
        slots.push_back(std::make_unique<ChunkSlot>());
        slots.back()->buf = std::make_unique_for_overwrite<std::uint8_t[]>(plan.slot_bytes);
        idle.push_back(slots.back().get());
    }
    SearchPool pool(scanner, threads, [&](ChunkSlot& slot, const ScanScratch& scratch) {
        scanner.search(
            slot.data(), slot.matches,
            [&](const MagicMatch& m) { return worth_deciding(scanner.entries()[m.entry], slot, m, options); }, scratch);
    });

    // Reads the chunks that come next while slots are free. Where each read
    // starts depends only on what the reads before it gave.
    std::uint64_t pos = options.start, data_end = 0, step = sector, last_bad = 0;
    bool reading = true;
    const auto read_ahead = [&] {
        while (reading && !idle.empty()) {
            ChunkSlot& slot = *idle.front();
            const std::uint64_t want = std::min(chunk + overlap, end - pos);
            auto got = read_chunk(medium, pos, std::span<std::uint8_t>(slot.buf.get(), want));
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
            // the medium gives nothing at pos + n. Step past the sector that
            // holds it, further each time the medium still gives nothing, so
            // that everything readable after it is still scanned.
            if (n == 0 || (n <= overlap && pos + n < end)) {
                const std::uint64_t bad = pos + n;
                last_bad = bad - bad % sector;
                pos = saturating_add(last_bad, step);
                step = std::min(step * 2, std::max(kMaxUnreadableStep, sector));
                reading = pos < end;
                continue;
            }
            if (step > sector) {
                // The growing step may have passed where the damage ends:
                // find the first readable sector after the last unreadable one
                // and read on from there.
                step = sector;
                const std::uint64_t from = first_readable_after(medium, last_bad, pos, sector);
                if (from < pos) {
                    pos = from;
                    continue;
                }
            }
            step = sector;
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
    ProbeScratch probe_scratch;
    std::uint64_t covered_until = 0;
    bool stopped = false;
    while (!stopped) {
        read_ahead();
        if (queued.empty()) break;
        ChunkSlot& slot = *queued.front();
        queued.pop_front();
        if (slot.error) {
            // The hits found before the failure are kept, with the reason.
            result.stopped_by = *slot.error;
            break;
        }
        pool.wait(slot);

        served.set_chunk(slot.pos, slot.data());
        std::uint64_t decisions = 0;
        for (const MagicMatch& m : slot.matches) {
            const FormatSpec& row = scanner.entries()[m.entry];
            const std::uint64_t offset = slot.pos + m.end - row.magic.size() - row.magic_offset;
            if (options.skip_nested && offset < covered_until) continue;
            std::optional<Hit> hit = decide_candidate(row, served, offset, &probe_scratch);
            if (hit) {
                // A capped hit's end is a guess: it must not hide what follows it.
                if (hit->size_source != SizeSource::Capped)
                    covered_until = std::max(covered_until, saturating_add(hit->offset, hit->size));
                hits.push_back(std::move(*hit));
                if (options.max_results != 0 && hits.size() >= options.max_results) {
                    end_capped_hits_at_next(hits);
                    return result;
                }
            }
            if (++decisions % kDecisionsPerReport == 0 &&
                !progress(ProgressUpdate{slot.pos + m.end - options.start, total, hits.size(), ProgressPhase::Scanning})) {
                stopped = true;
                break;
            }
        }
        if (stopped ||
            !progress(ProgressUpdate{slot.pos + slot.n - options.start, total, hits.size(), ProgressPhase::Scanning}))
            break;
        idle.push_back(&slot);
    }
    std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.offset < b.offset; });
    end_capped_hits_at_next(hits);
    return result;
}

}  // namespace mlr
