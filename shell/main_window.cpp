#include "shell/main_window.hpp"

#include "shell/bench_marks.hpp"
#include "shell/page_scheme.hpp"

#include <cstring>
#include <string>

namespace mlr::shell {

namespace {

// A page of the program itself: its own origin and one of the embedded pages.
// Anything else there (a relative link to a file the program does not hold)
// would replace the page, and the user's results with it, by "not found".
bool own_page(const ShellParts& parts, const char* uri) {
    const std::string& origin = parts.ctx.page_origin;
    if (!uri || std::strncmp(uri, origin.c_str(), origin.size()) != 0 || uri[origin.size()] != '/') return false;
    GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
    if (!parsed) return false;
    const char* path = g_uri_get_path(parsed);
    const bool held = find_file(*parts.ctx.assets, path) != nullptr && content_type_of(path).starts_with("text/html");
    g_uri_unref(parsed);
    return held;
}

// A link the user asked to open outside: main button without Alt or Meta, on
// a link with target "_blank" (a new-window request) or with Ctrl or Shift held.
bool asked_outside(WebKitNavigationAction* action, bool new_window) {
    if (webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) return false;
    if (webkit_navigation_action_get_mouse_button(action) != 1) return false;
    const guint mods = webkit_navigation_action_get_modifiers(action);
    if (mods & (GDK_MOD1_MASK | GDK_META_MASK | GDK_SUPER_MASK)) return false;
    return new_window || (mods & (GDK_CONTROL_MASK | GDK_SHIFT_MASK));
}

// The About box links to sections of the README ("README.md#…"): the README
// the program was installed with, else the one of the source tree it was
// built from, goes to the system's handler for its type.
bool open_readme(const ShellParts& parts, const char* uri) {
    const std::string& origin = parts.ctx.page_origin;
    if (!uri || std::strncmp(uri, origin.c_str(), origin.size()) != 0) return false;
    GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
    const bool readme = parsed && std::strcmp(g_uri_get_path(parsed), "/README.md") == 0;
    if (parsed) g_uri_unref(parsed);
    if (!readme) return false;
    for (const char* path : {MLR_INSTALLED_README, MLR_SOURCE_README}) {
        if (!g_file_test(path, G_FILE_TEST_IS_REGULAR)) continue;
        GFile* file = g_file_new_for_path(path);
        char* file_uri = g_file_get_uri(file);
        g_app_info_launch_default_for_uri_async(file_uri, nullptr, nullptr, nullptr, nullptr);
        g_free(file_uri);
        g_object_unref(file);
        break;
    }
    return true;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    const auto* parts = static_cast<const ShellParts*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
    if (!new_window && own_page(*parts, uri)) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    // Everything else stays out of the view; a web, mail or telephone link
    // that the user asked to open outside goes to the system's handler.
    if (asked_outside(action, new_window) && !open_readme(*parts, uri)) open_outside(uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    webkit_permission_request_deny(request);
    return TRUE;
}

// No second window ever: window.open() and the like get nothing.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
    static constexpr WebKitContextMenuAction kRemoved[] = {
        WEBKIT_CONTEXT_MENU_ACTION_RELOAD,
        WEBKIT_CONTEXT_MENU_ACTION_STOP,
        WEBKIT_CONTEXT_MENU_ACTION_GO_BACK,
        WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD,
        WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT,
        WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK,
    };
    GList* items = g_list_copy(webkit_context_menu_get_items(menu));
    for (GList* l = items; l; l = l->next) {
        auto* item = static_cast<WebKitContextMenuItem*>(l->data);
        const WebKitContextMenuAction action = webkit_context_menu_item_get_stock_action(item);
        for (WebKitContextMenuAction removed : kRemoved)
            if (action == removed) webkit_context_menu_remove(menu, item);
    }
    g_list_free(items);
    return webkit_context_menu_get_n_items(menu) == 0;  // nothing left: no menu at all
}

gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer data) {
    const auto* parts = static_cast<const ShellParts*>(data);
    // Under automation the driver answers alert() and confirm() itself.
    if (parts->automation) return FALSE;
    return show_script_dialog(view, dialog, parts->ctx.product_name.c_str());
}

// The driver asks for a browsing context: it gets the window "main", never another.
WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
    auto* parts = static_cast<ShellParts*>(data);
    GtkApplication* app = GTK_APPLICATION(g_application_get_default());
    if (!parts->window) open_main_window(app, *parts);
    return parts->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), data);
}

// The program icon at every size it is drawn at; the window manager picks.
void set_icons(GtkWindow* window) {
    GList* list = nullptr;
    for (const EmbeddedFile& file : window_icons().files) {
        const std::optional<std::string> png = inflate(file);
        if (!png) continue;
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
        if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png->data()), png->size(), nullptr) &&
            gdk_pixbuf_loader_close(loader, nullptr)) {
            if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader)) list = g_list_append(list, g_object_ref(icon));
        } else {
            gdk_pixbuf_loader_close(loader, nullptr);
        }
        g_object_unref(loader);
    }
    gtk_window_set_icon_list(window, list);
    g_list_free_full(list, g_object_unref);
}

void load_page(ShellParts& parts) {
    const std::string page = parts.ctx.page_origin + "/" + parts.ctx.window.page;
    webkit_web_view_load_uri(parts.view, page.c_str());
}

// A page that kills its web process as soon as it loads would otherwise be
// restarted in a tight loop: restarts come at least this far apart.
constexpr gint64 kRestartSpacingUs = 2 * G_USEC_PER_SEC;

// The page's web process ended (a crash, the out-of-memory killer, the
// session bus going away): the window would stand on its last picture,
// answering nothing, while the program still holds the results and may run
// an operation. The page is loaded again in a new web process.
void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
    auto* parts = static_cast<ShellParts*>(data);
    parts->page_restarting = true;
    const gint64 now = g_get_monotonic_time();
    const gint64 since = now - parts->last_restart_us;
    parts->last_restart_us = now;
    if (since >= kRestartSpacingUs) return load_page(*parts);
    g_timeout_add(guint((kRestartSpacingUs - since) / 1000), +[](gpointer data) -> gboolean {
        auto* parts = static_cast<ShellParts*>(data);
        if (parts->view) load_page(*parts);
        return G_SOURCE_REMOVE;
    }, parts);
}

// The page loaded after a restart listens to the program's events by now:
// the program sends it the latest result and says the display restarted.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* parts = static_cast<ShellParts*>(data);
    if (event != WEBKIT_LOAD_FINISHED || !parts->page_restarting) return;
    parts->page_restarting = false;
    parts->handler->page_restarted();
}

WebKitSettings* view_settings(const ShellParts& parts) {
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
    // Test runs read the page's console on the program's standard output.
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, parts.automation);
    // While a scan runs the progress line and the waiting screen change a few
    // times a second: only what changed is composited again, not the window.
    WebKitFeatureList* features = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(features, i);
        if (std::strcmp(webkit_feature_get_identifier(feature), "UseDamagingInformationForCompositing") == 0)
            webkit_settings_set_feature_enabled(settings, feature, TRUE);
    }
    webkit_feature_list_unref(features);
    return settings;
}

}  // namespace

void choose_page_painting() {
    // The page is a form that changes a few lines at a time: painted by the
    // CPU, the web process keeps none of the GL painter's caches (about 85 MiB
    // under Mesa's software GL, more than the page itself) and shows its first
    // screen sooner. Layers are still composited. A value the user set wins.
    g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
}

void prepare_web_context(ShellParts& parts) {
    // The page keeps its preferences in local storage: keep it in the user's
    // data folder, under the application's identifier, so they survive a restart.
    const std::string data_dir = std::string(g_get_user_data_dir()) + "/" + parts.ctx.identifier;
    const std::string cache_dir = std::string(g_get_user_cache_dir()) + "/" + parts.ctx.identifier;
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
    parts.web_context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    webkit_web_context_set_cache_model(parts.web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    register_page_scheme(parts.web_context, parts.ctx, parts.events.resources());

    parts.content = webkit_user_content_manager_new();
    install_page_interface(parts.content, &parts.handler, &parts.view, parts.ctx.page_origin);

    if (parts.automation) {
        webkit_web_context_set_automation_allowed(parts.web_context, TRUE);
        g_signal_connect(parts.web_context, "automation-started", G_CALLBACK(on_automation_started), &parts);
    }
}

GtkWindow* open_main_window(GtkApplication* app, ShellParts& parts) {
    if (parts.window) return parts.window;
    const WindowConfig& config = parts.ctx.window;
    GtkWidget* window = gtk_application_window_new(app);
    gtk_widget_set_name(window, config.label.c_str());
    gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height);
    set_icons(GTK_WINDOW(window));

    WebKitSettings* settings = view_settings(parts);
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", parts.web_context,
                                              "user-content-manager", parts.content, "settings", settings,
                                              "is-controlled-by-automation", gboolean(parts.automation), nullptr));
    g_object_unref(settings);
    // The minimum size is the page's: the window cannot be made smaller than this.
    gtk_widget_set_size_request(view, config.min_width, config.min_height);
    gtk_container_add(GTK_CONTAINER(window), view);

    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &parts);
    g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
    g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
    g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), &parts);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &parts);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &parts);
    // window.close() and the driver's end of session close the window.
    g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_widget_destroy), window);
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         auto* parts = static_cast<ShellParts*>(data);
                         parts->events.attach(nullptr);
                         parts->dialogs.set_parent(nullptr);
                         parts->window = nullptr;
                         parts->view = nullptr;
                     }),
                     &parts);

    parts.window = GTK_WINDOW(window);
    parts.view = WEBKIT_WEB_VIEW(view);
    parts.events.attach(parts.view);
    parts.dialogs.set_parent(parts.window);

    mark_startup("load");
    load_page(parts);
    gtk_widget_show_all(window);
    return parts.window;
}

}  // namespace mlr::shell
