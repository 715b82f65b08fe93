// The undelete method seen from the page: start_undelete and its worker, and
// the restore of the listed files (recover_deleted and its worker).
#include <optional>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/events.hpp"
#include "app/fail_text.hpp"
#include "app/log.hpp"
#include "app/open_error.hpp"
#include "app/operation.hpp"
#include "app/ops/chosen_rows.hpp"
#include "app/ops/missed_items.hpp"
#include "app/ops/operations.hpp"
#include "app/ops/undelete_rows.hpp"
#include "app/protocol.hpp"

#include "core/checked.hpp"
#include "core/fs/cluster_use.hpp"
#include "core/fs/restore.hpp"
#include "core/fs/volumes.hpp"
#include "core/names.hpp"

namespace mlr::app::ops {

namespace {

void undelete_worker(Operation& op, const std::string& target) {
    App& app = op.app();
    log_message(app, LogLevel::info, say("undelete_opening", {{"target", target}}));
    auto source = app.sources().open(target);
    if (!source) return op.fail(open_error(target, source.error()));
    auto volumes = scan_volumes(**source);
    MediumIdentity medium = identify_medium(**source);
    source->reset();
    if (!volumes) return op.fail(fail_text(volumes.error()));

    std::string payload = undelete_done_payload(*volumes);
    std::size_t file_count = 0;
    for (const VolumeScan& volume : *volumes) file_count += volume.files.size();
    std::vector<ClosingLine> lines{
        {LogLevel::info,
         say("undelete_done", {{"count", std::to_string(file_count)}, {"volumes", std::to_string(volumes->size())}})}};
    // The rows of a volume move over whole: a large volume's files are
    // neither copied nor moved one by one.
    std::vector<DeletedFile> rows;
    for (VolumeScan& volume : *volumes) {
        if (rows.empty()) {
            rows = std::move(volume.files);
            rows.reserve(file_count);
        } else {
            rows.insert(rows.end(), std::make_move_iterator(volume.files.begin()),
                        std::make_move_iterator(volume.files.end()));
        }
        for (Text& w : volume_warnings(volume)) lines.push_back({LogLevel::warning, std::move(w)});
    }
    op.finish_analysis(app.state.undelete_results, {target, std::move(rows), std::move(medium)}, lines, event::undelete_done,
                       std::move(payload));
}

Launch start_undelete(App& app, const Args& args) {
    const std::string& target = args.text("target");
    app.state.source_path.set(target);
    app.state.shown_result.set(ShownResult::while_analysing("undelete"));
    app.state.undelete_results.set({target, {}});
    return Launch::start([target](Operation& op) { undelete_worker(op, target); });
}

std::string item_label(const DeletedFile& f) { return f.dir.empty() ? f.name : f.dir + "/" + f.name; }

// Progress goes by bytes, inside each file too; a stop is heard between
// files and within a file, whose unfinished copy is then removed.
void recover_deleted_worker(Operation& op, const std::string& source_path, const MediumIdentity& analysed,
                            const std::string& out_dir, const std::vector<DeletedFile>& items, bool by_type) {
    App& app = op.app();
    log_message(app, LogLevel::info,
                say(by_type ? "restore_start" : "restore_start_tree",
                    {{"count", std::to_string(items.size())}, {"dir", out_dir}}));
    auto source = app.sources().open(source_path);
    if (!source) return op.fail(open_error(source_path, source.error()));
    if (!medium_as_analysed(op, source_path, analysed, **source)) return;
    const auto dest = open_destination(op, out_dir);
    if (!dest) return;
    // The allocation tables as they stand now: a file whose clusters were
    // given to something else since the analysis no longer holds the bytes
    // its row described.
    const ClusterUse in_use_now = ClusterUse::read(**source);

    RecoveryTally tally;
    tally.chosen = items.size();
    tally.out_dir = out_dir;
    std::uint64_t total = 0;
    // Sizes come from the medium: a damaged one near 2^64 must not wrap the sums.
    for (const DeletedFile& f : items) total = saturating_add(total, f.size);
    std::uint64_t done = 0;
    const ProgressCallback progress = op.write_progress();
    const auto report = [&] {
        return progress(ProgressUpdate{done, total, tally.written, ProgressPhase::Extracting});
    };
    // Files that fail are summed by reason, never a line each.
    MissedItems missed("restore_items_failed", "restore_items_failed_more");
    std::optional<Text> failure;
    for (const DeletedFile& item : items) {
        if (!op.go_on()) break;
        const std::uint64_t before = done;
        WriteCount count;
        auto restored = restore_file(
            **source, item, *dest,
            [&](std::uint64_t n) {
                done += n;
                return report();
            },
            &count);
        if (!restored && restored.error().kind == ErrorKind::Stopped) break;
        // A destination moved away ends the restore here, with its summary.
        if (!restored && is_destination_moved(restored.error())) {
            failure = fail_text(restored.error());
            break;
        }
        if (restored && taken_since(in_use_now, item)) {
            tally.wrote_overwritten(count);
            log_message(app, LogLevel::warning, overwritten_item(item_label(item)));
        } else if (restored) {
            if (tally.wrote(count)) log_message(app, LogLevel::warning, incomplete_item(item_label(item), count));
        } else {
            tally.missed(restored.error());
            missed.add(item_label(item), write_failure(restored.error(), out_dir));
            // A destination that can take no more ends the restore here.
            if (dest->lost(restored.error())) {
                failure = write_failure(restored.error(), out_dir);
                break;
            }
        }
        done = saturating_add(before, item.size);
        if (!report()) break;
    }
    source->reset();
    for (const ClosingLine& line : missed.lines(LogLevel::error)) log_message(app, line.level, line.text);
    flush_destination(*dest, out_dir, failure);
    op.finish_recovery(tally, failure);
}

Launch start_recover_deleted(App& app, const Args& args) {
    const std::string& out_dir = args.text("outDir");
    auto chosen = choose_rows(app.state.undelete_results, args.unsigned_list("selection"));
    if (chosen.nothing_stored)
        return Launch::refuse(chosen.finished ? say("undelete_found_nothing", {{"source", chosen.source}}) : say("undelete_first"));
    if (auto refusal = destination_refusal(app, chosen.source, out_dir, args)) return std::move(*refusal);
    const bool by_type = args.boolean("byType");
    if (by_type)
        for (DeletedFile& f : chosen.rows) f.dir = by_type_folder(f.name);
    return Launch::start([source = std::move(chosen.source), medium = std::move(chosen.medium), out_dir,
                          items = std::move(chosen.rows), by_type](Operation& op) {
        recover_deleted_worker(op, source, medium, out_dir, items, by_type);
    }, ProgressPhase::Extracting);
}

}  // namespace

void register_undelete_commands(CommandTable& table) {
    table.add(CommandSpec::worker(command::start_undelete, {{"target", ArgType::text}}, start_undelete));
    table.add(CommandSpec::worker(
        command::recover_deleted,
        {{"outDir", ArgType::text}, {"selection", ArgType::unsigned_list}, {"byType", ArgType::boolean}, kAcceptRisk},
        start_recover_deleted));
}

}  // namespace mlr::app::ops
