#pragma once
// Internal to the engine (the application includes the headers listed in core/README.md).
// The candidates of a scan's chunks decided as a scan made candidate after
// candidate would: in the order of the medium, each skipped when a hit before
// it already covers it (nested files skipped), until the hit limit, with
// progress reported as it goes. The helpers decide ahead what they can;
// the scan's thread takes their verdicts in order and decides the rest.
#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/carver/chunk_reader.hpp"
#include "core/carver/chunk_workers.hpp"
#include "core/carver/hit.hpp"
#include "core/carver/scan_options.hpp"
#include "core/format_spec.hpp"
#include "core/probe.hpp"
#include "core/progress.hpp"

namespace mlr {

// Where the file of match `m` of a chunk at `chunk_pos` begins. The scan keeps
// only matches for which this lies on the medium (see worth_deciding).
inline std::uint64_t candidate_offset(const FormatSpec& row, std::uint64_t chunk_pos, const MagicMatch& m) {
    return chunk_pos + m.end - row.magic.size() - row.magic_offset;
}

// The tests of an occurrence that need nothing but its place, made while
// searching so that only candidates worth deciding are kept.
bool worth_deciding(const FormatSpec& row, const ChunkSlot& slot, const MagicMatch& m, const ScanOptions& o);

// The candidate decided, and dropped when its file is of a category not chosen.
std::optional<Hit> decide_chosen(const FormatSpec& row, ReadAt& medium, std::uint64_t offset, ProbeScratch& scratch,
                                 const ScanOptions& o);

// On a helper thread, once the slot is searched: decides its candidates ahead
// of the scan's thread, through `served` (a reader over the chunk) and
// `scratch`. `covered_hint` is the covered-until mark the scan's thread last
// published (see InOrderDecider).
void decide_ahead(std::span<const FormatSpec> rows, const ScanOptions& options, ChunkSlot& slot, ChunkReader& served,
                  ProbeScratch& scratch, const std::atomic<std::uint64_t>& covered_hint);

class InOrderDecider {
public:
    // `rows` indexed by MagicMatch::entry; `medium` is read by the candidates
    // the helpers passed over; progress counts from options.start over `total`.
    InOrderDecider(std::span<const FormatSpec> rows, ReadAt& medium, const ScanOptions& options, std::uint64_t total,
                   const ProgressCallback& progress, SharedProbeMemos& memos);

    enum class Outcome {
        Next,     // the chunk is done: on to the next
        Limit,    // the hit limit is reached
        Stopped,  // progress answered false
    };
    // The candidates of `slot` (searched, its verdicts coming from a helper),
    // in order; hits are appended to hits().
    Outcome decide(ChunkSlot& slot);

    std::vector<Hit>& hits() { return hits_; }
    // Where the last hit that hides what lies inside it ends, for the helpers.
    const std::atomic<std::uint64_t>& covered_hint() const { return covered_hint_; }

private:
    std::span<const FormatSpec> rows_;
    const ScanOptions& options_;
    std::uint64_t total_;
    const ProgressCallback& progress_;
    ChunkReader served_;
    ProbeScratch scratch_;
    std::vector<Hit> hits_;
    std::uint64_t covered_until_ = 0;
    std::atomic<std::uint64_t> covered_hint_{0};
};

}  // namespace mlr
