/*
 * Writes start-up and main-loop timings to files named by environment variables, in nanoseconds
 * derived from GLib's microsecond monotonic clock. Stage marks stop once the first answer is
 * stamped.
 */
#include "shell/bench_marks.hpp"

#include <glib.h>

#include <cstdio>
#include <cstdlib>

namespace mlr::shell {

namespace {
// Set by stamp_first_answer; read without locking, so every call must come from the main loop.
bool answered = false;  // main loop only
}  // namespace

void mark_startup(const char* stage, const char* detail) {
    // Opened on the first call only; when the variable is unset or the open fails, every later
    // mark returns at once.
    static FILE* out = [] {
        const char* path = std::getenv("MLR_STARTUP_STAGES");
        return path ? std::fopen(path, "w") : nullptr;
    }();
    if (!out || answered) return;
    std::fprintf(out, "%s%s %lld\n", stage, detail, static_cast<long long>(g_get_monotonic_time()) * 1000);
    std::fflush(out);
}

void stamp_first_answer() {
    if (answered) return;
    // Marked before `answered` is set, since mark_startup drops everything after it.
    mark_startup("answered");
    answered = true;
    const char* path = std::getenv("MLR_STARTUP_STAMP");
    if (!path) return;
    if (FILE* f = std::fopen(path, "w")) {
        std::fprintf(f, "%lld\n", static_cast<long long>(g_get_monotonic_time()) * 1000);
        std::fclose(f);
    }
}

void watch_main_loop() {
    const char* path = std::getenv("MLR_LOOP_GAPS");
    if (!path) return;
    FILE* out = std::fopen(path, "w");
    if (!out) return;
    // Starts at the first call; each tick then measures the time since the previous one.
    static gint64 last = g_get_monotonic_time();
    // A tick every 4 ms; a late tick is a span the loop spent elsewhere.
    g_timeout_add_full(G_PRIORITY_DEFAULT, 4, [](gpointer data) -> gboolean {
        const gint64 now = g_get_monotonic_time();
        const gint64 gap = now - last;
        last = now;
        // 16000 microseconds, 16 ms; a gap of 20000 writes the line "NOW_NS 20000000".
        if (gap > 16000) {
            auto* file = static_cast<FILE*>(data);
            std::fprintf(file, "%lld %lld\n", static_cast<long long>(now) * 1000, static_cast<long long>(gap) * 1000);
            std::fflush(file);
        }
        return G_SOURCE_CONTINUE;
    }, out, nullptr);
}

}  // namespace mlr::shell
