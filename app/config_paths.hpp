#pragma once
// Where per-user configuration lives on this system.
#include <string>

#include "app/services.hpp"

namespace mlr::app {

// XDG_CONFIG_HOME when it is set to an absolute path, else $HOME/.config;
// empty when neither is known.
std::string config_home(const Environment& env);

// The application's own configuration folder (not created); empty when unknown.
std::string app_config_dir(const Environment& env);

}  // namespace mlr::app
