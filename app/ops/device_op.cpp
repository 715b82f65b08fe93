// The commands that choose what to analyse and where to write: the device
// list, the probe of a target, and the four pickers.
#include <string>

#include "app/app.hpp"
#include "app/open_error.hpp"
#include "app/ops/device_rows.hpp"
#include "app/ops/operations.hpp"
#include "core/names.hpp"

namespace mlr::app::ops {

namespace {

// Opens the target through the app's sources only to learn its size, then releases the source with
// reset() before answering, so the probe keeps no handle open. The answer is the size as
// human_size text.
Outcome probe_target(App& app, const Args& args) {
    const std::string& target = args.text("target");
    auto source = app.sources().open(target);
    if (!source) return Outcome::fail(open_error(target, source.error()));
    const std::uint64_t size = (*source)->size();
    source->reset();
    return Outcome::of(human_size(size));
}

// Turns a dialog's optional path into the command's answer: the chosen path as text, or a null
// outcome when the dialog gives no path.
PathReply path_answer(Answer answer) {
    return [answer = std::move(answer)](std::optional<std::string> path) {
        answer(path ? Outcome::of(std::move(*path)) : Outcome::null());
    };
}

// Each folder picker takes no arguments and answers later, when the dialog calls back; the title
// is moved into the command so it outlives this call.
CommandSpec folder_picker(std::string name, std::string title) {
    return CommandSpec::answer_later(std::move(name), {}, [title = std::move(title)](App& app, const Args&, Answer answer) {
        app.dialogs().choose_folder(title, path_answer(std::move(answer)));
    });
}

}  // namespace

void register_device_commands(CommandTable& table) {
    table.add(CommandSpec::task("devices", {}, [](App& app, const Args&) { return Outcome::of(devices_json(app.devices().list())); }));
    table.add(CommandSpec::task("probe_target", {{"target", ArgType::text}}, probe_target));
    table.add(folder_picker("pick_source_dir", "Dossier à analyser (ex. : sauvegarde iPhone)"));
    table.add(folder_picker("pick_backup_dir", "Dossier de sauvegarde iPhone (contient Manifest.db)"));
    table.add(folder_picker("pick_output_dir", "Dossier de destination (sur un autre disque)"));
    // The image picker answers the same way as the folder pickers, with the dialog limited to six
    // disk-image extensions.
    table.add(CommandSpec::answer_later("pick_image_file", {}, [](App& app, const Args&, Answer answer) {
        app.dialogs().choose_file("Choisir une image disque",
                                  {FileFilter{"Images disque", {"img", "dd", "raw", "iso", "bin", "vhd"}}},
                                  path_answer(std::move(answer)));
    }));
}

}  // namespace mlr::app::ops
