#include "core/carver/chunk_workers.hpp"

#include <sched.h>

#include <algorithm>
#include <new>
#include <system_error>

#include "core/huge_pages.hpp"

namespace mlr {
namespace {

// Chunks read ahead of the one being examined are bounded by this much memory.
constexpr std::uint64_t kReadAheadBytes = 128ull * 1024 * 1024;
// Past this many helpers a scan from memory gains nothing more (measured:
// the memory's bandwidth is spent), and each one costs read-ahead memory.
constexpr unsigned kMaxHelpers = 4;

}  // namespace

ReadAheadPlan plan_read_ahead(std::uint64_t total, std::uint64_t chunk, std::uint64_t overlap, unsigned threads) {
    // A slot never holds more than the part of the medium to be scanned, and
    // a small medium needs no more slots than it has chunks.
    const std::uint64_t slot = std::min(chunk + overlap, total);
    const std::uint64_t chunks = total / chunk + 1;
    const std::uint64_t depth = std::clamp<std::uint64_t>(kReadAheadBytes / (chunk + overlap), 2, threads + 2);
    return {slot, std::min(depth, chunks)};
}

std::unique_ptr<std::uint8_t[], FreeChunkBuffer> make_chunk_buffer(std::uint64_t bytes) {
    void* mem = nullptr;
    if (bytes >= kHugePage) {
        const std::uint64_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
        mem = std::aligned_alloc(kHugePage, rounded);
        if (mem != nullptr) advise_huge_pages(mem, bytes);
    } else {
        mem = std::malloc(std::max<std::uint64_t>(bytes, 1));
    }
    if (mem == nullptr) throw std::bad_alloc();
    return std::unique_ptr<std::uint8_t[], FreeChunkBuffer>(static_cast<std::uint8_t*>(mem));
}

ChunkWorkers::ChunkWorkers(unsigned threads, Job job) : job_(std::move(job)), inline_worker_(threads) {
    for (unsigned i = 0; i < threads; ++i) {
        try {
            threads_.emplace_back([this, i] { work(i); });
        } catch (const std::system_error&) {
            break;  // the threads started so far, or none: the work runs inline
        }
    }
}

ChunkWorkers::~ChunkWorkers() {
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
        for (ChunkSlot* slot : queue_) finish(*slot);
        queue_.clear();
    }
    job_ready_.notify_all();
    for (auto& t : threads_) t.join();
}

unsigned ChunkWorkers::default_threads() {
    // The processors this process may run on (taskset, a container's share),
    // not the machine's count.
    cpu_set_t set;
    CPU_ZERO(&set);
    unsigned cpus = 0;
    if (::sched_getaffinity(0, sizeof set, &set) == 0) cpus = static_cast<unsigned>(CPU_COUNT(&set));
    if (cpus == 0) cpus = std::thread::hardware_concurrency();
    return std::clamp(cpus, 1u, kMaxHelpers);
}

void ChunkWorkers::submit(ChunkSlot& slot) {
    slot.abandoned.store(false, std::memory_order_relaxed);
    slot.searched.store(false, std::memory_order_relaxed);
    slot.decided.store(0, std::memory_order_relaxed);
    slot.done.store(false, std::memory_order_relaxed);
    if (threads_.empty()) {
        job_(slot, inline_worker_);
        finish(slot);
        return;
    }
    {
        std::lock_guard lock(mu_);
        queue_.push_back(&slot);
    }
    job_ready_.notify_one();
}

void ChunkWorkers::finish(ChunkSlot& slot) {
    // A job that ended early (a short read, an abandoned slot) never marked
    // its search done: whoever waits for it learns it from `short_read`, or
    // does not look.
    if (!slot.searched.load(std::memory_order_relaxed)) {
        slot.searched.store(true, std::memory_order_release);
        slot.searched.notify_all();
    }
    slot.done.store(true, std::memory_order_release);
    slot.done.notify_all();
}

void ChunkWorkers::wait(const ChunkSlot& slot) {
    while (!slot.done.load(std::memory_order_acquire)) slot.done.wait(false, std::memory_order_acquire);
}

void ChunkWorkers::wait_searched(const ChunkSlot& slot) {
    while (!slot.searched.load(std::memory_order_acquire)) slot.searched.wait(false, std::memory_order_acquire);
}

void ChunkWorkers::wait_decided(const ChunkSlot& slot, std::uint32_t i) {
    for (std::uint32_t d = slot.decided.load(std::memory_order_acquire); d <= i;
         d = slot.decided.load(std::memory_order_acquire))
        slot.decided.wait(d, std::memory_order_acquire);
}

void ChunkWorkers::mark_searched(ChunkSlot& slot) {
    slot.searched.store(true, std::memory_order_release);
    slot.searched.notify_all();
}

void ChunkWorkers::mark_decided(ChunkSlot& slot, std::uint32_t count) {
    slot.decided.store(count, std::memory_order_release);
    slot.decided.notify_all();
}

void ChunkWorkers::work(unsigned worker) {
    for (;;) {
        ChunkSlot* slot = nullptr;
        {
            std::unique_lock lock(mu_);
            job_ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (stopping_) return;
            slot = queue_.front();
            queue_.pop_front();
        }
        if (!slot->abandoned.load(std::memory_order_relaxed)) job_(*slot, worker);
        finish(*slot);
    }
}

}  // namespace mlr
