/*
 * Describes the page-facing protocol as one JSON value. The event table lists each event's payload
 * keys, and the method table ties each method to its start command, completion event and recover
 * command. protocol_json joins these with the registered commands and the text table. It checks
 * every method against the commands and events, aborting the process on a mismatch, so every
 * command a method names must be registered as a worker before it runs.
 */
#include "app/protocol.hpp"

#include <cstdlib>

namespace mlr::app {

const std::vector<EventSpec>& event_table() {
    // Built once on first use; an empty key list is written as null by protocol_json rather than
    // as an empty array.
    static const std::vector<EventSpec> table{
        {event::progress, {"phase", "percent", "bytes_done", "bytes_total", "done_human", "total_human", "files"}},
        {event::scan_done, {"files", "total_bytes", "total_human", "cancelled"}},
        {event::undelete_done, {"files", "volumes", "volume_texts", "warnings", "cancelled"}},
        {event::sort_done, {"files", "unknown", "errors", "cancelled"}},
        {event::backup_done, {"files", "encrypted", "device_name"}},
        {event::recover_done,
         {"written", "skipped", "bytes", "bytes_human", "out_dir", "report", "cancelled", "duplicates",
          "not_attempted", "unreadable", "encrypted", "failed", "incomplete", "unread_bytes", "unread_human", "overwritten",
          "medium_written", "error"}},
        {event::operation_error, {}},
        {event::log, {}},
        {event::display_restarted, {"text", "busy", "method", "source"}},
    };
    return table;
}

const std::vector<MethodSpec>& method_table() {
    // Each row: method name, start command, completion event, recover command.
    static const std::vector<MethodSpec> table{
        {"undelete", command::start_undelete, event::undelete_done, command::recover_deleted},
        {"scan", command::start_scan, event::scan_done, command::recover},
        {"sort", command::start_sort, event::sort_done, command::recover_sorted},
        {"backup", command::start_backup_scan, event::backup_done, command::recover_backup},
    };
    return table;
}

namespace {

std::string_view type_name(ArgType type) {
    switch (type) {
        case ArgType::text: return "text";
        case ArgType::boolean:
        // Both show as "boolean"; they differ only in "required", which is false for flag alone.
        case ArgType::flag: return "boolean";
        case ArgType::unsigned_int: return "unsigned";
        case ArgType::text_list: return "text_list";
        case ArgType::unsigned_list: return "unsigned_list";
    }
    // Reached only for a value outside the listed enumerators.
    return "";
}

std::string_view run_kind(const CommandSpec& spec) {
    // Task splits into "preview" or "task" by its flag; an alternative none of these checks
    // matches is reported as "worker".
    if (std::holds_alternative<CommandSpec::Inline>(spec.runs)) return "inline";
    if (const auto* t = std::get_if<CommandSpec::Task>(&spec.runs)) return t->preview ? "preview" : "task";
    if (std::holds_alternative<CommandSpec::AnswerLater>(spec.runs)) return "answer_later";
    return "worker";
}

}  // namespace

Json protocol_json(const CommandTable& commands) {
    Json command_list = Json::object();
    for (const std::string& name : commands.names()) {
        const CommandSpec& spec = *commands.find(name);
        Json args = Json::array();
        for (const ArgSpec& a : spec.args)
            args.push_back({{"key", a.key}, {"type", type_name(a.type)}, {"required", a.type != ArgType::flag}});
        command_list[name] = {{"runs", run_kind(spec)}, {"args", std::move(args)}};
    }
    Json events = Json::object();
    for (const EventSpec& e : event_table()) {
        // Json() is null, so an event without keys appears as, for example, "log": null.
        Json keys = e.keys.empty() ? Json() : Json::array();
        for (std::string_view k : e.keys) keys.push_back(k);
        events[std::string(e.name)] = std::move(keys);
    }
    Json methods = Json::object();
    for (const MethodSpec& m : method_table()) {
        // A method naming a command that is not registered as a worker, or
        // an event not in the table, is a wiring fault.
        for (std::string_view c : {m.start, m.recover}) {
            const CommandSpec* spec = commands.find(c);
            // Each method's start and recover commands must exist and run as CommandSpec::Worker,
            // or the process aborts.
            if (!spec || !std::holds_alternative<CommandSpec::Worker>(spec->runs)) std::abort();
        }
        // Checked against the events object built above, so only names from event_table pass.
        if (!events.contains(m.done)) std::abort();
        methods[std::string(m.name)] = {{"start", m.start}, {"done", m.done}, {"recover", m.recover}};
    }
    Json out = Json::object();
    out["commands"] = std::move(command_list);
    out["events"] = std::move(events);
    out["methods"] = std::move(methods);
    // The page gets the text table alongside, under "texts".
    out["texts"] = text_table_json();
    return out;
}

}  // namespace mlr::app
