#pragma once
// Texts too large to hand to the page through the main loop in one call
// (the result of an analysis: tens of megabytes). Each is stored under a
// path of the page's own scheme; the page fetches it there in runs of whole
// lines, one fetch after another, until a run comes back empty, and the text
// is freed then. One fetch of the whole text would reach the page's thread
// in a few chunks of megabytes, each copied there at once (hundreds of
// milliseconds in which the page could not answer).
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
    // The next run of whole lines of the text at `path`, at most `most` bytes
    // unless one line is longer; empty once the text is all handed over, and
    // the text forgotten then. Nothing when there is no text at `path`.
    std::optional<std::string> take(std::string_view path, std::size_t most = std::string::npos);  // any thread

    static constexpr std::string_view kPrefix = "/event/";
    static constexpr std::size_t kept = 4;

private:
    std::mutex mutex_;
    std::uint64_t next_ = 0;
    struct Text {
        std::string path;
        std::string text;
        std::size_t taken = 0;  // bytes already handed over
    };
    std::deque<Text> texts_;  // oldest first
};

}  // namespace mlr::shell
