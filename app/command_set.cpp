#include "app/commands.hpp"
#include "app/ops/operations.hpp"
#include "app/simple_commands.hpp"

namespace mlr::app {

// Every module of the application adds its commands here, one call each.
CommandTable build_command_table() {
    CommandTable table;
    register_simple_commands(table);
    register_operation_commands(table);
    return table;
}

}  // namespace mlr::app
