// The deep scan seen from the page (start_scan and its worker) and the
// recovery of its hits with the report file (recover and its worker).
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/events.hpp"
#include "app/log.hpp"
#include "app/open_error.hpp"
#include "app/ops/chosen_rows.hpp"
#include "app/ops/operations.hpp"
#include "app/ops/progress_pace.hpp"
#include "app/ops/report_file.hpp"
#include "app/ops/scan_rows.hpp"
#include "app/ops/worker_end.hpp"

#include "core/carver/deep_scan.hpp"
#include "core/carver/recover.hpp"
#include "core/names.hpp"

namespace mlr::app::ops {

namespace {

constexpr std::uint64_t kScanChunk = 8ull * 1024 * 1024;

// Unknown names are dropped; none known means every category.
std::set<Category> chosen_categories(const std::vector<std::string>& names) {
    std::set<Category> set;
    for (const std::string& name : names)
        if (auto c = parse_category(name)) set.insert(*c);
    return set;
}

void scan_worker(App& app, const std::string& target, const ScanOptions& options, const SharedFlag& busy,
                 const SharedFlag& cancel) {
    log_message(app, LogLevel::info, "Analyse profonde de " + target + " — ouverture en lecture seule");
    auto source = app.sources().open(target);
    if (!source) return report_operation_error(app, busy, open_error_text(target, source.error()));
    ScanHits scan = deep_scan(**source, options, paced(scan_progress_reporter(app), cancel));
    source->reset();

    // A read that failed late in the scan ends it there; what was found
    // before is still shown and kept, and the page is told why it stopped.
    const bool cancelled = cancel->load();
    std::string payload = scan_done_payload(scan.hits, cancelled);
    std::vector<ClosingLine> lines;
    if (scan.stopped_by) lines.push_back({LogLevel::warning, "Analyse arrêtée : " + scan.stopped_by->message});
    lines.push_back({LogLevel::info, "Analyse profonde terminée : " + std::to_string(scan.hits.size()) +
                                         " fichiers détectés" + (cancelled ? " (interrompue)" : "")});
    finish_analysis(app, busy, app.state.scan_results, {target, std::move(scan.hits)}, lines, "scan-done",
                    std::move(payload));
}

Launch start_scan(App& app, const Args& args) {
    const std::string& target = args.text("target");
    ScanOptions options;
    options.categories = chosen_categories(args.text_list("categories"));
    options.alignment = args.unsigned_int("alignment");
    options.chunk_size = kScanChunk;
    options.skip_nested = !args.boolean("nested");

    app.state.reset_cancel();
    app.state.source_path.set(target);
    app.state.scan_results.set({target, {}});
    return Launch::start([&app, target, options, busy = app.state.busy, cancel = app.state.cancel_requested] {
        scan_worker(app, target, options, busy, cancel);
    });
}

void recover_worker(App& app, const std::string& source_path, const std::string& out_dir,
                    const std::vector<Hit>& chosen, bool dedupe, const SharedFlag& busy, const SharedFlag& cancel) {
    auto source = app.sources().open(source_path);
    if (!source) return report_operation_error(app, busy, open_error_text(source_path, source.error()));
    auto records = recover_hits(**source, chosen, out_dir, dedupe, paced(recover_progress_reporter(app), cancel));
    // A recovery that stopped on an error still lists in the report the files
    // it had written, so that nothing lies in the folder unaccounted for.
    auto text = report_text(*records);
    if (!text) return report_operation_error(app, busy, text.error().message);
    auto report = write_report(out_dir, *text);
    if (!records) return report_operation_error(app, busy, records.error().message);
    if (!report) return report_operation_error(app, busy, report.error().message);

    std::uint64_t bytes = 0;
    for (const RecoveredFile& r : *records) bytes += r.size;
    RecoverDonePayload done = recovery_result(records->size(), chosen.size(), bytes, out_dir);
    done.report = report->string();
    source->reset();
    finish_recovery(app, busy, done, RecoverySummary::logged);
}

Launch start_recover(App& app, const Args& args) {
    const std::string& out_dir = args.text("outDir");
    auto chosen = choose_rows(app.state.scan_results, args.unsigned_list("selection"));
    if (chosen.nothing_stored) return Launch::refuse("Lancez d'abord une analyse.");
    if (auto refusal = destination_refusal(app, chosen.source, out_dir, args)) return std::move(*refusal);
    app.state.reset_cancel();
    return Launch::start([&app, source = std::move(chosen.source), out_dir, hits = std::move(chosen.rows),
                          dedupe = args.boolean("dedupe"), busy = app.state.busy, cancel = app.state.cancel_requested] {
        recover_worker(app, source, out_dir, hits, dedupe, busy, cancel);
    });
}

}  // namespace

void register_scan_commands(CommandTable& table) {
    table.add(CommandSpec::worker("start_scan",
                                  {{"target", ArgType::text},
                                   {"categories", ArgType::text_list},
                                   {"alignment", ArgType::unsigned_int},
                                   {"nested", ArgType::boolean}},
                                  start_scan));
    table.add(CommandSpec::worker(
        "recover",
        {{"outDir", ArgType::text}, {"selection", ArgType::unsigned_list}, {"dedupe", ArgType::boolean}, kAcceptRisk},
        start_recover));
}

}  // namespace mlr::app::ops
