// The phone-backup method seen from the page: the list of the computer's
// backups, start_backup_scan and its worker, and the extraction of the listed
// entries (recover_backup and its worker).
#include <optional>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/events.hpp"
#include "app/fail_text.hpp"
#include "app/log.hpp"
#include "app/operation.hpp"
#include "app/ops/backup_list.hpp"
#include "app/ops/backup_rows.hpp"
#include "app/ops/missed_items.hpp"
#include "app/ops/operations.hpp"
#include "app/protocol.hpp"
#include "core/backup/ios.hpp"
#include "core/checked.hpp"

namespace mlr::app::ops {

namespace {

// SQLite's own words name no file and say nothing of what to do.
Text backup_failure(const Error& error, const std::string& dir) {
    if (error.id != error_text::sqlite.id) return fail_text(error);
    return say("backup_db_unreadable",
               {{"path", (std::filesystem::path(dir) / "Manifest.db").string()}, {"reason", fail_text(error)}});
}

void backup_scan_worker(Operation& op, const std::string& dir) {
    App& app = op.app();
    log_message(app, LogLevel::info, say("backup_opening", {{"dir", dir}}));
    auto scan = open_backup(dir);
    if (!scan) return op.fail(backup_failure(scan.error(), dir));

    std::string payload = backup_done_payload(*scan);
    std::vector<ClosingLine> lines;
    if (scan->encrypted)
        lines.push_back({LogLevel::warning, say("backup_encrypted_listed")});
    lines.push_back({LogLevel::info, say("backup_read", {{"count", std::to_string(scan->files.size())}})});
    op.finish_analysis(app.state.backup_files, {dir, std::move(scan->files), scan->encrypted}, lines, event::backup_done,
                       std::move(payload));
}

Launch start_backup_scan(App& app, const Args& args) {
    const std::string& dir = args.text("dir");
    app.state.backup_files.set({dir, {}, false});
    app.state.source_path.set(dir);
    app.state.shown_result.set(ShownResult::while_analysing("backup"));
    return Launch::start([dir](Operation& op) { backup_scan_worker(op, dir); });
}

// A blob the backup lacks is the backup's fault, said so; any other failure
// as the writing gave it.
Text entry_failure(const Error& error, const std::string& out_dir) {
    Text why = write_failure(error, out_dir);
    if (why.key == "system_enoent") return say("backup_blob_missing");
    return why;
}

// The file entries that the selection names (every one when it is empty);
// folders are never extracted.
std::vector<BackupEntry> chosen_entries(const std::vector<BackupEntry>& entries,
                                        const std::vector<std::uint64_t>& selection) {
    std::vector<BackupEntry> chosen;
    const auto take = [&](const BackupEntry& e) {
        if (!e.is_dir) chosen.push_back(e);
    };
    if (selection.empty()) {
        for (const BackupEntry& e : entries) take(e);
    } else {
        for (const std::uint64_t i : selection)
            if (i < entries.size()) take(entries[i]);
    }
    return chosen;
}

// Progress goes by bytes, inside each entry too, as the sorted copy's; a
// stop is heard between entries and within a large one, whose unfinished copy
// is then removed. Entries that fail are summed by reason, never a line each.
void recover_backup_worker(Operation& op, const std::string& root, const std::string& out_dir,
                           const std::vector<BackupEntry>& entries) {
    RecoveryTally tally;
    tally.kind = RecoveryKind::extraction;
    tally.chosen = entries.size();
    tally.out_dir = out_dir;
    const auto dest = open_destination(op, out_dir);
    if (!dest) return;
    std::uint64_t total = 0;
    for (const BackupEntry& e : entries) total = saturating_add(total, e.size);
    std::uint64_t done = 0;
    const ProgressCallback progress = op.write_progress();
    const auto report = [&] {
        return progress(ProgressUpdate{done, total, tally.written, ProgressPhase::Extracting});
    };
    MissedItems missed("backup_entries_failed", "backup_entries_failed_more");
    std::optional<Text> failure;
    for (const BackupEntry& e : entries) {
        if (!op.go_on()) break;
        const std::uint64_t before = done;
        WriteCount count;
        auto path = extract_backup_entry(
            e, root, *dest,
            [&](std::uint64_t n) {
                done = saturating_add(done, n);
                return report();
            },
            &count);
        if (!path && path.error().kind == ErrorKind::Stopped) break;
        // A destination moved away ends the extraction here, with its summary.
        if (!path && is_destination_moved(path.error())) {
            failure = fail_text(path.error());
            break;
        }
        if (path) {
            tally.wrote(count);
        } else {
            tally.missed(path.error());
            missed.add(backup_entry_label(e), entry_failure(path.error(), out_dir));
            // A destination that can take no more ends the extraction here.
            if (dest->lost(path.error())) {
                failure = write_failure(path.error(), out_dir);
                break;
            }
        }
        done = saturating_add(before, e.size);
        if (!report()) break;
    }
    for (const ClosingLine& line : missed.lines(LogLevel::warning)) log_message(op.app(), line.level, line.text);
    flush_destination(*dest, out_dir, failure);
    op.finish_recovery(tally, failure);
}

Launch start_recover_backup(App& app, const Args& args) {
    const std::string& out_dir = args.text("outDir");
    const BackupAnalysis stored = app.state.backup_files.copy();
    if (stored.encrypted) return Launch::refuse(say("backup_encrypted"));
    if (stored.rows.empty())
        return Launch::refuse(stored.finished ? say("backup_found_nothing", {{"source", stored.source}}) : say("backup_first"));
    if (auto refusal = destination_refusal(app, stored.source, out_dir, args)) return std::move(*refusal);
    return Launch::start([root = stored.source, out_dir,
                          entries = chosen_entries(stored.rows, args.unsigned_list("selection"))](Operation& op) {
        recover_backup_worker(op, root, out_dir, entries);
    }, ProgressPhase::Extracting);
}

Json list_backups(App& app) {
    const auto root = backups_root(app.env());
    return root ? list_backups_json(*root) : Json::array();
}

}  // namespace

void register_backup_commands(CommandTable& table) {
    table.add(CommandSpec::inline_("list_backups", {}, [](App& app, const Args&) { return Outcome::of(list_backups(app)); }));
    // The folder list_backups reads, for the page to name it as it is.
    table.add(CommandSpec::inline_("backups_folder", {}, [](App& app, const Args&) {
        const auto root = backups_root(app.env());
        return root ? Outcome::of(Json(root->string())) : Outcome::null();
    }));
    table.add(CommandSpec::worker(command::start_backup_scan, {{"dir", ArgType::text}}, start_backup_scan));
    table.add(CommandSpec::worker(command::recover_backup, {{"outDir", ArgType::text}, {"selection", ArgType::unsigned_list}, kAcceptRisk},
                                  start_recover_backup));
}

}  // namespace mlr::app::ops
