#pragma once
// Texts too large to hand to the page through the main loop in one call
// (the result of an analysis: tens of megabytes). Each is stored under a
// path of the page's own scheme; the page fetches it once, in pieces that
// the main loop sends one at a time, and the text is freed once sent.
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace mlr::shell {

class PageResources {
public:
    // Keeps `text` and returns the path the page fetches it at. A text the
    // page never fetches (it reloaded meanwhile) is dropped once `kept`
    // newer ones wait, so it never stays for good.
    std::string put(std::string text);  // any thread
    // The text at `path`, handed over and forgotten; nothing when there is none.
    std::optional<std::string> take(std::string_view path);  // any thread

    static constexpr std::string_view kPrefix = "/event/";
    static constexpr std::size_t kept = 4;

private:
    std::mutex mutex_;
    std::uint64_t next_ = 0;
    std::deque<std::pair<std::string, std::string>> texts_;  // path, text; oldest first
};

}  // namespace mlr::shell
