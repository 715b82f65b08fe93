/*
 * Registers every module's commands in one call and holds the helpers the recovery commands share.
 * They check the destination before launch, check that the medium still matches the analysis, open
 * and sync the destination, and turn write errors and payloads into what the page receives. The
 * helpers that can end an operation call op.fail and return none, so a caller stops on an empty
 * optional.
 */
#include "app/ops/operations.hpp"

#include <filesystem>
#include <system_error>

#include "app/app.hpp"
#include "app/destination.hpp"
#include "app/fail_text.hpp"
#include "app/ops/medium_change_text.hpp"
#include "app/operation.hpp"

namespace mlr::app {

void register_operation_commands(CommandTable& table) {
    ops::register_scan_commands(table);
    ops::register_undelete_commands(table);
    ops::register_sort_commands(table);
    ops::register_backup_commands(table);
    ops::register_preview_command(table);
    ops::register_device_commands(table);
}

namespace ops {

std::optional<Launch> destination_refusal(App& app, const std::string& source, const std::string& out_dir,
                                          const Args& args) {
    // The acceptRisk flag is passed to the check. A confirmable refusal becomes a question the
    // page can accept, and any other refusal is final.
    auto refusal = check_destination(source, out_dir, app.storage(), args.boolean(kAcceptRisk.key));
    if (!refusal) return std::nullopt;
    return refusal->confirmable ? Launch::ask(std::move(refusal->text)) : Launch::refuse(std::move(refusal->text));
}

Text write_failure(const Error& error, const std::string& out_dir) {
    std::error_code ec;
    // NotFound is reworded only when the destination is no longer a directory. The error_code
    // overload keeps is_directory from throwing.
    if (error.kind == ErrorKind::NotFound && !std::filesystem::is_directory(out_dir, ec))
        return say("destination_gone", {{"path", out_dir}});
    return fail_text(error);
}

std::optional<MediumIdentity> medium_as_analysed(Operation& op, const std::string& source,
                                                 const MediumIdentity& analysed, ReadAt& medium) {
    MediumIdentity now = identify_medium(medium);
    const MediumDifference difference = compare_media(analysed, now);
    if (difference.change == MediumChange::none) return now;
    op.fail(medium_change_text(source, analysed, now, difference));
    return std::nullopt;
}

std::optional<DestinationDir> open_destination(Operation& op, const std::string& out_dir) {
    auto opened = DestinationDir::open(out_dir);
    if (opened) return std::move(*opened);
    op.fail(say("destination_unusable", {{"reason", fail_text(opened.error())}}));
    return std::nullopt;
}

void flush_destination(const DestinationDir& dest, const std::string& out_dir, std::optional<Text>& failure) {
    Status synced = dest.sync();
    // Only the first failure is kept: a sync error never replaces one already set.
    if (!synced && !failure)
        failure = say("sync_failed", {{"dir", out_dir}, {"reason", fail_text(synced.error())}});
}

void emit_payload(App& app, std::string_view event, std::string payload) {
    (void)app.events().emit(event, std::move(payload));
}

}  // namespace ops
}  // namespace mlr::app
