// The folder-sort method seen from the page: start_sort and its worker, and
// the copy of the identified files (recover_sorted and its worker).
#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/events.hpp"
#include "app/log.hpp"
#include "app/open_error.hpp"
#include "app/ops/chosen_rows.hpp"
#include "app/ops/operations.hpp"
#include "app/ops/progress_pace.hpp"
#include "app/ops/sort_rows.hpp"
#include "app/ops/worker_end.hpp"

#include "core/sorter/sorter.hpp"

namespace mlr::app::ops {

namespace {

// Problems with single files are counted, never errors; only a folder that
// cannot be listed at all ends in the error frame, so that a mistyped path is
// not shown as an empty folder.
void sort_worker(App& app, const std::string& dir, const SharedFlag& busy, const SharedFlag& cancel) {
    log_message(app, LogLevel::info, "Identification du dossier " + dir);
    auto found = identify_folder(dir, paced(sort_progress_reporter(app), cancel));
    if (!found) return report_operation_error(app, busy, open_error_text(dir, found.error()));
    SortReport& report = *found;
    std::string payload = sort_done_payload(report);
    const std::string summary = "Identification terminée : " + std::to_string(report.files.size()) + " reconnus, " +
                                std::to_string(report.unknown) + " inconnus, " + std::to_string(report.errors) +
                                " illisibles";
    finish_analysis(app, busy, app.state.sort_results, {dir, std::move(report.files)}, {{LogLevel::info, summary}},
                    "sort-done", std::move(payload));
}

Launch start_sort(App& app, const Args& args) {
    const std::string& dir = args.text("dir");
    app.state.reset_cancel();
    app.state.sort_results.set({dir, {}});
    app.state.source_path.set(dir);
    return Launch::start([&app, dir, busy = app.state.busy, cancel = app.state.cancel_requested] {
        sort_worker(app, dir, busy, cancel);
    });
}

void recover_sorted_worker(App& app, const std::string& out_dir, const std::vector<SortedFile>& files,
                           const SharedFlag& busy) {
    std::uint64_t total = 0;
    for (const SortedFile& f : files) total += f.size;
    auto written = copy_sorted(files, out_dir);
    if (!written) return report_operation_error(app, busy, written.error().message);
    finish_recovery(app, busy, recovery_result(written->size(), files.size(), total, out_dir), RecoverySummary::silent);
}

Launch start_recover_sorted(App& app, const Args& args) {
    const std::string& out_dir = args.text("outDir");
    auto chosen = choose_rows(app.state.sort_results, args.unsigned_list("selection"));
    if (chosen.nothing_stored) return Launch::refuse("Lancez d'abord l'identification du dossier.");
    if (auto refusal = destination_refusal(app, chosen.source, out_dir, args)) return std::move(*refusal);
    return Launch::start([&app, out_dir, files = std::move(chosen.rows), busy = app.state.busy] {
        recover_sorted_worker(app, out_dir, files, busy);
    });
}

}  // namespace

void register_sort_commands(CommandTable& table) {
    table.add(CommandSpec::worker("start_sort", {{"dir", ArgType::text}}, start_sort));
    table.add(CommandSpec::worker("recover_sorted", {{"outDir", ArgType::text}, {"selection", ArgType::unsigned_list}, kAcceptRisk},
                                  start_recover_sorted));
}

}  // namespace mlr::app::ops
