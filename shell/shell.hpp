#pragma once
// The program's start-up: the single-instance GTK application, its
// configuration built on a thread of its own, and the one window showing the
// embedded page, with `make_handler` answering the page's commands.
//
// Switches: --automation lets WebKitWebDriver drive the window (under its own
// application identifier, so it never meets a running copy).
#include <functional>
#include <memory>

#include "app/application.hpp"

namespace mlr::shell {

using HandlerFactory = std::function<std::unique_ptr<app::CommandHandler>(app::ShellServices)>;

// Runs the application; returns the main loop's exit code (0 for a second
// launch that handed over to the running copy).
int run(int argc, char** argv, const HandlerFactory& make_handler);

}  // namespace mlr::shell
