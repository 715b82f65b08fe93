#include "core/carver/deep_scan.hpp"

#include <algorithm>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>

#include "core/carver/candidate.hpp"
#include "core/carver/chunk_reader.hpp"
#include "core/carver/chunk_workers.hpp"
#include "core/probe.hpp"
#include "core/carver/signature_scanner.hpp"
#include "core/checked.hpp"

namespace mlr {
namespace {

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

// A row takes part when it may find a file of a chosen category; a file it
// finds of another (a WAV, when only images are asked for) is dropped.
std::optional<Hit> decide_chosen(const FormatSpec& row, ReadAt& medium, std::uint64_t offset, ProbeScratch& scratch,
                                 const ScanOptions& o) {
    std::optional<Hit> hit = decide_candidate(row, medium, offset, &scratch);
    if (hit && !o.categories.empty() && !o.categories.contains(hit->category)) hit.reset();
    return hit;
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

// Decisions are handed to the scan's thread this many at a time.
constexpr std::uint32_t kVerdictBatch = 256;

// A helper decides the candidates of its chunk ahead of the scan's thread.
// Which candidates the scan examines depends on the hits before them (the
// covered-until rule), which the helper cannot know: it passes over those
// behind the mark the scan's thread has published (the mark only grows, so
// they are skipped), and those inside a hit of its own chunk (a guess: the
// scan's thread decides them itself if that hit turns out to be skipped).
void decide_ahead(const SignatureScanner& scanner, const ScanOptions& options, ChunkSlot& slot, Helper& h,
                  const std::atomic<std::uint64_t>& covered_hint) {
    const auto count = static_cast<std::uint32_t>(slot.matches.size());
    h.served.set_chunk(slot.pos, slot.data());
    std::uint64_t covered_here = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (slot.abandoned.load(std::memory_order_relaxed)) return;
        const MagicMatch& m = slot.matches[i];
        const FormatSpec& row = scanner.entries()[m.entry];
        const std::uint64_t offset = slot.pos + m.end - row.magic.size() - row.magic_offset;
        std::uint8_t verdict = ChunkSlot::kRejected;
        if (options.skip_nested &&
            offset < std::max(covered_here, covered_hint.load(std::memory_order_relaxed))) {
            verdict = ChunkSlot::kPassedOver;
        } else if (std::optional<Hit> hit = decide_chosen(row, h.served, offset, h.probe, options)) {
            if (hit->size_source != SizeSource::Capped)
                covered_here = std::max(covered_here, saturating_add(hit->offset, hit->size));
            verdict = ChunkSlot::kFound;
            std::lock_guard lock(slot.found_mu);  // hits are few: a lock each costs nothing
            slot.found.emplace_back(i, std::move(*hit));
        }
        slot.verdicts[i] = verdict;
        if ((i + 1) % kVerdictBatch == 0) ChunkWorkers::mark_decided(slot, i + 1);
    }
    ChunkWorkers::mark_decided(slot, count);
}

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
    std::vector<Hit>& hits = result.hits;
    if (scanner.entries().empty() || options.start >= end) return result;

    const std::uint64_t chunk = std::clamp(options.chunk_size, kMinScanChunk, kMaxScanChunk);
    const std::uint64_t overlap = scanner.max_magic_len() - 1;
    const std::uint64_t total = end - options.start;
    const std::uint64_t sector = std::max<std::uint64_t>(medium.sector_size(), 1);
    const unsigned threads = ChunkWorkers::default_threads();
    const ReadAheadPlan plan = plan_read_ahead(total, chunk, overlap, threads);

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

    // The slots outlive the helpers, which may still be working on one.
    std::vector<std::unique_ptr<ChunkSlot>> slots;
    std::deque<ChunkSlot*> idle, queued;
    for (std::uint64_t i = 0; i < plan.depth; ++i) {
        slots.push_back(std::make_unique<ChunkSlot>());
        slots.back()->buf = make_chunk_buffer(plan.slot_bytes);
        idle.push_back(slots.back().get());
    }
    // This thread's reads, and the helpers' when they share the medium.
    LockedReader locked(medium);
    ReadAt& own = parallel_reads ? medium : locked;
    // What the candidates learn that costs a pass over the medium (the end
    // records of archives) is learnt once for all the threads.
    SharedProbeMemos shared_memos;
    std::vector<std::unique_ptr<Helper>> helpers;
    for (unsigned i = 0; i <= threads; ++i)  // the last one works on this thread
        helpers.push_back(
            std::make_unique<Helper>(i < readers.size() ? *readers[i] : own, scanner.new_scratch(), shared_memos));
    std::atomic<std::uint64_t> covered_hint{0};  // covered_until, as this thread last set it
    // The matches a slot holds are bounded, whatever the medium (one short
    // magic repeated gives one every two bytes): a chunk that holds more is
    // searched only up to where its list is full, and the next chunk starts
    // there, as after a short read. The cut lies past the overlap, so the scan
    // always moves on.
    const SearchLimit match_limit{std::max<std::uint64_t>(chunk / 8, 1), static_cast<std::uint32_t>(overlap)};
    ChunkWorkers workers(threads, [&](ChunkSlot& slot, unsigned w) {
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
            [&](const MagicMatch& m) { return worth_deciding(scanner.entries()[m.entry], slot, m, options); },
            match_limit, h.scan);
        if (cut != 0) slot.n = cut;
        slot.cut = cut != 0;
        slot.verdicts.resize(slot.matches.size());
        slot.found.clear();
        ChunkWorkers::mark_searched(slot);
        decide_ahead(scanner, options, slot, h, covered_hint);
    });

    // Where each read starts depends on what the reads before it gave: a
    // whole read moves on by a chunk, a short one at damage moves on past it.
    std::uint64_t pos = options.start, data_end = 0, step = sector, last_bad = 0;
    bool reading = true;
    enum class Taken { Scan, Skip, Failed };
    // The sequential rule, given what the read of `slot` at `pos` gave.
    const auto take = [&](ChunkSlot& slot, const Result<std::uint64_t>& got) {
        if (!got) {
            // Reported when the scan reaches this chunk, as a scan made
            // chunk after chunk would (a stop before then hides it).
            slot.error = got.error();
            reading = false;
            return Taken::Failed;
        }
        const std::uint64_t n = std::min(*got, slot.want);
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
            return Taken::Skip;
        }
        if (step > sector) {
            // The growing step may have passed where the damage ends:
            // find the first readable sector after the last unreadable one
            // and read on from there.
            step = sector;
            const std::uint64_t from = first_readable_after(own, last_bad, pos, sector);
            if (from < pos) {
                pos = from;
                return Taken::Skip;
            }
        }
        slot.pos = pos;
        slot.n = n;
        slot.examined_until = data_end;
        slot.error.reset();
        data_end = pos + n;
        if (n <= overlap) {
            reading = false;  // the scan could not advance
        } else {
            pos += n - overlap;
            reading = pos < end;
        }
        return Taken::Scan;
    };
    // Hands out the chunks that come next while slots are free. After whole
    // reads the next place is known before the read is made: the helpers read
    // ahead there; a short read (seen in order, below) drops what was read
    // after it. Past damage, this thread reads one chunk at a time until the
    // reads are whole again.
    const auto read_ahead = [&] {
        while (reading && !idle.empty()) {
            ChunkSlot& slot = *idle.front();
            slot.want = std::min(chunk + overlap, end - pos);
            slot.short_read = false;
            slot.cut = false;
            if (parallel_reads && step == sector) {
                slot.read_by_helper = true;
                take(slot, slot.want);  // as if it came whole
            } else {
                slot.read_by_helper = false;
                slot.pos = pos;
                const Taken t = take(slot, read_chunk(own, pos, std::span<std::uint8_t>(slot.buf.get(), slot.want)));
                if (t == Taken::Skip) continue;
                if (t == Taken::Failed) {
                    idle.pop_front();
                    queued.push_back(&slot);
                    return;
                }
            }
            idle.pop_front();
            queued.push_back(&slot);
            workers.submit(slot);
        }
    };
    // The helpers are told to drop what they have not begun, and the slots come back.
    const auto drop_queued = [&] {
        for (ChunkSlot* s : queued) s->abandoned.store(true, std::memory_order_relaxed);
        for (ChunkSlot* s : queued) {
            ChunkWorkers::wait(*s);
            idle.push_back(s);
        }
        queued.clear();
    };

    ChunkReader served(own);
    ProbeScratch probe_scratch(shared_memos);
    std::uint64_t covered_until = 0;
    bool stopped = false;
    while (!stopped) {
        read_ahead();
        if (queued.empty()) break;
        ChunkSlot& slot = *queued.front();
        ChunkWorkers::wait_searched(slot);
        if (slot.short_read) {
            // The reads ahead of it assumed a whole read: they go, and the
            // sequential rule goes on from what this one gave.
            ChunkWorkers::wait(slot);
            queued.pop_front();
            drop_queued();
            pos = slot.pos;
            data_end = slot.examined_until;
            reading = true;
            slot.short_read = false;
            const Taken t = take(slot, slot.error ? Result<std::uint64_t>(*slot.error) : Result<std::uint64_t>(slot.n));
            if (t == Taken::Skip) {
                idle.push_front(&slot);
                continue;
            }
            queued.push_front(&slot);
            if (t == Taken::Scan) {
                slot.read_by_helper = false;
                workers.submit(slot);
                ChunkWorkers::wait_searched(slot);
            }
        }
        if (slot.cut) {
            // The chunks handed out after it assumed it whole: they go, and
            // the sequential rule goes on from where its search stopped.
            queued.pop_front();
            drop_queued();
            queued.push_front(&slot);
            pos = slot.pos;
            data_end = slot.examined_until;
            step = sector;  // a chunk was scanned here: no damage being stepped over
            reading = true;
            take(slot, slot.n);
        }
        if (slot.error) {
            // The hits found before the failure are kept, with the reason.
            result.stopped_by = *slot.error;
            break;
        }

        // The candidates in order, with the rules that depend on what came
        // before; the helper has decided them, all but those it passed over.
        served.set_chunk(slot.pos, slot.data());
        std::uint64_t decisions = 0;
        std::size_t next_found = 0;
        const auto count = static_cast<std::uint32_t>(slot.matches.size());
        for (std::uint32_t i = 0; i < count; ++i) {
            const MagicMatch& m = slot.matches[i];
            const FormatSpec& row = scanner.entries()[m.entry];
            const std::uint64_t offset = slot.pos + m.end - row.magic.size() - row.magic_offset;
            if (options.skip_nested && offset < covered_until) continue;
            ChunkWorkers::wait_decided(slot, i);
            std::optional<Hit> hit;
            if (slot.verdicts[i] == ChunkSlot::kPassedOver) {
                hit = decide_chosen(row, served, offset, probe_scratch, options);
            } else if (slot.verdicts[i] == ChunkSlot::kFound) {
                std::lock_guard lock(slot.found_mu);  // the helper may be adding to it
                while (slot.found[next_found].first < i) ++next_found;
                hit = std::move(slot.found[next_found].second);
            }
            if (hit) {
                // A capped hit's end is a guess: it must not hide what follows it.
                if (hit->size_source != SizeSource::Capped) {
                    covered_until = std::max(covered_until, saturating_add(hit->offset, hit->size));
                    covered_hint.store(covered_until, std::memory_order_relaxed);
                }
                hits.push_back(std::move(*hit));
                if (options.max_results != 0 && hits.size() >= options.max_results) {
                    drop_queued();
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
        queued.pop_front();
        ChunkWorkers::wait(slot);
        idle.push_back(&slot);
    }
    drop_queued();
    std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.offset < b.offset; });
    end_capped_hits_at_next(hits);
    return result;
}

}  // namespace mlr
