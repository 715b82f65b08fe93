#include "app/config_paths.hpp"

#include <filesystem>

#include "app/identity.hpp"

namespace mlr::app {

std::string config_home(const Environment& env) {
    // The XDG rule: a relative value is invalid and must be ignored.
    if (auto xdg = env.get("XDG_CONFIG_HOME"); xdg && !xdg->empty() && xdg->front() == '/') return *xdg;
    if (auto home = env.get("HOME"); home && !home->empty()) return (std::filesystem::path(*home) / ".config").string();
    return {};
}

std::string app_config_dir(const Environment& env) {
    const std::string base = config_home(env);
    if (base.empty()) return {};
    return (std::filesystem::path(base) / kAppIdentifier).string();
}

}  // namespace mlr::app
