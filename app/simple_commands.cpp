/*
 * Registers the commands that need no operation, each through CommandSpec::inline_ with its
 * argument list. They answer from the category and format tables, the About record and the
 * retained log, or act on shared state: cancel sets a flag and clear_logs empties the log. Only
 * reveal takes an argument, and only reveal can fail.
 */
#include "app/simple_commands.hpp"

#include <filesystem>

#include "app/app.hpp"
#include "app/categories.hpp"
#include "app/system_info.hpp"

namespace mlr::app {

// Each category goes out as a two-element array [id, label], in table order.
Json categories_json() {
    Json out = Json::array();
    for (const auto& row : kCategoryTable) out.push_back(Json::array({row.id, row.label}));
    return out;
}

Json known_types_json() {
    Json out = Json::array();
    for (const FormatSpec& row : format_table()) {
        Json t = Json::object();
        t["id"] = row.key;
        t["ext"] = row.ext;
        t["label"] = row.label;
        t["category"] = category_id(row.category);
        t["category_label"] = category_label(row.category);
        // True only when the format row has a size function; a null size_fn gives false.
        t["exact_size"] = row.size_fn != nullptr;
        out.push_back(std::move(t));
    }
    return out;
}

namespace {

// The page only ever reveals the destination folder; opening any other path
// with its default action could start a program.
Outcome reveal(App& app, const std::string& path) {
    std::error_code ec;
    // The error_code overload never throws, so a missing path, an unreadable one or a plain file
    // all take this refusal, and open_folder only ever receives a directory.
    if (!std::filesystem::is_directory(path, ec)) return Outcome::fail(say("folder_not_found", {{"path", path}}));
    // open_folder answers an error only when it failed, and that error becomes the command's
    // failure.
    if (auto failure = app.opener().open_folder(path)) return Outcome::fail(*failure);
    return Outcome::null();
}

}  // namespace

void register_simple_commands(CommandTable& table) {
    table.add(CommandSpec::inline_("categories", {}, [](App&, const Args&) { return Outcome::of(categories_json()); }));
    table.add(CommandSpec::inline_("known_types", {}, [](App&, const Args&) { return Outcome::of(known_types_json()); }));
    table.add(CommandSpec::inline_("system_info", {}, [](App& app, const Args&) { return Outcome::of(system_info(app)); }));
    table.add(CommandSpec::inline_("cancel", {}, [](App& app, const Args&) {
        // Only sets the shared flag; the running operation has to test it, and nothing here clears
        // it.
        app.state.request_cancel();
        return Outcome::null();
    }));
    table.add(CommandSpec::inline_("reveal", {{"path", ArgType::text}},
                                   [](App& app, const Args& args) { return reveal(app, args.text("path")); }));
    table.add(CommandSpec::inline_("get_logs", {}, [](App& app, const Args&) {
        // The lines as the "log" event sent them, their keys beside.
        Json lines = Json::array();
        Json keys = Json::array();
        // copy() takes the lines out under the lock, so the loop can move from its own copy
        // without holding the lock.
        for (LogLine& line : app.state.logs.copy()) {
            lines.push_back(std::move(line.line));
            // Lines without a key add nothing here, so keys can be shorter than lines; null is
            // sent when no line has a key.
            if (!line.key.is_null()) keys.push_back(std::move(line.key));
        }
        return Outcome::shown(std::move(lines), keys.empty() ? Json() : std::move(keys));
    }));
    table.add(CommandSpec::inline_("clear_logs", {}, [](App& app, const Args&) {
        app.state.logs.with([](std::vector<LogLine>& logs) { logs.clear(); });
        return Outcome::null();
    }));
}

}  // namespace mlr::app
