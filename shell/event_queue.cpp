/*
 * Collects events under a mutex and wakes the main loop only when the queue turns from idle to
 * pending.
 */
#include "shell/event_queue.hpp"

#include <utility>

namespace mlr::shell {

void EventQueue::push(QueuedEvent event) {
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        pending_.push_back(std::move(event));
        wake = !wake_pending_;
        wake_pending_ = true;
    }
    // Called outside the lock, so the wake callback may itself take time or reenter without
    // deadlock.
    if (wake) wake_();
}

std::vector<QueuedEvent> EventQueue::drain() {
    std::lock_guard lock(mutex_);
    // Cleared here so that the next push after this drain wakes the loop again.
    wake_pending_ = false;
    return std::exchange(pending_, {});
}

}  // namespace mlr::shell
