#pragma once
// The pickers, the folder opener and the page's alert/confirm, done the
// desktop's way: GtkFileChooserNative, GIO's default handlers and GTK
// message dialogs. Every dialog is asynchronous: the main loop keeps running.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/dialogs.hpp"

namespace mlr::shell {

class NativeDialogs : public app::Dialogs {
public:
    // The window the dialogs belong to; null until it exists.
    void set_parent(GtkWindow* parent) { parent_ = parent; }

    void choose_folder(std::string title, app::PathReply done) override;
    void choose_file(std::string title, std::vector<app::FileFilter> filters, app::PathReply done) override;

private:
    void choose(std::string title, GtkFileChooserAction action, std::vector<app::FileFilter> filters,
                app::PathReply done);
    GtkWindow* parent_ = nullptr;
};

class DesktopOpener : public app::Opener {
public:
    std::optional<app::Text> open_folder(const std::string& path) override;
};

// Opens a web, mail or telephone address with the system's handler; false
// for any other scheme.
bool open_outside(const char* uri);

// The view's "script-dialog" handler: alert and confirm as GTK dialogs titled
// `title`; every other kind is left to WebKit.
gboolean show_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, const char* title);

}  // namespace mlr::shell
