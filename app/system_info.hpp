#pragma once
// The record of the About box: versions, processor, memory, configuration
// folder and how many log lines are kept.
#include "app/json.hpp"

namespace mlr::app {

class App;

// Takes a fresh look at the machine on every call; never fails (each missing
// fact has its fallback).
Json system_info(App& app);

}  // namespace mlr::app
