#include "app/ops/operations.hpp"

#include "app/app.hpp"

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

void emit_payload(App& app, std::string_view event, std::string payload) {
    (void)app.events().emit(event, std::move(payload));
}

}  // namespace ops
}  // namespace mlr::app
