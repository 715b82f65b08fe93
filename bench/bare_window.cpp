// The floor of bench/window-bench: the least a WebKitGTK window can do to
// answer a page's first call. One window of the program's size, an empty page
// from a custom scheme with one script file that calls a reply handler once;
// the answer stamps MLR_STARTUP_STAMP as the program does.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* kPage = "<!DOCTYPE html><html><head><script src=\"a.js\"></script></head><body></body></html>";
constexpr const char* kScript = "window.webkit.messageHandlers.b.postMessage('x');";

void serve(WebKitURISchemeRequest* request, gpointer) {
    const bool script = std::strcmp(webkit_uri_scheme_request_get_path(request), "/a.js") == 0;
    const char* body = script ? kScript : kPage;
    GInputStream* stream = g_memory_input_stream_new_from_data(body, gssize(std::strlen(body)), nullptr);
    webkit_uri_scheme_request_finish(request, stream, gint64(std::strlen(body)), script ? "text/javascript" : "text/html");
    g_object_unref(stream);
}

gboolean answer(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
    JSCValue* result = jsc_value_new_string(jsc_value_get_context(value), "ok");
    webkit_script_message_reply_return_value(reply, result);
    g_object_unref(result);
    if (const char* path = std::getenv("MLR_STARTUP_STAMP")) {
        if (FILE* f = std::fopen(path, "w")) {
            std::fprintf(f, "%lld\n", static_cast<long long>(g_get_monotonic_time()) * 1000);
            std::fclose(f);
        }
    }
    return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    WebKitWebContext* context = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(context, "bare", serve, nullptr, nullptr);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(content, "script-message-with-reply-received::b", G_CALLBACK(answer), nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "b", nullptr);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1180, 800);
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                              content, nullptr));
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://app/index.html");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
