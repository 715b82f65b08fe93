#include <glib-unix.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "app/platform/allocator.hpp"
#include "shell/bench_marks.hpp"
#include "shell/main_window.hpp"
#include "shell/shell.hpp"

namespace mlr::shell {

namespace {

// How long a closing waits for the operations to stop. A stop is heard within
// 4 MiB of reading or writing; only a worker stuck in a read of a failing
// disk takes longer.
constexpr std::chrono::milliseconds kCloseBound{2000};

[[noreturn]] void fatal(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    std::abort();
}

bool has_switch(int argc, char** argv, std::string_view name) {
    for (int i = 1; i < argc; ++i)
        if (argv[i] == name) return true;
    return false;
}

// A later launch of the program lands here, in the running copy: its
// arguments are not used; the window "main", if open, asks for the focus.
void on_second_instance(ShellParts& parts) {
    if (parts.window) gtk_window_present(parts.window);
}

gint on_command_line(GApplication* app, GApplicationCommandLine*, gpointer data) {
    auto* parts = static_cast<ShellParts*>(data);
    // The first command line is this process's own: it opens the window.
    // The window is opened once only; a closed window ends the application.
    static bool opened = false;
    if (!opened) {
        opened = true;
        open_main_window(GTK_APPLICATION(app), *parts);
    } else {
        on_second_instance(*parts);
    }
    return 0;
}

// SIGTERM, SIGINT and SIGHUP (a session that ends, a terminal closed, ^C)
// end the program as the window's close does: GLib turns each into a call on
// the main loop, which closes the window, so that the operations stop, remove
// their temporary files and write their report before the process ends.
void end_on_signals(GtkApplication* app, ShellParts& parts) {
    struct Ending {
        GtkApplication* app;
        ShellParts* parts;
    };
    auto* ending = new Ending{app, &parts};  // lives as long as the process
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        g_unix_signal_add(signal, +[](gpointer data) -> gboolean {
            auto* e = static_cast<Ending*>(data);
            if (e->parts->window) gtk_widget_destroy(GTK_WIDGET(e->parts->window));
            else g_application_quit(G_APPLICATION(e->app));
            return G_SOURCE_CONTINUE;
        }, ending);
    }
}

}  // namespace

int run(int argc, char** argv, const HandlerFactory& make_handler) {
    app::set_up_allocator();  // before any thread
    // Lives to the end of the process and is never destroyed: a worker stuck
    // in a read may outlive the closing.
    mark_startup("main");
    choose_page_painting();
    auto* parts = new ShellParts;
    parts->automation = has_switch(argc, argv, "--automation");
    parts->handler = make_handler({&parts->events, &parts->dialogs, &parts->opener});
    parts->ctx = build_app_context(embedded_assets());
    if (parts->automation) parts->ctx.identifier = kAutomationIdentifier;

    const std::string failure = "démarrage de " + parts->ctx.product_name + ": ";
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "%saucun affichage (ni DISPLAY ni WAYLAND_DISPLAY utilisable)\n", failure.c_str());
        return 1;
    }
    mark_startup("gtk");
    g_set_prgname(parts->ctx.identifier.c_str());
    g_set_application_name(parts->ctx.product_name.c_str());

    // The command line goes to the running copy, which ignores it, so no
    // argument of a later launch is ever refused here.
    GtkApplication* app = gtk_application_new(parts->ctx.identifier.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
    g_signal_connect(app, "startup", G_CALLBACK(+[](GApplication*, gpointer data) {
                         watch_main_loop();
                         prepare_web_context(*static_cast<ShellParts*>(data));
                     }),
                     parts);
    g_signal_connect(app, "command-line", G_CALLBACK(on_command_line), parts);
    end_on_signals(app, *parts);
    GError* error = nullptr;
    if (!g_application_register(G_APPLICATION(app), nullptr, &error)) fatal(failure + error->message);
    const int status = g_application_run(G_APPLICATION(app), argc, argv);
    // The window is closed: every operation stops, and removes the file it was
    // writing, before the process ends, so that nothing half-written keeps a
    // final name and no static object is torn down under a worker. One that
    // does not stop in time leaves its file under its temporary name, and the
    // process leaves without running anything more.
    if (!parts->handler->stop_operations(kCloseBound)) {
        std::fflush(nullptr);
        ::_exit(status);
    }
    g_object_unref(app);
    return status;
}

}  // namespace mlr::shell
