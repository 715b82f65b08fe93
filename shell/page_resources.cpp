/*
 * Keeps large texts under numbered paths in a mutex-guarded queue and hands each one out run by
 * run. put appends a text and drops the oldest once kept texts are waiting. take finds a text by
 * its path and returns the next run of whole lines after the bytes already taken. On the call
 * after the last run, take returns an empty string and erases the text.
 */
#include "shell/page_resources.hpp"

namespace mlr::shell {

std::string PageResources::put(std::string text) {
    // A displaced text is moved here so that its memory is freed when the function returns, after
    // the lock declared below has been released.
    std::string dropped;  // freed outside the lock
    std::lock_guard lock(mutex_);
    // The counter is bumped under the lock, so each put gets a distinct path: /event/1, then
    // /event/2, and so on.
    std::string path = std::string(kPrefix) + std::to_string(++next_);
    if (texts_.size() >= kept) {
        dropped = std::move(texts_.front().text);
        texts_.pop_front();
    }
    texts_.push_back({path, std::move(text)});
    return path;
}

std::optional<std::string> PageResources::take(std::string_view path, std::size_t most) {
    std::string done;  // freed outside the lock
    std::lock_guard lock(mutex_);
    for (auto it = texts_.begin(); it != texts_.end(); ++it) {
        if (it->path != path) continue;
        const std::string_view rest = std::string_view(it->text).substr(it->taken);
        // Only the call after the last run erases the text, so the page always gets the empty run
        // that ends its fetching.
        if (rest.empty()) {
            done = std::move(it->text);
            texts_.erase(it);
            return std::string();
        }
        std::size_t end = rest.size();
        if (most < rest.size()) {
            // Up to the last line end within `most`, or past the one long line.
            const std::size_t cut = most ? rest.rfind('\n', most - 1) : std::string_view::npos;
            const std::size_t next = rest.find('\n', most);
            end = cut != std::string_view::npos ? cut + 1 : next != std::string_view::npos ? next + 1 : rest.size();
        }
        it->taken += end;
        return std::string(rest.substr(0, end));
    }
    return std::nullopt;
}

}  // namespace mlr::shell
