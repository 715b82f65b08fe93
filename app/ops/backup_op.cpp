// The phone-backup method seen from the page: the list of the computer's
// backups, start_backup_scan and its worker, and the extraction of the listed
// entries (recover_backup and its worker).
#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/events.hpp"
#include "app/log.hpp"
#include "app/ops/backup_list.hpp"
#include "app/ops/backup_rows.hpp"
#include "app/ops/worker_end.hpp"
#include "app/ops/operations.hpp"
#include "core/backup/ios.hpp"

namespace mlr::app::ops {

namespace {

constexpr const char* kEncryptedRefusal =
    "Cette sauvegarde est chiffrée : son contenu ne peut pas encore être extrait par cette version (voir la FAQ).";

void backup_scan_worker(App& app, const std::string& dir, const SharedFlag& busy) {
    log_message(app, LogLevel::info, "Lecture de la sauvegarde " + dir);
    auto scan = open_backup(dir);
    if (!scan) return report_operation_error(app, busy, scan.error().message);

    std::string payload = backup_done_payload(*scan);
    std::vector<ClosingLine> lines;
    if (scan->encrypted)
        lines.push_back({LogLevel::warning,
                         "Sauvegarde chiffrée : la liste des fichiers est affichée, mais leur contenu ne peut pas "
                         "encore être extrait par cette version."});
    lines.push_back({LogLevel::info, "Sauvegarde lue : " + std::to_string(scan->files.size()) + " entrées"});
    finish_analysis(app, busy, app.state.backup_files, {dir, std::move(scan->files), scan->encrypted}, lines,
                    "backup-done", std::move(payload));
}

Launch start_backup_scan(App& app, const Args& args) {
    const std::string& dir = args.text("dir");
    app.state.reset_cancel();
    app.state.backup_files.set({dir, {}, false});
    app.state.source_path.set(dir);
    return Launch::start([&app, dir, busy = app.state.busy] { backup_scan_worker(app, dir, busy); });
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

void recover_backup_worker(App& app, const std::string& root, const std::string& out_dir,
                           const std::vector<BackupEntry>& entries, const SharedFlag& busy) {
    std::uint64_t total = 0;
    for (const BackupEntry& e : entries) total += e.size;
    std::uint64_t written = 0;
    for (const BackupEntry& e : entries) {
        auto path = extract_backup_entry(e, root, out_dir);
        if (path) ++written;
        else log_message(app, LogLevel::warning, backup_entry_label(e) + " : " + path.error().message);
    }
    finish_recovery(app, busy, recovery_result(written, entries.size(), total, out_dir), RecoverySummary::silent);
}

Launch start_recover_backup(App& app, const Args& args) {
    const std::string& out_dir = args.text("outDir");
    const BackupAnalysis stored = app.state.backup_files.copy();
    if (stored.encrypted) return Launch::refuse(kEncryptedRefusal);
    if (stored.rows.empty()) return Launch::refuse("Lancez d'abord la lecture de la sauvegarde.");
    if (auto refusal = destination_refusal(app, stored.source, out_dir, args)) return std::move(*refusal);
    return Launch::start([&app, root = stored.source, out_dir,
                          entries = chosen_entries(stored.rows, args.unsigned_list("selection")),
                          busy = app.state.busy] { recover_backup_worker(app, root, out_dir, entries, busy); });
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
    table.add(CommandSpec::worker("start_backup_scan", {{"dir", ArgType::text}}, start_backup_scan));
    table.add(CommandSpec::worker("recover_backup", {{"outDir", ArgType::text}, {"selection", ArgType::unsigned_list}, kAcceptRisk},
                                  start_recover_backup));
}

}  // namespace mlr::app::ops
