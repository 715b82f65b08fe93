/*
 * Searches chunk slots on helper threads while the caller submits slots and later waits on each;
 * every helper has its own scratch cloned from the scanner. One mutex guards the queue, the stop
 * flag and each slot's searched flag. With no thread started, submit runs the job at once and wait
 * returns at once.
 */
#include "core/carver/search_pool.hpp"

#include <algorithm>
#include <system_error>

namespace mlr {

SearchPool::SearchPool(const SignatureScanner& scanner, unsigned threads, Job job)
    : job_(std::move(job)), inline_scratch_(scanner.new_scratch()) {
    scratches_.reserve(threads);
    // Every scratch exists before the first thread starts, so the vector never moves under a
    // worker's element.
    for (unsigned i = 0; i < threads; ++i) scratches_.push_back(scanner.new_scratch());
    for (unsigned i = 0; i < threads; ++i) {
        try {
            threads_.emplace_back([this, i] { work(scratches_[i]); });
        } catch (const std::system_error&) {
            break;  // the threads started so far, or none: searches run inline
        }
    }
}

SearchPool::~SearchPool() {
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
        // Queued slots are dropped; a worker in the middle of a job finishes it, then sees the
        // flag and exits.
        queue_.clear();
    }
    job_ready_.notify_all();
    for (auto& t : threads_) t.join();
}

unsigned SearchPool::default_threads() {
    // The scan's own thread reads and decides; the machine is shared.
    const unsigned hw = std::thread::hardware_concurrency();
    // E.g. 8 hardware threads give 4 helpers, 2 give 1, and an unknown count (0) gives 1.
    return std::clamp(hw > 1 ? hw - 1 : 1u, 1u, 4u);
}

void SearchPool::submit(ChunkSlot& slot) {
    if (threads_.empty()) {
        job_(slot, inline_scratch_);
        slot.searched = true;
        return;
    }
    {
        std::lock_guard lock(mu_);
        slot.searched = false;
        queue_.push_back(&slot);
    }
    job_ready_.notify_one();
}

void SearchPool::wait(ChunkSlot& slot) {
    if (threads_.empty()) return;
    std::unique_lock lock(mu_);
    job_done_.wait(lock, [&] { return slot.searched; });
}

void SearchPool::work(const ScanScratch& scratch) {
    for (;;) {
        ChunkSlot* slot = nullptr;
        {
            std::unique_lock lock(mu_);
            job_ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (stopping_) return;
            slot = queue_.front();
            queue_.pop_front();
        }
        job_(*slot, scratch);
        {
            std::lock_guard lock(mu_);
            slot->searched = true;
        }
        job_done_.notify_all();
    }
}

}  // namespace mlr
