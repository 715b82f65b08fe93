#include "shell/page_resources.hpp"

namespace mlr::shell {

std::string PageResources::put(std::string text) {
    std::string dropped;  // freed outside the lock
    std::lock_guard lock(mutex_);
    std::string path = std::string(kPrefix) + std::to_string(++next_);
    if (texts_.size() >= kept) {
        dropped = std::move(texts_.front().second);
        texts_.pop_front();
    }
    texts_.emplace_back(path, std::move(text));
    return path;
}

std::optional<std::string> PageResources::take(std::string_view path) {
    std::lock_guard lock(mutex_);
    for (auto it = texts_.begin(); it != texts_.end(); ++it) {
        if (it->first != path) continue;
        std::string text = std::move(it->second);
        texts_.erase(it);
        return text;
    }
    return std::nullopt;
}

}  // namespace mlr::shell
