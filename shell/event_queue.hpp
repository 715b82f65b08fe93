#pragma once
// Events raised on any thread, handed to the main loop in the order they were
// raised. `wake` asks the main loop to call drain() once; it is called only
// when the queue goes from idle to pending, so a burst costs one wake-up.
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace mlr::shell {

struct QueuedEvent {
    std::string name;
    std::string payload_json;
};

class EventQueue {
public:
    explicit EventQueue(std::function<void()> wake) : wake_(std::move(wake)) {}

    void push(std::string name, std::string payload_json);  // any thread
    std::vector<QueuedEvent> drain();                       // the main loop's thread

private:
    std::function<void()> wake_;
    std::mutex mutex_;
    std::vector<QueuedEvent> pending_;
    bool wake_pending_ = false;
};

}  // namespace mlr::shell
