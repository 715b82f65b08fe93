#include "app/app.hpp"

#include <cstdlib>

namespace mlr::app {

App::App(Services services) : services_(services) {
    const bool complete = services_.events && services_.dialogs && services_.opener && services_.sources &&
                          services_.devices && services_.system && services_.env && services_.pool &&
                          services_.previews && services_.workers && services_.clock && services_.storage;
    if (!complete) std::abort();  // a missing service is a wiring fault, not a runtime condition
}

std::chrono::steady_clock::time_point App::log_start() {
    std::call_once(log_start_once_, [this] { log_start_ = clock().now(); });
    return log_start_;
}

}  // namespace mlr::app
