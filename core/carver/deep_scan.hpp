#pragma once
// The deep scan: the medium read raw, front to back, in overlapping chunks;
// every magic of every row that takes part found in one pass over each chunk;
// each occurrence decided by the row's validator, size finder, trailer and
// size bounds.
#include <optional>
#include <vector>

#include "core/carver/hit.hpp"
#include "core/progress.hpp"
#include "core/carver/scan_options.hpp"
#include "core/read_at.hpp"
#include "core/result.hpp"

namespace mlr {

class SignatureScanner;  // built once by the caller that scans many media with one row set

// The largest chunk a scan uses, whatever the options ask: the memory of a
// scan stays bounded and a chunk always fits one automaton call.
inline constexpr std::uint64_t kMaxScanChunk = 64ull * 1024 * 1024;
inline constexpr std::uint64_t kMinScanChunk = 64 * 1024;

// What a scan found, and why it ended early when it did not reach its end.
struct ScanHits {
    // Sorted by offset (stable); in the order found when `max_results` ended the scan.
    std::vector<Hit> hits;
    // A read of the medium that failed (it could not be positioned): the scan
    // ended there, and `hits` holds every hit found before it.
    std::optional<Error> stopped_by;
};

// A false answer of the callback ends the scan normally. Unreadable places
// are stepped over, not errors.
ScanHits deep_scan(ReadAt& medium, const ScanOptions& options, ProgressCallback progress = {});
ScanHits scan_hits(SignatureScanner& scanner, ReadAt& medium, const ScanOptions& options,
                   const ProgressCallback& progress);

}  // namespace mlr
