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
#include "app/ops/operations.hpp"
#include "app/protocol.hpp"
#include "core/backup/ios.hpp"

namespace mlr::app::ops {

namespace {

void backup_scan_worker(Operation& op, const std::string& dir) {
    App& app = op.app();
    log_message(app, LogLevel::info, say("backup_opening", {{"dir", dir}}));
    auto scan = open_backup(dir);
    if (!scan) return op.fail(fail_text(scan.error()));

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
    return Launch::start([dir](Operation& op) { backup_scan_worker(op, dir); });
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

// A stop is heard between entries and within a large one, whose unfinished
// copy is then removed.
void recover_backup_worker(Operation& op, const std::string& root, const std::string& out_dir,
                           const std::vector<BackupEntry>& entries) {
    RecoveryTally tally;
    tally.chosen = entries.size();
    tally.out_dir = out_dir;
    const ByteCallback stop_check = op.stop_check();
    std::optional<Text> failure;
    for (const BackupEntry& e : entries) {
        if (!op.go_on()) break;
        WriteCount count;
        auto path = extract_backup_entry(e, root, out_dir, stop_check, &count);
        if (!path && path.error().kind == ErrorKind::Stopped) break;
        if (path) {
            tally.wrote(count);
        } else {
            tally.missed(path.error());
            log_message(op.app(), LogLevel::warning,
                        say("backup_entry_failed",
                            {{"entry", backup_entry_label(e)}, {"reason", fail_text(path.error())}}));
            // A destination that can take no more ends the extraction here.
            if (destination_lost(path.error())) {
                failure = fail_text(path.error());
                break;
            }
        }
    }
    op.finish_recovery(tally, failure);
}

Launch start_recover_backup(App& app, const Args& args) {
    const std::string& out_dir = args.text("outDir");
    const BackupAnalysis stored = app.state.backup_files.copy();
    if (stored.encrypted) return Launch::refuse(say("backup_encrypted"));
    if (stored.rows.empty()) return Launch::refuse(say("backup_first"));
    if (auto refusal = destination_refusal(app, stored.source, out_dir, args)) return std::move(*refusal);
    return Launch::start([root = stored.source, out_dir,
                          entries = chosen_entries(stored.rows, args.unsigned_list("selection"))](Operation& op) {
        recover_backup_worker(op, root, out_dir, entries);
    });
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
