#include "shell/main_loop.hpp"

#include <glib.h>

namespace mlr::shell {

void on_main_loop(std::function<void()> task) {
    // An idle source at default priority, never an immediate call: the caller
    // may hold a lock, or be inside a handler the task would re-enter.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(task)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace mlr::shell
