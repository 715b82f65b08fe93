#include "core/carver/deep_scan.hpp"

#include <algorithm>
#include <memory>
#include <mutex>
#include <span>

#include "core/carver/chunk_reader.hpp"
#include "core/carver/chunk_sequencer.hpp"
#include "core/carver/chunk_workers.hpp"
#include "core/carver/in_order_decider.hpp"
#include "core/carver/signature_scanner.hpp"
#include "core/probe.hpp"

namespace mlr {
namespace {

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

// The medium for several threads, one read at a time: a medium read in one
// stream, whose helpers still read past their chunks to decide candidates.
class LockedReader final : public ReadAt {
public:
    explicit LockedReader(ReadAt& medium) : medium_(medium) {}
    Result<std::uint64_t> read_at(std::uint64_t offset, std::span<std::uint8_t> buf) override {
        std::lock_guard lock(mu_);
        return medium_.read_at(offset, buf);
    }
    std::uint64_t size() const override { return medium_.size(); }
    std::uint32_t sector_size() const override { return medium_.sector_size(); }

private:
    ReadAt& medium_;
    std::mutex mu_;
};

// What one helper thread keeps from one chunk to the next.
struct Helper {
    Helper(ReadAt& r, ScanScratch s, SharedProbeMemos& shared)
        : reader(r), scan(std::move(s)), probe(shared), served(r) {}
    ReadAt& reader;
    ScanScratch scan;
    ProbeScratch probe;
    ChunkReader served;
};

}  // namespace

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
    if (scanner.entries().empty() || options.start >= end) return result;

    const std::uint64_t chunk = std::clamp(options.chunk_size, kMinScanChunk, kMaxScanChunk);
    const std::uint64_t overlap = scanner.max_magic_len() - 1;
    const std::uint64_t total = end - options.start;
    const unsigned threads = ChunkWorkers::default_threads();
    const std::span<const FormatSpec> rows = scanner.entries();

    // A medium that rewards it is read by the helpers, several chunks at once,
    // each through a reader of its own; any other is read in one stream by
    // this thread, the helpers only searching.
    std::vector<std::unique_ptr<ReadAt>> readers;
    for (unsigned i = 0; i < threads; ++i) {
        readers.push_back(medium.parallel_reader());
        if (!readers.back()) {
            readers.clear();
            break;
        }
    }
    const bool parallel_reads = !readers.empty();
    // This thread's reads, and the helpers' when they share the medium.
    LockedReader locked(medium);
    ReadAt& own = parallel_reads ? medium : locked;
    // What the candidates learn that costs a pass over the medium (the end
    // records of archives) is learnt once for all the threads.
    SharedProbeMemos shared_memos;
    InOrderDecider decider(rows, own, options, total, progress, shared_memos);
    std::vector<std::unique_ptr<Helper>> helpers;
    for (unsigned i = 0; i <= threads; ++i)  // the last one works on this thread
        helpers.push_back(
            std::make_unique<Helper>(i < readers.size() ? *readers[i] : own, scanner.new_scratch(), shared_memos));
    // The matches a slot holds are bounded, whatever the medium (one short
    // magic repeated gives one every two bytes): a chunk that holds more is
    // searched only up to where its list is full, and the next chunk starts
    // there, as after a short read. The cut lies past the overlap, so the scan
    // always moves on.
    const SearchLimit match_limit{std::max<std::uint64_t>(chunk / 8, 1), static_cast<std::uint32_t>(overlap)};
    ChunkSequencer chunks(
        own, parallel_reads, ChunkPlaces(own, options.start, end, chunk, overlap),
        plan_read_ahead(total, chunk, overlap, threads), threads, [&](ChunkSlot& slot, unsigned w) {
            Helper& h = *helpers[w];
            if (slot.read_by_helper) {
                const std::uint64_t want = slot.want;
                auto got = read_chunk(h.reader, slot.pos, std::span<std::uint8_t>(slot.buf.get(), want));
                if (!got) slot.error = got.error();
                else slot.n = std::min(*got, want);
                if (!got || slot.n != want) {
                    slot.short_read = true;
                    return;
                }
            }
            const std::uint32_t cut = scanner.search(
                slot.data(), slot.matches,
                [&](const MagicMatch& m) { return worth_deciding(rows[m.entry], slot, m, options); }, match_limit,
                h.scan);
            if (cut != 0) slot.n = cut;
            slot.cut = cut != 0;
            slot.verdicts.resize(slot.matches.size());
            slot.found.clear();
            ChunkWorkers::mark_searched(slot);
            decide_ahead(rows, options, slot, h.served, h.probe, decider.covered_hint());
        });

    std::vector<Hit>& hits = decider.hits();
    while (ChunkSlot* slot = chunks.next()) {
        if (slot->error) {
            // The hits found before the failure are kept, with the reason.
            result.stopped_by = *slot->error;
            break;
        }
        const InOrderDecider::Outcome outcome = decider.decide(*slot);
        if (outcome == InOrderDecider::Outcome::Limit) {
            chunks.drop_ahead();
            end_capped_hits_at_next(hits);
            result.hits = std::move(hits);
            return result;
        }
        if (outcome == InOrderDecider::Outcome::Stopped) break;
        chunks.release();
    }
    chunks.drop_ahead();
    std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.offset < b.offset; });
    end_capped_hits_at_next(hits);
    result.hits = std::move(hits);
    return result;
}

}  // namespace mlr
