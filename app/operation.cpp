/*
 * Runs the frame around each long operation and turns a recovery's counts into its closing text.
 * Operation::claim enters the live count and takes the busy flag. The worker calls begin, reports
 * through the paced callbacks, and ends through exactly one of finish, finish_analysis,
 * finish_recovery or fail; the destructor leaves the live count last. RecoveryTally gathers a
 * recovery's counts, which recover_done_payload turns into the "recover-done" figures and
 * recovery_summary into the log line. stop_all_operations marks the closing, asks every worker to
 * stop and waits for them.
 */
#include "app/operation.hpp"

#include <cerrno>
#include <iterator>

#include "app/app.hpp"
#include "app/ops/operations.hpp"
#include "app/ops/progress_pace.hpp"
#include "core/checked.hpp"
#include "core/names.hpp"

namespace mlr::app {

void RecoveryTally::missed(const Error& error) {
    // The engines tell a failed read of the source; anything else (a full,
    // read-only or removed destination) is the writing's.
    if (error.id == error_text::efs_encrypted.id) ++encrypted;
    else if (error.from_source) ++unreadable;
    else ++failed;
}

bool RecoveryTally::wrote(const WriteCount& count) {
    // Counts come from sizes on the medium: sums that passed 2^64 would wrap
    // into small figures.
    bytes = saturating_add(bytes, count.bytes);
    // A whole file counts as written and returns false; an incomplete one adds its missing bytes
    // to unread and returns true.
    if (!count.incomplete()) {
        ++written;
        return false;
    }
    ++incomplete;
    unread = saturating_add(unread, count.unread);
    return true;
}

void RecoveryTally::wrote_overwritten(const WriteCount& count) {
    bytes += count.bytes;
    ++overwritten;
}

std::shared_ptr<Operation> Operation::claim(App& app) {
    // Both steps must succeed; when busy is already taken, the live count entered just before is
    // left again, so each leave() pairs with one enter().
    if (!app.state.live.enter()) return nullptr;
    if (!app.state.try_claim_busy()) {
        app.state.live.leave();
        return nullptr;
    }
    return std::make_shared<Operation>(app, app.state.busy, app.state.cancel_requested);
}

Operation::Operation(App& app, SharedFlag busy, SharedFlag cancel)
    : app_(app), busy_(std::move(busy)), cancel_(std::move(cancel)) {}

Operation::~Operation() {
    // Busy is released before the live count is left, so a closing that waits on the live count
    // finds busy already free.
    release();
    app_.state.live.leave();
}

void Operation::release() {
    if (released_) return;
    released_ = true;
    busy_->store(false);
}

void Operation::begin() {
    // Clears a stop asked for before this worker ran. The closing check after it sets the flag
    // again, because stop_all_operations marks closing before it asks to stop.
    cancel_->store(false);
    // stop_all_operations() marks the closing before it asks to stop: a
    // closing that came meanwhile is never forgotten here.
    if (app_.state.live.closing()) cancel_->store(true);
}

void Operation::progress_from_zero(ProgressPhase phase) {
    emit_progress(app_, byte_progress(ProgressUpdate{0, 0, 0, phase}));
}

bool Operation::go_on() {
    // stopped_ is set only when the stop is answered here, so stopped() later tells that work was
    // left undone.
    if (!cancel_->load()) return true;
    stopped_.store(true);
    return false;
}

ProgressCallback Operation::obeyed(ProgressCallback reporter) {
    return [this, reporter = std::move(reporter)](const ProgressUpdate& u) {
        // The reporter's false answer is treated as an answered stop and kept in stopped_.
        if (reporter(u)) return true;
        stopped_.store(true);
        return false;
    };
}

ProgressCallback Operation::scan_progress() { return obeyed(ops::paced(scan_progress_reporter(app_), cancel_)); }

ProgressCallback Operation::write_progress() {
    auto reporter = obeyed(ops::paced(recover_progress_reporter(app_, write_shown_), cancel_));
    return [this, reporter = std::move(reporter)](const ProgressUpdate& u) {
        // Every update is kept before pacing, which may hold it back; write_shown_ is shared with
        // the reporter and holds what it last sent.
        last_write_ = u;
        return reporter(u);
    };
}

void Operation::show_where_writing_stopped() {
    const std::optional<ProgressUpdate>& shown = *write_shown_;
    // Nothing is sent when no write reported yet, or when the last update already reached the page
    // with the same bytes and file count.
    if (!last_write_ || (shown && shown->bytes_done == last_write_->bytes_done && shown->files == last_write_->files))
        return;
    emit_progress(app_, byte_progress(*last_write_));
}

CountCallback Operation::count_progress() {
    return [this, reporter = ops::paced(sort_progress_reporter(app_), cancel_)](std::uint64_t done, std::uint64_t total) {
        if (reporter(done, total)) return true;
        stopped_.store(true);
        return false;
    };
}

void Operation::finish(const std::vector<ClosingLine>& lines, std::string_view event, std::string payload) {
    // Busy is released before the log lines and the event, so the page can start the next
    // operation as soon as the event arrives.
    release();
    for (const ClosingLine& line : lines) log_message(app_, line.level, line.text);
    ops::emit_payload(app_, event, std::move(payload));
}

void Operation::finish_recovery(const RecoveryTally& tally, const std::optional<Text>& error) {
    // A whole recovery fills the bar on the page; one cut short shows how far it went.
    if (error || stopped()) show_where_writing_stopped();
    release();
    log_message(app_, LogLevel::info, recovery_summary(tally, stopped(), error));
    if (error) log_message(app_, LogLevel::error, *error);
    emit_recover_done(app_, recover_done_payload(tally, stopped(), error));
}

void Operation::fail(const Text& message) {
    show_where_writing_stopped();
    // Marking released_ keeps the destructor's release() from touching busy again;
    // report_operation_error is handed the flag instead.
    released_ = true;
    report_operation_error(app_, busy_, message);
}

RecoverDonePayload recover_done_payload(const RecoveryTally& tally, bool stopped, const std::optional<Text>& error) {
    RecoverDonePayload done;
    done.written = tally.written;
    done.incomplete = tally.incomplete;
    done.unread_bytes = tally.unread;
    done.overwritten = tally.overwritten;
    done.medium_written = tally.medium_written;
    // Everything chosen but neither written, incomplete nor overwritten. Example: chosen 10,
    // written 6, incomplete 1, overwritten 1 gives skipped 2.
    done.skipped = tally.chosen - tally.written - tally.incomplete - tally.overwritten;
    done.bytes = tally.bytes;
    done.out_dir = tally.out_dir;
    done.report = tally.report;
    done.duplicates = tally.duplicates;
    done.unreadable = tally.unreadable;
    done.encrypted = tally.encrypted;
    done.failed = tally.failed;
    // The skipped items that no counted reason explains. Example: skipped 2 with one unreadable
    // and nothing else gives not_attempted 1.
    done.not_attempted = done.skipped - tally.duplicates - tally.unreadable - tally.encrypted - tally.failed;
    // A stop heard once everything was done left nothing undone; a failure
    // is told as itself.
    done.cancelled = !error && stopped && done.not_attempted > 0;
    if (error) done.error = error->french;
    return done;
}

void Operation::keep_shown(std::string_view event, const std::string& payload) {
    app_.state.shown_result.set({std::string(event), std::make_shared<const std::string>(payload), {}});
}

Text overwritten_item(const std::string& item) { return say("item_overwritten", {{"item", item}}); }

Text incomplete_item(const std::string& item, const WriteCount& count) {
    // A size that cannot be true is said as such, not as the bytes it would miss.
    if (count.impossible_size) return say("item_impossible_size", {{"item", item}, {"size", human_size(count.bytes)}});
    return say("item_incomplete", {{"item", item}, {"size", human_size(count.unread)}});
}

Text recovery_summary(const RecoveryTally& tally, bool stopped, const std::optional<Text>& error) {
    static constexpr std::string_view kListKeys[] = {"reasons_1", "reasons_2", "reasons_3", "reasons_4", "reasons_5"};
    static constexpr std::string_view kSlots[] = {"first", "second", "third", "fourth", "fifth"};
    const RecoverDonePayload done = recover_done_payload(tally, stopped, error);
    const std::pair<std::uint64_t, std::string_view> counted[] = {{done.duplicates, "reason_duplicates"},
                                                                  {done.unreadable, "reason_unreadable"},
                                                                  {done.encrypted, "reason_encrypted"},
                                                                  {done.failed, "reason_failed"},
                                                                  {done.not_attempted, "reason_not_attempted"}};
    static_assert(std::size(counted) == std::size(kListKeys));
    std::vector<std::pair<std::string_view, Text>> reasons;
    for (const auto& [n, key] : counted)
        if (n != 0) reasons.emplace_back(kSlots[reasons.size()], say(key, {{"count", std::to_string(n)}}));
    // The list key is chosen by how many reasons are filled, so two reasons use "reasons_2". No
    // reasons leaves an empty Text.
    Text listed = reasons.empty() ? Text() : say(kListKeys[reasons.size() - 1], reasons);
    if (done.medium_written) listed = say("summary_medium_written", {{"reasons", listed}});
    Text incomplete =
        done.incomplete == 0 ? Text()
                             : say("summary_incomplete", {{"count", std::to_string(done.incomplete)},
                                                          {"size", human_size(done.unread_bytes)}});
    if (done.overwritten != 0)
        incomplete = say("summary_overwritten", {{"incomplete", incomplete}, {"count", std::to_string(done.overwritten)}});
    static constexpr std::string_view kDone[] = {"carve_summary", "restore_summary", "copy_summary", "extract_summary"};
    static constexpr std::string_view kStopped[] = {"carve_summary_stopped", "restore_summary_stopped",
                                                    "copy_summary_stopped", "extract_summary_stopped"};
    static constexpr std::string_view kFailed[] = {"carve_summary_failed", "restore_summary_failed",
                                                   "copy_summary_failed", "extract_summary_failed"};
    const auto kind = static_cast<std::size_t>(tally.kind);
    // A failure wins over a stop, and a stop counts only when done.cancelled holds. The kind
    // indexes the arrays in the order of RecoveryKind.
    const std::string_view key = error ? kFailed[kind] : done.cancelled ? kStopped[kind] : kDone[kind];
    std::vector<std::pair<std::string_view, Text>> params{{"written", std::to_string(done.written)},
                                                          {"incomplete", incomplete},
                                                          {"skipped", std::to_string(done.skipped)},
                                                          {"size", human_size(done.bytes)},
                                                          {"reasons", listed}};
    // Only a carved recovery writes a report; one that could not be written is said.
    if (tally.kind == RecoveryKind::carved)
        params.emplace_back("report", tally.report_missing ? say("summary_report_missing", {{"reason", *tally.report_missing}})
                                                           : Text());
    return say(key, params);
}

bool stop_all_operations(App& app, std::chrono::milliseconds bound) {
    // Marked closing first, so that Operation::begin() cannot forget this stop.
    const bool none_left = app.state.live.close_and_wait(std::chrono::milliseconds(0));
    if (none_left) return true;
    app.state.request_cancel();
    // A second call waits up to `bound`; false means a worker was still running when it ran out.
    return app.state.live.close_and_wait(bound);
}

}  // namespace mlr::app
