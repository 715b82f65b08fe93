#pragma once
// Internal to the engine (the application includes the headers listed in core/README.md).
// The automaton's search is the slowest step of a scan: helper threads search
// chunks that the scan's own thread has read, while that thread reads further
// and examines the chunks already searched, in order. Only the scan's thread
// touches the medium and decides candidates, so the results are those of a
// search made chunk after chunk.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "core/carver/signature_scanner.hpp"
#include "core/result.hpp"

namespace mlr {

struct ChunkSlot {
    // Made once per scan and never zero-filled: only the bytes that a read
    // gave are ever looked at, and clearing tens of megabytes (and taking
    // their page faults twice) cost a quarter of a scan from the page cache.
    std::unique_ptr<std::uint8_t[]> buf;
    std::uint64_t pos = 0;             // absolute offset of buf[0]
    std::uint64_t n = 0;               // bytes that came
    std::uint64_t examined_until = 0;  // end of the data of the chunk searched before this one
    std::optional<Error> error;        // the read failed: the scan ends there
    std::vector<MagicMatch> matches;   // in the order of examination
    bool searched = false;             // guarded by the pool

    std::span<const std::uint8_t> data() const { return {buf.get(), n}; }
};

// How much the scan reads ahead: `depth` slots of `slot_bytes` each.
struct ReadAheadPlan {
    std::uint64_t slot_bytes;
    std::uint64_t depth;
};
// For `total` bytes to scan in chunks of `chunk` that share `overlap` bytes,
// with `threads` helper threads searching.
ReadAheadPlan plan_read_ahead(std::uint64_t total, std::uint64_t chunk, std::uint64_t overlap, unsigned threads);

class SearchPool {
public:
    using Job = std::function<void(ChunkSlot&, const ScanScratch&)>;

    // With 0 threads, or when none can be started, submit() searches at once.
    SearchPool(const SignatureScanner& scanner, unsigned threads, Job job);
    ~SearchPool();  // waits for the searches under way; drops the others
    SearchPool(const SearchPool&) = delete;
    SearchPool& operator=(const SearchPool&) = delete;

    void submit(ChunkSlot& slot);
    void wait(ChunkSlot& slot);

    // Helper threads worth starting on this machine.
    static unsigned default_threads();

private:
    void work(const ScanScratch& scratch);

    Job job_;
    ScanScratch inline_scratch_;
    std::vector<ScanScratch> scratches_;
    std::vector<std::thread> threads_;
    std::mutex mu_;
    std::condition_variable job_ready_, job_done_;
    std::deque<ChunkSlot*> queue_;
    bool stopping_ = false;
};

}  // namespace mlr
