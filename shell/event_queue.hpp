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
    std::string payload_json;  // empty when the payload waits at `resource`
    std::string resource;      // a path of the page's scheme, or empty
    std::string text_key = std::string();  // {"key", "params", "text"} of the text it shows, or empty
};

class EventQueue {
public:
    explicit EventQueue(std::function<void()> wake) : wake_(std::move(wake)) {}

    void push(QueuedEvent event);       // any thread
    std::vector<QueuedEvent> drain();                       // the main loop's thread

private:
    std::function<void()> wake_;
    std::mutex mutex_;
    std::vector<QueuedEvent> pending_;
    bool wake_pending_ = false;
};

}  // namespace mlr::shell
