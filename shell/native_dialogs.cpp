/*
 * Gives the app's dialog and opener interfaces their desktop form, and serves the view's link and
 * script-dialog handlers. The pickers are built on the main loop from whatever thread asks, so the
 * parent window used is whatever set_parent last stored when the task runs. The chosen path
 * travels through a heap-held reply that the chooser's response handler takes back and calls once.
 * open_folder checks for a directory, then launches the default handler synchronously so that a
 * failure can become text. open_outside and the script dialogs launch or show, then return at
 * once.
 */
#include "shell/native_dialogs.hpp"

#include <sys/stat.h>

#include <memory>

#include "shell/main_loop.hpp"

namespace mlr::shell {

namespace {

// "*.[iI][mM][gG]": GTK 3 filters have no case-insensitive suffix match.
std::string any_case_pattern(const std::string& ext) {
    // Letters become bracketed pairs and other bytes are kept, e.g. "tar.gz" gives
    // "*.[tT][aA][rR].[gG][zZ]".
    std::string pattern = "*.";
    for (unsigned char c : ext) {
        if (g_ascii_isalpha(c)) {
            pattern += '[';
            pattern += char(g_ascii_tolower(c));
            pattern += char(g_ascii_toupper(c));
            pattern += ']';
        } else if (c == '*' || c == '?' || c == '[' || c == ']') {
            // Glob characters inside an extension are bracketed so that they match themselves
            // rather than act as wildcards.
            pattern += '[';
            pattern += char(c);
            pattern += ']';
        } else {
            // Bytes above ASCII are not letters to g_ascii_isalpha and go in unchanged, so a
            // non-ASCII letter matches only in the case given.
            pattern += char(c);
        }
    }
    return pattern;
}

}  // namespace

void NativeDialogs::choose_folder(std::string title, app::PathReply done) {
    // A folder chooser gets no filters.
    choose(std::move(title), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, {}, std::move(done));
}

void NativeDialogs::choose_file(std::string title, std::vector<app::FileFilter> filters, app::PathReply done) {
    choose(std::move(title), GTK_FILE_CHOOSER_ACTION_OPEN, std::move(filters), std::move(done));
}

void NativeDialogs::choose(std::string title, GtkFileChooserAction action, std::vector<app::FileFilter> filters,
                           app::PathReply done) {
    // The chooser is made inside the task, so any thread may call. The task keeps `this` and reads
    // parent_ only when it runs, so the dialogs object must live until then.
    on_main_loop([this, title = std::move(title), action, filters = std::move(filters),
                  done = std::move(done)]() mutable {
        GtkFileChooserNative* chooser = gtk_file_chooser_native_new(title.c_str(), parent_, action, nullptr, nullptr);
        // Modal over parent_, or over no window while none is set.
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
        for (const app::FileFilter& f : filters) {
            GtkFileFilter* filter = gtk_file_filter_new();
            gtk_file_filter_set_name(filter, f.name.c_str());
            // Each extension adds one pattern; a file shows under the filter when it matches any
            // of them.
            for (const std::string& ext : f.extensions) gtk_file_filter_add_pattern(filter, any_case_pattern(ext).c_str());
            gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
        }
        // The signal carries only a pointer, so the reply moves to the heap here; the response
        // handler owns it and frees it after its single call.
        auto* reply = new app::PathReply(std::move(done));
        g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                             std::unique_ptr<app::PathReply> reply(static_cast<app::PathReply*>(data));
                             std::optional<std::string> path;
                             // Any other response, such as cancel or closing the dialog, answers
                             // with no path.
                             if (response == GTK_RESPONSE_ACCEPT) {
                                 if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
                                     path = name;
                                     g_free(name);
                                 }
                             }
                             // Drops the chooser's creation reference. The path was already copied
                             // out, and the reply is called last.
                             g_object_unref(dialog);
                             (*reply)(std::move(path));
                         }),
                         reply);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    });
}

std::optional<app::Text> DesktopOpener::open_folder(const std::string& path) {
    struct stat st {};
    // stat follows links, so a link to a folder passes; a missing path or a plain file gives the
    // keyed "folder_not_found" text carrying the path.
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return app::say("folder_not_found", {{"path", path}});
    GFile* file = g_file_new_for_path(path.c_str());
    char* uri = g_file_get_uri(file);
    g_object_unref(file);
    GError* error = nullptr;
    // A synchronous launch, so that its error can be returned; std::nullopt means the handler
    // started.
    const bool ok = g_app_info_launch_default_for_uri(uri, nullptr, &error);
    g_free(uri);
    if (ok) return std::nullopt;
    std::string text = std::string("Impossible d'ouvrir le dossier : ") + error->message;
    g_error_free(error);
    return text;
}

bool open_outside(const char* uri) {
    // The scheme is compared without regard to case, so "HTTPS" passes; a string with no valid
    // scheme gives null and is refused.
    static constexpr const char* kSchemes[] = {"http", "https", "mailto", "tel"};
    char* scheme = g_uri_parse_scheme(uri);
    bool allowed = false;
    for (const char* s : kSchemes) allowed = allowed || (scheme && g_ascii_strcasecmp(scheme, s) == 0);
    g_free(scheme);
    // Asynchronous with no callback: true says only that the scheme was allowed, not that a
    // handler opened the address.
    if (allowed) g_app_info_launch_default_for_uri_async(uri, nullptr, nullptr, nullptr, nullptr);
    return allowed;
}

gboolean show_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, const char* title) {
    const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
    // Prompts and leave-page questions return FALSE, so WebKit handles them itself.
    if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
    const bool confirm = type == WEBKIT_SCRIPT_DIALOG_CONFIRM;
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
    // The message goes through "%s" so that a percent sign in the page's text is shown as it is.
    // When the view has no window above it, the box has no parent.
    GtkWidget* box = gtk_message_dialog_new(GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr,
                                            GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                            confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s",
                                            webkit_script_dialog_get_message(dialog));
    gtk_window_set_title(GTK_WINDOW(box), title);
    // Confirm gets a cancel button and OK, alert only OK. OK is the default response, so Enter
    // accepts.
    if (confirm) gtk_dialog_add_button(GTK_DIALOG(box), "Annuler", GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(box), "OK", GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
    // The page stays blocked in alert()/confirm() until the dialog is closed.
    webkit_script_dialog_ref(dialog);
    // Only OK confirms, so closing the box with its window button counts as cancel. Closing the
    // script dialog releases the page, and the unref balances the reference taken before showing.
    g_signal_connect(box, "response", G_CALLBACK(+[](GtkDialog* box, gint response, gpointer data) {
                         auto* dialog = static_cast<WebKitScriptDialog*>(data);
                         if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_CONFIRM)
                             webkit_script_dialog_confirm_set_confirmed(dialog, response == GTK_RESPONSE_OK);
                         webkit_script_dialog_close(dialog);
                         webkit_script_dialog_unref(dialog);
                         gtk_widget_destroy(GTK_WIDGET(box));
                     }),
                     dialog);
    // Returning TRUE at once tells WebKit the dialog is handled; the page waits until it is
    // closed.
    gtk_widget_show(box);
    return TRUE;
}

}  // namespace mlr::shell
