#pragma once
// The commands that need no operation: the category and format lists, the
// About box, cancel, revealing the destination folder, and the log.
#include "app/commands.hpp"
#include "app/json.hpp"

namespace mlr::app {

void register_simple_commands(CommandTable& table);

// The answers of `categories` and `known_types`, built anew on each call.
Json categories_json();
Json known_types_json();

}  // namespace mlr::app
