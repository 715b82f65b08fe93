#pragma once
// The page's protocol, written once: the events the native side sends with
// the keys of their payloads, and the four analysis methods with the
// commands and the event of each. The commands themselves, their arguments
// and how they run are the command table (commands.hpp). The page's
// constants (protocol.js) are generated from both, with the keys of the
// shown texts (texts.hpp), at build time, and the page's tests check their
// calls, events and English against them.
#include <string_view>
#include <vector>

#include "app/commands.hpp"
#include "app/json.hpp"

namespace mlr::app {

namespace event {
inline constexpr std::string_view progress = "progress";
inline constexpr std::string_view scan_done = "scan-done";
inline constexpr std::string_view undelete_done = "undelete-done";
inline constexpr std::string_view sort_done = "sort-done";
inline constexpr std::string_view backup_done = "backup-done";
inline constexpr std::string_view recover_done = "recover-done";
inline constexpr std::string_view operation_error = "operation-error";
inline constexpr std::string_view log = "log";
inline constexpr std::string_view display_restarted = "display-restarted";
}  // namespace event

// The commands that a method row names; the others are named once, where
// their module registers them.
namespace command {
inline constexpr std::string_view start_scan = "start_scan";
inline constexpr std::string_view recover = "recover";
inline constexpr std::string_view start_undelete = "start_undelete";
inline constexpr std::string_view recover_deleted = "recover_deleted";
inline constexpr std::string_view start_sort = "start_sort";
inline constexpr std::string_view recover_sorted = "recover_sorted";
inline constexpr std::string_view start_backup_scan = "start_backup_scan";
inline constexpr std::string_view recover_backup = "recover_backup";
}  // namespace command

struct EventSpec {
    std::string_view name;
    // The payload's keys in the order they are written; none when the
    // payload is a JSON string.
    std::vector<std::string_view> keys;
};

// One analysis method: its name is the page's word for it and the `mode`
// that `preview` takes; its start command's first argument is the source.
struct MethodSpec {
    std::string_view name;
    std::string_view start;
    std::string_view done;
    std::string_view recover;
};

const std::vector<EventSpec>& event_table();
const std::vector<MethodSpec>& method_table();

// The protocol as the page's constants hold it: {"commands": {name: {"runs",
// "args": [{"key", "type", "required"}]}}, "events": {name: [keys] or null},
// "methods": {name: {"start", "done", "recover"}}, "texts": {key: French
// template}}.
Json protocol_json(const CommandTable& commands);

}  // namespace mlr::app
