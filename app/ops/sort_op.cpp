// The folder-sort method seen from the page: start_sort and its worker, and
// the copy of the identified files (recover_sorted and its worker).
#include <optional>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/events.hpp"
#include "app/log.hpp"
#include "app/open_error.hpp"
#include "app/operation.hpp"
#include "app/ops/chosen_rows.hpp"
#include "app/ops/missed_items.hpp"
#include "app/ops/operations.hpp"
#include "app/ops/sort_rows.hpp"
#include "app/protocol.hpp"

#include "core/sorter/sorter.hpp"

namespace mlr::app::ops {

namespace {

// Problems with single files are counted, never errors; only a folder that
// cannot be listed at all ends in the error frame, so that a mistyped path is
// not shown as an empty folder.
void sort_worker(Operation& op, const std::string& dir) {
    App& app = op.app();
    log_message(app, LogLevel::info, say("sort_opening", {{"dir", dir}}));
    auto found = identify_folder(dir, op.count_progress());
    if (!found) return op.fail(open_error(dir, found.error()));
    SortReport& report = *found;
    const bool cancelled = op.stopped();
    std::string payload = sort_done_payload(report, cancelled);
    Text summary = say(cancelled ? "sort_done_stopped" : "sort_done", {{"found", std::to_string(report.files.size())},
                                                                       {"unknown", std::to_string(report.unknown)},
                                                                       {"errors", std::to_string(report.errors)}});
    op.finish_analysis(app.state.sort_results, {dir, std::move(report.files)}, {{LogLevel::info, std::move(summary)}}, event::sort_done,
                       std::move(payload));
}

Launch start_sort(App& app, const Args& args) {
    const std::string& dir = args.text("dir");
    app.state.sort_results.set({dir, {}});
    app.state.source_path.set(dir);
    app.state.shown_result.set(ShownResult::while_analysing("sort"));
    return Launch::start([dir](Operation& op) { sort_worker(op, dir); });
}

// Progress goes by bytes, inside each file too; a stop is heard between
// files and within a file, whose unfinished copy is then removed.
// A file that cannot be read is named and passed; only a destination that
// can take no more ends the copy, with its summary first.
void recover_sorted_worker(Operation& op, const std::string& out_dir, const std::vector<SortedFile>& files) {
    const auto dest = open_destination(op, out_dir);
    if (!dest) return;
    auto copied = copy_sorted(files, *dest, op.write_progress());
    RecoveryTally tally;
    tally.kind = RecoveryKind::sorted_copy;
    tally.chosen = files.size();
    tally.written = copied->written.size();
    tally.bytes = copied->bytes;
    tally.unreadable = copied->unreadable.size();
    tally.failed = copied->failed.size();
    tally.out_dir = out_dir;
    // Files that fail are summed by reason, never a line each.
    MissedItems missed("copy_items_failed", "copy_items_failed_more");
    for (const auto* misses : {&copied->unreadable, &copied->failed})
        for (const SortMiss& m : *misses) missed.add(files[m.index].rel, write_failure(m.why, out_dir));
    for (const ClosingLine& line : missed.lines(LogLevel::error)) log_message(op.app(), line.level, line.text);
    std::optional<Text> failure;
    if (!copied) failure = write_failure(copied.error(), out_dir);
    flush_destination(*dest, out_dir, failure);
    op.finish_recovery(tally, failure);
}

Launch start_recover_sorted(App& app, const Args& args) {
    const std::string& out_dir = args.text("outDir");
    auto chosen = choose_rows(app.state.sort_results, args.unsigned_list("selection"));
    if (chosen.nothing_stored)
        return Launch::refuse(chosen.finished ? say("sort_found_nothing", {{"source", chosen.source}}) : say("sort_first"));
    if (auto refusal = destination_refusal(app, chosen.source, out_dir, args)) return std::move(*refusal);
    return Launch::start(
        [out_dir, files = std::move(chosen.rows)](Operation& op) { recover_sorted_worker(op, out_dir, files); }, ProgressPhase::Extracting);
}

}  // namespace

void register_sort_commands(CommandTable& table) {
    table.add(CommandSpec::worker(command::start_sort, {{"dir", ArgType::text}}, start_sort));
    table.add(CommandSpec::worker(command::recover_sorted, {{"outDir", ArgType::text}, {"selection", ArgType::unsigned_list}, kAcceptRisk},
                                  start_recover_sorted));
}

}  // namespace mlr::app::ops
