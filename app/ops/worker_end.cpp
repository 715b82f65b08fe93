/*
 * Ends workers in one order: `busy` is cleared, then the closing lines are logged, then the event
 * is emitted, so the page never sees the event while `busy` still reads true.
 */
#include "app/ops/worker_end.hpp"

#include "app/ops/operations.hpp"
#include "core/names.hpp"

namespace mlr::app::ops {

void end_analysis(App& app, const SharedFlag& busy, const std::vector<ClosingLine>& lines, std::string_view event,
                  std::string payload) {
    busy->store(false);
    for (const ClosingLine& line : lines) log_message(app, line.level, line.text);
    emit_payload(app, event, std::move(payload));
}

RecoverDonePayload recovery_result(std::uint64_t written, std::uint64_t chosen, std::uint64_t bytes,
                                   const std::string& out_dir) {
    RecoverDonePayload done;
    done.written = written;
    // Ten files chosen and seven written give three skipped.
    done.skipped = chosen - written;
    done.bytes = bytes;
    done.out_dir = out_dir;
    return done;
}

void finish_recovery(App& app, const SharedFlag& busy, const RecoverDonePayload& done, RecoverySummary summary) {
    busy->store(false);
    // With RecoverySummary::silent nothing is logged; the event is sent either way.
    if (summary == RecoverySummary::logged)
        log_message(app, LogLevel::info,
                    "Restauration terminée : " + std::to_string(done.written) + " écrits, " +
                        std::to_string(done.skipped) + " écartés, " + human_size(done.bytes));
    emit_recover_done(app, done);
}

}  // namespace mlr::app::ops
