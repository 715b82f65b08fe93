#pragma once
// The configuration compiled into the program: its identity (from
// app/identity.hpp), its one window, the page's security policy and where the
// page comes from. Built once at start-up; nothing of it is read from a file.
#include <string>

#include "shell/assets.hpp"

namespace mlr::shell {

struct WindowConfig {
    std::string label = "main";
    std::string page = "index.html";
    std::string title;
    int width = 1180, height = 800;          // logical pixels
    int min_width = 780, min_height = 540;
};

struct AppContext {
    std::string product_name;
    std::string identifier;  // the single-instance key
    WindowConfig window;
    std::string scheme;       // the URI scheme that serves the page
    std::string page_origin;  // scheme and host, e.g. "mlr://app"
    std::string csp;          // sent with every page file, computed once here
    const EmbeddedAssets* assets = nullptr;
};

AppContext build_app_context(const EmbeddedAssets& assets);

// The identifier used under automation, so that a test never meets (nor
// hands its arguments to) a running copy of the program.
inline constexpr const char* kAutomationIdentifier = "app.velmora.recover.automation";

}  // namespace mlr::shell
