#include "host/gtk/program.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <optional>

#include "api/tokens.h"
#include "host/app_context.h"
#include "host/desktop_color_scheme.h"
#include "host/embedded_assets.h"
#include "host/gtk/gobject_ptr.h"
#include "host/gtk/gtk_host.h"
#include "util/app_error.h"
#include "util/failure_log.h"

namespace pel {

namespace {

// The application context is built on a thread with an 8 MiB stack: deep recursion while it is
// assembled must not depend on the main thread's stack limit.
template <class F>
void run_on_big_stack(F work) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 8 * 1024 * 1024);
  pthread_t thread;
  auto body = [](void* arg) -> void* {
    (*static_cast<F*>(arg))();
    return nullptr;
  };
  int error = pthread_create(&thread, &attributes, body, &work);
  pthread_attr_destroy(&attributes);
  if (error != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", g_strerror(error));
    std::abort();
  }
  pthread_join(thread, nullptr);
}

struct Program {
  std::shared_ptr<gtk::GtkHost> host;
  std::unique_ptr<AppCore> core;
  AppContext context;
  const ProgramExtras* extras = nullptr;
  const AppAssembly* assembly = nullptr;
  std::shared_ptr<gtk::MainWindow> window;
  std::unique_ptr<DesktopColorScheme> color_scheme;
};

// "system" in the page follows the desktop: the webview derives the page's prefers-color-scheme
// from GTK's prefer-dark setting, which takes the Settings portal's colour scheme when a portal
// answers, before the page loads and on every change after.
std::unique_ptr<DesktopColorScheme> follow_desktop_color_scheme() {
  return DesktopColorScheme::on_session_bus([](bool prefers_dark) {
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
                 prefers_dark ? TRUE : FALSE, nullptr);
  });
}

// Every window the program opens (the main window, the service panel's own window) carries the
// program's icon; the desktop picks the size it draws.
void set_default_window_icons(const std::vector<WindowIcon>& icons) {
  GList* list = nullptr;
  for (const auto& icon : icons) {
    gtk::GObjectPtr<GInputStream> stream(
        g_memory_input_stream_new_from_data(icon.png.data(), icon.png.size(), nullptr));
    GError* raw_error = nullptr;
    if (GdkPixbuf* pixbuf = gdk_pixbuf_new_from_stream(stream.get(), nullptr, &raw_error)) {
      list = g_list_append(list, pixbuf);
      continue;
    }
    gtk::GErrorPtr error(raw_error);
    log_passed_failure("a window icon could not be read", error ? error->message : "");
  }
  if (list) gtk_window_set_default_icon_list(list);
  g_list_free_full(list, g_object_unref);
}

void on_activate(GtkApplication* application, gpointer data) {
  auto* program = static_cast<Program*>(data);
  if (program->window) {
    gtk_window_present(GTK_WINDOW(gtk_application_get_active_window(application)));
    return;
  }
  program->color_scheme = follow_desktop_color_scheme();
  set_default_window_icons(program->context.window_icons);
  gtk::MainWindow::Options options;
  options.extra_page_scripts = program->extras->extra_page_scripts;
  options.automation = program->extras->automation;
  options.preferred_languages = program->extras->preferred_languages;
  options.refuse_overlays = program->extras->refuse_child_views;
  options.user_agent = program->extras->user_agent;
  try {
    options.app_data = program->core->app->places().app_data();
  } catch (const AppError&) {
    log_passed_failure("the page keeps its storage for this run only");
  }
  program->window =
      gtk::MainWindow::create(application, program->context, program->core->ipc_key,
                              *program->core->dispatcher, program->host->channels(), options);
  program->host->attach(application, program->window);
  if (program->extras->on_main_window) program->extras->on_main_window(program->window);
  program->assembly->setup(*program->core->app);
}

gboolean quit_on_signal(gpointer application) {
  g_application_quit(G_APPLICATION(application));
  return G_SOURCE_CONTINUE;
}

}  // namespace

int run(int argc, char** argv, const AppAssembly& assembly, const ProgramExtras& extras) {
  Program program;
  program.extras = &extras;
  program.assembly = &assembly;
  program.host = std::make_shared<gtk::GtkHost>();
  program.core = assembly.build(program.host, extras.extra_commands);

  std::optional<AppContext> context;
  run_on_big_stack([&] {
    try {
      context = build_app_context(extras.assets ? extras.assets() : embedded_asset_table());
    } catch (...) {
      // Leaves the slot empty; reported after the join.
    }
  });
  if (!context) {
    std::fprintf(stderr, "the generated application context failed during its creation\n");
    std::fflush(stderr);
    _exit(101);
  }
  program.context = std::move(*context);

  GtkApplication* application =
      gtk_application_new(program.context.identifier.c_str(), G_APPLICATION_NON_UNIQUE);
  g_signal_connect(application, "activate", G_CALLBACK(on_activate), &program);
  g_unix_signal_add(SIGINT, quit_on_signal, application);
  g_unix_signal_add(SIGTERM, quit_on_signal, application);
  // The end of the desktop session (or of the terminal the program was started from) ends it the
  // same way, so that a refresh in flight still stores its new token.
  g_unix_signal_add(SIGHUP, quit_on_signal, application);
  // The program takes no options of its own; GApplication would refuse unknown ones.
  int status = g_application_run(G_APPLICATION(application), argc > 0 ? 1 : 0, argv);
  // Closing the main window ends the process; every document was written when it changed, and
  // tasks still running on the runtime must not hold the exit up. Only a refresh of the service
  // session is let finish storing its new token, which the service already counts as the one.
  api_wait_for_refreshes();
  std::fflush(nullptr);
  _exit(status);
}

}  // namespace pel
