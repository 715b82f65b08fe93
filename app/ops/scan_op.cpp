// The deep scan seen from the page (start_scan and its worker) and the
// recovery of its hits with the report file (recover and its worker).
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/events.hpp"
#include "app/fail_text.hpp"
#include "app/log.hpp"
#include "app/open_error.hpp"
#include "app/operation.hpp"
#include "app/ops/chosen_rows.hpp"
#include "app/ops/operations.hpp"
#include "app/ops/report_file.hpp"
#include "app/ops/scan_rows.hpp"
#include "app/protocol.hpp"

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

void scan_worker(Operation& op, const std::string& target, const ScanOptions& options) {
    App& app = op.app();
    log_message(app, LogLevel::info, say("scan_opening", {{"target", target}}));
    auto source = app.sources().open(target);
    if (!source) return op.fail(open_error(target, source.error()));
    ScanHits scan = deep_scan(**source, options, op.scan_progress());
    MediumIdentity medium = identify_medium(**source);
    source->reset();

    // A read that failed late in the scan ends it there; what was found
    // before is still shown and kept, and the page is told why it stopped:
    // as a stop, so that the bar stays where the reading stood.
    const bool cancelled = op.stopped() || scan.stopped_by.has_value();
    std::string payload = scan_done_payload(scan.hits, cancelled);
    std::vector<ClosingLine> lines;
    if (scan.stopped_by)
        lines.push_back({LogLevel::warning, say("scan_stopped_by", {{"reason", fail_text(*scan.stopped_by)}})});
    lines.push_back({LogLevel::info, say(cancelled ? "scan_done_stopped" : "scan_done",
                                         {{"count", std::to_string(scan.hits.size())}})});
    op.finish_analysis(app.state.scan_results, {target, std::move(scan.hits), std::move(medium)}, lines, event::scan_done, std::move(payload));
}

Launch start_scan(App& app, const Args& args) {
    const std::string& target = args.text("target");
    ScanOptions options;
    options.categories = chosen_categories(args.text_list("categories"));
    options.alignment = args.unsigned_int("alignment");
    options.chunk_size = kScanChunk;
    options.skip_nested = !args.boolean("nested");

    app.state.source_path.set(target);
    app.state.shown_result.set(ShownResult::while_analysing("scan"));
    app.state.scan_results.set({target, {}});
    return Launch::start([target, options](Operation& op) { scan_worker(op, target, options); });
}

void recover_worker(Operation& op, const std::string& source_path, const MediumIdentity& analysed,
                    const std::string& out_dir, const std::vector<Hit>& chosen, bool dedupe) {
    App& app = op.app();
    auto source = app.sources().open(source_path);
    if (!source) return op.fail(open_error(source_path, source.error()));
    const auto now = medium_as_analysed(op, source_path, analysed, **source);
    if (!now) return;
    const auto dest = open_destination(op, out_dir);
    if (!dest) return;
    auto carved = recover_hits(**source, chosen, *dest, dedupe, op.write_progress());
    source->reset();
    // A recovery that stopped on an error still lists in the report the files
    // it had written, so that nothing lies in the folder unaccounted for, and
    // closes with its summary before the error. A report that could not be
    // written is said, with why.
    auto text = report_text(carved->files);
    auto report = text ? write_report(*dest, *text) : Result<std::filesystem::path>(text.error());

    RecoveryTally tally;
    tally.kind = RecoveryKind::carved;
    tally.chosen = chosen.size();
    for (const RecoveredFile& r : carved->files) {
        // Cut short where the medium gave no more: kept, but never told as whole.
        if (const WriteCount count{r.size, r.unread}; tally.wrote(count))
            log_message(app, LogLevel::warning, incomplete_item(r.path.string(), count));
    }
    tally.duplicates = carved->duplicates;
    tally.unreadable = carved->unreadable;
    tally.out_dir = out_dir;
    if (report) tally.report = report->string();
    else tally.report_missing = write_failure(report.error(), out_dir);
    // Stretches sampled at the analysis read otherwise now: what was found
    // there may have been written over.
    tally.medium_written = written_since(analysed, *now);
    std::optional<Text> failure;
    if (!carved) {
        tally.missed(carved.error());  // the hit being written
        failure = write_failure(carved.error(), out_dir);
        if (!report) failure = say("failed_report_not_written", {{"error", *failure}, {"reason", *tally.report_missing}});
    } else if (!report) {
        failure = say("report_not_written", {{"reason", *tally.report_missing}});
    }
    flush_destination(*dest, out_dir, failure);
    op.finish_recovery(tally, failure);
}

Launch start_recover(App& app, const Args& args) {
    const std::string& out_dir = args.text("outDir");
    auto chosen = choose_rows(app.state.scan_results, args.unsigned_list("selection"));
    if (chosen.nothing_stored)
        return Launch::refuse(chosen.finished ? say("scan_found_nothing", {{"source", chosen.source}}) : say("scan_first"));
    if (auto refusal = destination_refusal(app, chosen.source, out_dir, args)) return std::move(*refusal);
    return Launch::start([source = std::move(chosen.source), medium = std::move(chosen.medium), out_dir,
                          hits = std::move(chosen.rows), dedupe = args.boolean("dedupe")](Operation& op) {
        recover_worker(op, source, medium, out_dir, hits, dedupe);
    }, ProgressPhase::Extracting);
}

}  // namespace

void register_scan_commands(CommandTable& table) {
    table.add(CommandSpec::worker(command::start_scan,
                                  {{"target", ArgType::text},
                                   {"categories", ArgType::text_list},
                                   {"alignment", ArgType::unsigned_int},
                                   {"nested", ArgType::boolean}},
                                  start_scan));
    table.add(CommandSpec::worker(
        command::recover,
        {{"outDir", ArgType::text}, {"selection", ArgType::unsigned_list}, {"dedupe", ArgType::boolean}, kAcceptRisk},
        start_recover));
}

}  // namespace mlr::app::ops
