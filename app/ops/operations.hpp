#pragma once
// The commands of the four recovery methods, the previews, the device list,
// the target probe and the pickers. Each module adds its own commands.
#include <optional>
#include <string>
#include <string_view>

#include "app/commands.hpp"
#include "core/result.hpp"
#include "core/destination_dir.hpp"
#include "core/medium_identity.hpp"

namespace mlr::app {

class Operation;

// Every command below, in one call.
void register_operation_commands(CommandTable& table);

namespace ops {

void register_scan_commands(CommandTable& table);       // start_scan, recover
void register_undelete_commands(CommandTable& table);   // start_undelete, recover_deleted
void register_sort_commands(CommandTable& table);       // start_sort, recover_sorted
void register_backup_commands(CommandTable& table);     // list_backups, start_backup_scan, recover_backup
void register_preview_command(CommandTable& table);     // preview
void register_device_commands(CommandTable& table);     // devices, probe_target, the four pickers

// The key by which the page accepts writing where the check could not tell
// the disk ("acceptRisk", false when absent).
inline constexpr ArgSpec kAcceptRisk{"acceptRisk", ArgType::flag};

// The destination check of a recovery command: a refusal, or the question of
// the risk to accept; none when the folder is ready.
std::optional<Launch> destination_refusal(App& app, const std::string& source, const std::string& out_dir,
                                          const Args& args);

// Why a write failed, as shown: a destination that is no longer there is
// named with what to do, since the system's words name no path.
Text write_failure(const Error& error, const std::string& out_dir);
// The identity of `medium`, just opened from `source`, when it is the medium
// analysed; none when it is another: the operation has then ended with the
// text that says what differs.
std::optional<MediumIdentity> medium_as_analysed(Operation& op, const std::string& source,
                                                 const MediumIdentity& analysed, ReadAt& medium);

// The destination folder, opened once when the worker starts; everything the
// operation writes goes beneath this one folder. None when it cannot be
// opened: the operation has then ended in the error frame.
std::optional<DestinationDir> open_destination(Operation& op, const std::string& out_dir);

// Flushes what a recovery wrote to the destination's disk before its end is
// told; a failure to, when nothing failed before, becomes its error.
void flush_destination(const DestinationDir& dest, const std::string& out_dir, std::optional<Text>& failure);

// Sends a completion payload already written as compact JSON text; a failed
// delivery is ignored.
void emit_payload(App& app, std::string_view event, std::string payload);

}  // namespace ops
}  // namespace mlr::app
