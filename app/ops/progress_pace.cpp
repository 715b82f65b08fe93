#include "app/ops/progress_pace.hpp"

#include <memory>

namespace mlr::app::ops {

namespace {

// True when an update is due: the first, the last, or one that comes a full
// pace after the last update handed on.
class Pace {
public:
    bool due(bool last) {
        const auto now = std::chrono::steady_clock::now();
        if (!last && handed_on_ && now - last_ < kProgressPace) return false;
        handed_on_ = true;
        last_ = now;
        return true;
    }

private:
    bool handed_on_ = false;
    std::chrono::steady_clock::time_point last_{};
};

}  // namespace

ProgressCallback paced(ProgressCallback reporter, SharedFlag cancel) {
    auto pace = std::make_shared<Pace>();
    return [reporter = std::move(reporter), cancel = std::move(cancel), pace](const ProgressUpdate& u) {
        if (pace->due(u.bytes_done >= u.bytes_total)) return reporter(u);
        return !cancel->load();
    };
}

CountCallback paced(CountCallback reporter, SharedFlag cancel) {
    auto pace = std::make_shared<Pace>();
    return [reporter = std::move(reporter), cancel = std::move(cancel), pace](std::uint64_t done, std::uint64_t total) {
        if (pace->due(done >= total)) return reporter(done, total);
        return !cancel->load();
    };
}

}  // namespace mlr::app::ops
