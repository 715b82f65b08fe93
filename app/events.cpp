/*
 * Turns engine progress and operation results into JSON events sent through the App's event
 * channel. The two payload types write their fields in a fixed key order, and byte_progress
 * derives the percentage and human-readable sizes from one engine update. The two byte reporters
 * share one throttle: they send an event only when the bytes done reach a new step. The sort
 * reporter sends one on every call. Each reporter reads the shared cancel flag on every call and
 * answers whether to go on. report_operation_error ends a failed worker by clearing its busy flag,
 * logging the message, then sending the error.
 */
#include "app/events.hpp"

#include <memory>

#include "app/app.hpp"
#include "app/json_text.hpp"
#include "app/log.hpp"
#include "app/protocol.hpp"
#include "core/names.hpp"

namespace mlr::app {

void emit_event(App& app, std::string_view event, const Json& payload) {
    (void)app.events().emit(event, to_compact(payload));
}

void emit_text(App& app, std::string_view event, std::string text, const Text& shown) {
    (void)app.events().emit_shown(event, to_compact(Json(std::move(text))), shown.key_json());
}

Json ProgressPayload::to_json() const {
    Json j = Json::object();
    j["phase"] = phase;
    j["percent"] = percent;
    j["bytes_done"] = bytes_done;
    j["bytes_total"] = bytes_total;
    j["done_human"] = done_human;
    j["total_human"] = total_human;
    j["files"] = files;
    return j;
}

Json RecoverDonePayload::to_json() const {
    Json j = Json::object();
    j["written"] = written;
    j["skipped"] = skipped;
    j["bytes"] = bytes;
    j["bytes_human"] = human_size(bytes);
    j["out_dir"] = out_dir;
    j["report"] = report;
    j["cancelled"] = cancelled;
    j["duplicates"] = duplicates;
    j["not_attempted"] = not_attempted;
    j["unreadable"] = unreadable;
    j["encrypted"] = encrypted;
    j["failed"] = failed;
    j["incomplete"] = incomplete;
    j["unread_bytes"] = unread_bytes;
    j["unread_human"] = human_size(unread_bytes);
    j["overwritten"] = overwritten;
    j["medium_written"] = medium_written;
    j["error"] = error;
    return j;
}

void emit_progress(App& app, const ProgressPayload& payload) { emit_event(app, event::progress, payload.to_json()); }

void emit_recover_done(App& app, const RecoverDonePayload& payload) {
    emit_event(app, event::recover_done, payload.to_json());
}

namespace {

// A zero total returns `when_empty` instead of dividing, so a zero total gives 0 for bytes and 100
// for a sort. For example, 50 of 200 gives 25.0.
double percent_of(std::uint64_t done, std::uint64_t total, double when_empty) {
    if (total == 0) return when_empty;
    return static_cast<double>(done) * 100.0 / static_cast<double>(total);
}

// The step is bytes_done shifted right, so with a shift of 24, 10 MiB is step 0 and 17 MiB is step
// 1. Because the memory starts at 0, no event is sent until the first step boundary is crossed.
// The counter is shared so that copies of the callback throttle together. `app` is captured by
// reference and must outlive the callback.
ProgressCallback byte_step_reporter(App& app, unsigned shift, std::shared_ptr<std::optional<ProgressUpdate>> shown) {
    auto step_memory = std::make_shared<std::uint64_t>(0);
    SharedFlag cancel = app.state.cancel_requested;
    return [&app, shift, step_memory, cancel, shown](const ProgressUpdate& u) {
        const std::uint64_t step = u.bytes_done >> shift;
        if (step != *step_memory) {
            *step_memory = step;
            emit_progress(app, byte_progress(u));
            if (shown) *shown = u;
        }
        return !cancel->load();
    };
}

}  // namespace

ProgressPayload byte_progress(const ProgressUpdate& u) {
    ProgressPayload p;
    // Any phase other than Scanning is reported as "extracting".
    p.phase = u.phase == ProgressPhase::Scanning ? "scanning" : "extracting";
    p.percent = percent_of(u.bytes_done, u.bytes_total, 0.0);
    p.bytes_done = u.bytes_done;
    p.bytes_total = u.bytes_total;
    p.done_human = human_size(u.bytes_done);
    p.total_human = human_size(u.bytes_total);
    p.files = u.files;
    return p;
}

ProgressCallback scan_progress_reporter(App& app) { return byte_step_reporter(app, 24, nullptr); }

ProgressCallback recover_progress_reporter(App& app, std::shared_ptr<std::optional<ProgressUpdate>> shown) {
    return byte_step_reporter(app, 22, std::move(shown));
}

CountCallback sort_progress_reporter(App& app) {
    SharedFlag cancel = app.state.cancel_requested;
    return [&app, cancel](std::uint64_t done, std::uint64_t total) {
        ProgressPayload p;
        p.phase = "scanning";
        p.percent = percent_of(done, total, 100.0);
        p.bytes_done = done;
        p.bytes_total = total;
        // The sort counts files, not bytes, so the byte fields hold file counts and the human
        // fields say "fichiers".
        p.done_human = std::to_string(done) + " fichiers";
        p.total_human = std::to_string(total) + " fichiers";
        p.files = done;
        emit_progress(app, p);
        return !cancel->load();
    };
}

void report_operation_error(App& app, const SharedFlag& busy, const Text& message) {
    // Busy is cleared before the log and the event, so the flag is already false when the page
    // receives "operation-error".
    busy->store(false);
    log_message(app, LogLevel::error, message);
    emit_text(app, event::operation_error, message.french, message);
}

}  // namespace mlr::app
