#include "core/carver/in_order_decider.hpp"

#include <algorithm>
#include <mutex>

#include "core/carver/candidate.hpp"
#include "core/checked.hpp"

namespace mlr {
namespace {

// However many candidates a chunk holds, progress is reported after this many
// decisions, so that the time between two reports (and before a stop is
// seen) stays bounded.
constexpr std::uint64_t kDecisionsPerReport = 4096;
// Decisions are handed to the scan's thread this many at a time.
constexpr std::uint32_t kVerdictBatch = 256;

}  // namespace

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

// Which candidates the scan examines depends on the hits before them (the
// covered-until rule), which the helper cannot know: it passes over those
// behind the mark the scan's thread has published (the mark only grows, so
// they are skipped), and those inside a hit of its own chunk (a guess: the
// scan's thread decides them itself if that hit turns out to be skipped).
void decide_ahead(std::span<const FormatSpec> rows, const ScanOptions& options, ChunkSlot& slot, ChunkReader& served,
                  ProbeScratch& scratch, const std::atomic<std::uint64_t>& covered_hint) {
    const auto count = static_cast<std::uint32_t>(slot.matches.size());
    served.set_chunk(slot.pos, slot.data());
    std::uint64_t covered_here = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (slot.abandoned.load(std::memory_order_relaxed)) return;
        const MagicMatch& m = slot.matches[i];
        const FormatSpec& row = rows[m.entry];
        const std::uint64_t offset = candidate_offset(row, slot.pos, m);
        std::uint8_t verdict = ChunkSlot::kRejected;
        if (options.skip_nested &&
            offset < std::max(covered_here, covered_hint.load(std::memory_order_relaxed))) {
            verdict = ChunkSlot::kPassedOver;
        } else if (std::optional<Hit> hit = decide_chosen(row, served, offset, scratch, options)) {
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

InOrderDecider::InOrderDecider(std::span<const FormatSpec> rows, ReadAt& medium, const ScanOptions& options,
                               std::uint64_t total, const ProgressCallback& progress, SharedProbeMemos& memos)
    : rows_(rows), options_(options), total_(total), progress_(progress), served_(medium), scratch_(memos) {}

InOrderDecider::Outcome InOrderDecider::decide(ChunkSlot& slot) {
    served_.set_chunk(slot.pos, slot.data());
    std::uint64_t decisions = 0;
    std::size_t next_found = 0;
    const auto count = static_cast<std::uint32_t>(slot.matches.size());
    for (std::uint32_t i = 0; i < count; ++i) {
        const MagicMatch& m = slot.matches[i];
        const FormatSpec& row = rows_[m.entry];
        const std::uint64_t offset = candidate_offset(row, slot.pos, m);
        if (options_.skip_nested && offset < covered_until_) continue;
        ChunkWorkers::wait_decided(slot, i);
        std::optional<Hit> hit;
        if (slot.verdicts[i] == ChunkSlot::kPassedOver) {
            hit = decide_chosen(row, served_, offset, scratch_, options_);
        } else if (slot.verdicts[i] == ChunkSlot::kFound) {
            std::lock_guard lock(slot.found_mu);  // the helper may be adding to it
            while (slot.found[next_found].first < i) ++next_found;
            hit = std::move(slot.found[next_found].second);
        }
        if (hit) {
            // A capped hit's end is a guess: it must not hide what follows it.
            if (hit->size_source != SizeSource::Capped) {
                covered_until_ = std::max(covered_until_, saturating_add(hit->offset, hit->size));
                covered_hint_.store(covered_until_, std::memory_order_relaxed);
            }
            hits_.push_back(std::move(*hit));
            if (options_.max_results != 0 && hits_.size() >= options_.max_results) return Outcome::Limit;
        }
        if (++decisions % kDecisionsPerReport == 0 &&
            !progress_(ProgressUpdate{slot.pos + m.end - options_.start, total_, hits_.size(), ProgressPhase::Scanning}))
            return Outcome::Stopped;
    }
    if (!progress_(ProgressUpdate{slot.pos + slot.n - options_.start, total_, hits_.size(), ProgressPhase::Scanning}))
        return Outcome::Stopped;
    return Outcome::Next;
}

}  // namespace mlr
