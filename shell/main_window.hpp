#pragma once
// The one window "main": a GTK window holding the web view that shows the
// embedded page, with the view's safety rules (navigation kept on the
// program's scheme, no new window, permissions refused, no developer tools).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>

#include "app/bridge.hpp"
#include "shell/app_context.hpp"
#include "shell/native_dialogs.hpp"
#include "shell/page_interface.hpp"

namespace mlr::shell {

// Everything the window needs, alive for the whole process (workers that
// outlive the window may still emit events or answer calls).
struct ShellParts {
    AppContext ctx;
    bool automation = false;
    std::unique_ptr<app::CommandHandler> handler;
    PageEvents events;
    NativeDialogs dialogs;
    DesktopOpener opener;
    WebKitWebContext* web_context = nullptr;
    WebKitUserContentManager* content = nullptr;
    GtkWindow* window = nullptr;  // null until opened and after it is destroyed
    WebKitWebView* view = nullptr;
    // The page's web process ended: the page is being loaded again, and is
    // told what the program holds once it is.
    bool page_restarting = false;
    gint64 last_restart_us = 0;  // monotonic time of the latest restart
};

// First thing in the process, before any thread reads the environment: how
// the web process (which inherits it) paints the page.
void choose_page_painting();

// Once, when the application starts: the web context with its storage in the
// user's data folder, the page scheme, the page interface and, under
// automation, the driver's hook.
void prepare_web_context(ShellParts& parts);

// Creates the window "main" with the page, unless it exists; returns it.
GtkWindow* open_main_window(GtkApplication* app, ShellParts& parts);

}  // namespace mlr::shell
