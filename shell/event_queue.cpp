#include "shell/event_queue.hpp"

#include <utility>

namespace mlr::shell {

void EventQueue::push(std::string name, std::string payload_json) {
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        pending_.push_back({std::move(name), std::move(payload_json)});
        wake = !wake_pending_;
        wake_pending_ = true;
    }
    if (wake) wake_();
}

std::vector<QueuedEvent> EventQueue::drain() {
    std::lock_guard lock(mutex_);
    wake_pending_ = false;
    return std::exchange(pending_, {});
}

}  // namespace mlr::shell
