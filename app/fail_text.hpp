#pragma once
// An engine error as the page shows it: under its key when the engine named
// its message, so that its English comes by key; as the engine worded it
// otherwise.
#include "app/texts.hpp"
#include "core/result.hpp"

namespace mlr::app {

// The French is the engine's message byte for byte whatever happens: a
// message the table would word otherwise goes without its key.
Text fail_text(const Error& error);

}  // namespace mlr::app
