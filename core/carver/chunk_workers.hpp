#pragma once
// Internal to the engine (the application includes the headers listed in core/README.md).
// The helper threads of a scan. Each takes a chunk slot at a time and does to
// it what the scan asks (read it, search it, decide its candidates); the
// scan's own thread hands the slots out in the order of the medium and takes
// them back in that order, so whatever depends on what came before is applied
// there, as a scan made chunk after chunk would.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "core/carver/hit.hpp"
#include "core/carver/signature_scanner.hpp"
#include "core/result.hpp"

namespace mlr {

struct FreeChunkBuffer {
    void operator()(std::uint8_t* p) const { std::free(p); }
};

struct ChunkSlot {
    // Made once per scan and never zero-filled: only the bytes that a read
    // gave are ever looked at, and clearing tens of megabytes (and taking
    // their page faults twice) cost a quarter of a scan from the page cache.
    std::unique_ptr<std::uint8_t[], FreeChunkBuffer> buf;
    std::uint64_t pos = 0;             // absolute offset of buf[0]
    std::uint64_t want = 0;            // bytes asked of the medium
    std::uint64_t n = 0;               // bytes that came
    std::uint64_t examined_until = 0;  // end of the data of the chunk searched before this one
    std::optional<Error> error;        // the read failed: the scan ends there
    std::vector<MagicMatch> matches;   // in the order of examination
    // Set by the scan's thread before the slot is handed out: a helper reads
    // the chunk first, at a place that assumes every read before it was whole.
    bool read_by_helper = false;
    // A helper's read gave less than `want` (or failed): nothing more was done.
    bool short_read = false;
    // The chunk held so many occurrences that its search stopped keeping them
    // part-way: `n` now ends there, and the chunk after it starts there.
    bool cut = false;
    // What the helper decided of each match, in order: verdicts[i] is valid
    // for i < decided. One byte each: a chunk of one short magic repeated
    // holds a match every two bytes. The hits, with their match's index.
    static constexpr std::uint8_t kRejected = 0;
    static constexpr std::uint8_t kFound = 1;
    static constexpr std::uint8_t kPassedOver = 2;  // left to the scan's thread
    std::vector<std::uint8_t> verdicts;
    std::vector<std::pair<std::uint32_t, Hit>> found;  // guarded by found_mu
    std::mutex found_mu;
    // The scan no longer needs it (a read before it was short, or the scan ends).
    std::atomic<bool> abandoned{false};
    // `searched` and `done` stay true while no work is pending on the slot
    // (a slot that the scan's thread read and found failed is never handed out).
    std::atomic<bool> searched{true};        // `matches` is ready
    std::atomic<std::uint32_t> decided{0};   // verdicts ready
    std::atomic<bool> done{true};            // the helper has finished with it

    std::span<const std::uint8_t> data() const { return {buf.get(), n}; }
};

// How much the scan reads ahead: `depth` slots of `slot_bytes` each.
struct ReadAheadPlan {
    std::uint64_t slot_bytes;
    std::uint64_t depth;
};
// For `total` bytes to scan in chunks of `chunk` that share `overlap` bytes,
// with `threads` helper threads.
ReadAheadPlan plan_read_ahead(std::uint64_t total, std::uint64_t chunk, std::uint64_t overlap, unsigned threads);

// A slot buffer of `bytes`, on huge pages where the system offers them: the
// copy from the page cache into it then takes a few page faults and TLB
// misses instead of one per 4 KiB.
std::unique_ptr<std::uint8_t[], FreeChunkBuffer> make_chunk_buffer(std::uint64_t bytes);

class ChunkWorkers {
public:
    // Does the scan's work on one slot, on helper `worker` (0 .. threads-1,
    // or `threads` when the work runs on the scan's own thread).
    using Job = std::function<void(ChunkSlot&, unsigned worker)>;

    // With 0 threads, or when none can be started, submit() does the work at once.
    ChunkWorkers(unsigned threads, Job job);
    ~ChunkWorkers();  // waits for the work under way; drops the rest
    ChunkWorkers(const ChunkWorkers&) = delete;
    ChunkWorkers& operator=(const ChunkWorkers&) = delete;

    void submit(ChunkSlot& slot);
    // Until the helper has finished with the slot.
    static void wait(const ChunkSlot& slot);
    // Until the slot's matches are ready, or the helper has finished with it
    // without searching (a short read). The job marks its search with
    // mark_searched().
    static void wait_searched(const ChunkSlot& slot);
    // Until verdicts[i] is ready; `i` below the count of matches.
    static void wait_decided(const ChunkSlot& slot, std::uint32_t i);
    static void mark_searched(ChunkSlot& slot);
    static void mark_decided(ChunkSlot& slot, std::uint32_t count);
    unsigned threads() const { return static_cast<unsigned>(threads_.size()); }

    // Helper threads worth starting: the processors this process may run on.
    static unsigned default_threads();

private:
    void work(unsigned worker);
    static void finish(ChunkSlot& slot);

    Job job_;
    unsigned inline_worker_;
    std::vector<std::thread> threads_;
    std::mutex mu_;
    std::condition_variable job_ready_;
    std::deque<ChunkSlot*> queue_;
    bool stopping_ = false;
};

}  // namespace mlr
