// The real program with test-only additions, for the window tests. Nothing here is part of the
// shipped program.
//
//   pellmora-window-harness [--page-script FILE] [--assets FOLDER] [--fail-context]
//                           [--automation] [--languages LIST] [--opener COMMAND]
//                           [--user-agent TEXT] [--trust-certificate FILE]
//
// --page-script  injects FILE into the main window's pages after the bridge.
// --assets       serves the files of FOLDER (packed at start) instead of the embedded interface.
// --fail-context makes building the application context fail.
// --automation   lets WebKitWebDriver drive the page (the driver passes it itself).
// --languages    sets the webview's browser languages to LIST (comma-separated, "ru-RU,en-US"):
//                the page's system language without a locale for it on the machine.
// --opener       links the program opens in the browser go to COMMAND (started with the link as
//                its one argument), so that a sign-in runs against a scripted browser.
// --user-agent   gives the page TEXT as its user agent: the page takes its platform from it, so
//                a Windows agent runs the Windows-only pages against the real core.
// --trust-certificate  TLS peers on loopback are checked against this PEM certificate (the
//                fake service's) instead of the system's store.
// Test commands:
//   test_report {report}          prints "REPORT <json>" on standard output
//   test_flood {count, onEvent}   sends `count` messages, even numbers as JSON {"n": i}, odd ones
//                                 as 4 big-endian bytes of i, then ends the channel
//   test_set_clipboard {text}     puts `text` on the system clipboard, as another program would
//   test_get_clipboard {}         answers the system clipboard's text ("" when it has none)
//   test_set_prefer_dark {dark}   sets GTK's prefer-dark setting, as the desktop's colour scheme
//                                 does through the Settings portal
//   test_drop_files {phase, paths, x, y}
//                                 makes the main window send the page the files-dropped notice of
//                                 `phase` ("enter", "over", "drop" or "leave") at view position
//                                 (x, y), as a drag from a file manager would
//   test_panel_state {}           the service panel laid over the main window's page (the
//                                 driver cannot reach that view): {"shown", "bounds" {x, y,
//                                 width, height} in page pixels (null while it has no place),
//                                 "path" of its page or null}; shown false, bounds and path
//                                 null without one
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>

#include "api/http_transport.h"
#include "app/app_core.h"
#include "host/asset_pack.h"
#include "host/drag_drop.h"
#include "host/gtk/main_window.h"
#include "host/gtk/program.h"
#include "platform/external_opener.h"
#include "util/runtime.h"

namespace {

std::mutex output_lock;
// Set on the main thread when the window exists; read there by the at-once commands.
std::weak_ptr<pel::gtk::MainWindow> main_window;

pel::DragPhase drag_phase(const std::string& name) {
  if (name == "enter") return pel::DragPhase::enter;
  if (name == "over") return pel::DragPhase::over;
  if (name == "drop") return pel::DragPhase::drop;
  if (name == "leave") return pel::DragPhase::leave;
  throw std::invalid_argument("unknown drag phase " + name);
}

// The main window's overlay: the page's view and the views laid over it.
GtkWidget* main_overlay() {
  GList* toplevels = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* item = toplevels; item && !found; item = item->next) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(item->data));
    if (child && GTK_IS_OVERLAY(child)) found = child;
  }
  g_list_free(toplevels);
  return found;
}

// The first web view laid over the page, or null.
GtkWidget* embedded_panel(GtkWidget* overlay) {
  GtkWidget* page = gtk_bin_get_child(GTK_BIN(overlay));
  GList* children = gtk_container_get_children(GTK_CONTAINER(overlay));
  GtkWidget* found = nullptr;
  for (GList* item = children; item && !found; item = item->next) {
    auto* widget = GTK_WIDGET(item->data);
    if (widget != page && WEBKIT_IS_WEB_VIEW(widget)) found = widget;
  }
  g_list_free(children);
  return found;
}

pel::ojson page_path(WebKitWebView* view) {
  const gchar* uri = webkit_web_view_get_uri(view);
  GUri* parsed = uri ? g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr) : nullptr;
  if (!parsed) return nullptr;
  std::string path = g_uri_get_path(parsed);
  g_uri_unref(parsed);
  return path;
}

pel::ojson panel_state() {
  GtkWidget* overlay = main_overlay();
  GtkWidget* panel = overlay ? embedded_panel(overlay) : nullptr;
  if (!panel) return pel::ojson{{"shown", false}, {"bounds", nullptr}, {"path", nullptr}};
  // The overlay gives each laid-over view a window of its own, where the view sits at (0, 0):
  // its place shows only in coordinates translated to the page's view.
  GtkWidget* page = gtk_bin_get_child(GTK_BIN(overlay));
  GtkAllocation view;
  gtk_widget_get_allocation(panel, &view);
  int x = 0;
  int y = 0;
  pel::ojson bounds = nullptr;
  if (gtk_widget_translate_coordinates(panel, page, 0, 0, &x, &y))
    bounds = {{"x", x}, {"y", y}, {"width", view.width}, {"height", view.height}};
  return pel::ojson{{"shown", static_cast<bool>(gtk_widget_is_visible(panel))},
                    {"bounds", bounds},
                    {"path", page_path(WEBKIT_WEB_VIEW(panel))}};
}

void register_test_commands(pel::CommandRegistry& registry) {
  registry.add(pel::at_once_command("test_report", [](pel::Invocation& call) {
    auto report = call.arg<nlohmann::json>("report");
    std::lock_guard lock(output_lock);
    std::printf("REPORT %s\n", report.dump().c_str());
    std::fflush(stdout);
    return pel::ojson(nullptr);
  }));
  registry.add(
      pel::task_command("test_flood", [](pel::Invocation& call) -> asio::awaitable<pel::ojson> {
        auto count = call.arg<std::uint32_t>("count");
        auto channel = call.channel("onEvent");
        for (std::uint32_t i = 0; i < count; ++i) {
          bool sent;
          if (i % 2 == 0) {
            sent = channel->send(pel::ojson{{"n", i}});
          } else {
            std::uint8_t bytes[4] = {
                static_cast<std::uint8_t>(i >> 24), static_cast<std::uint8_t>(i >> 16),
                static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)};
            sent = channel->send_bytes(bytes);
          }
          if (!sent) throw std::runtime_error("send failed at " + std::to_string(i));
        }
        channel->end();
        co_return pel::ojson(count);
      }));
  // At-once commands run on the GTK main thread.
  registry.add(pel::at_once_command("test_set_clipboard", [](pel::Invocation& call) {
    auto text = call.arg<std::string>("text");
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.c_str(),
                           static_cast<gint>(text.size()));
    return pel::ojson(nullptr);
  }));
  registry.add(pel::at_once_command("test_get_clipboard", [](pel::Invocation&) {
    gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    std::string value = text ? text : "";
    g_free(text);
    return pel::ojson(value);
  }));
  registry.add(pel::at_once_command("test_drop_files", [](pel::Invocation& call) {
    auto phase = drag_phase(call.arg<std::string>("phase"));
    auto paths = call.arg<std::vector<std::string>>("paths");
    auto x = call.arg<double>("x");
    auto y = call.arg<double>("y");
    auto window = main_window.lock();
    if (!window) throw std::runtime_error("no main window");
    window->send_file_drop(phase, paths, x, y);
    return pel::ojson(nullptr);
  }));
  registry.add(
      pel::at_once_command("test_panel_state", [](pel::Invocation&) { return panel_state(); }));
  registry.add(pel::at_once_command("test_set_prefer_dark", [](pel::Invocation& call) {
    auto dark = call.arg<bool>("dark");
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
                 dark ? TRUE : FALSE, nullptr);
    return pel::ojson(nullptr);
  }));
}

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(std::string("cannot read ") + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

int main(int argc, char** argv) {
  // Service requests of the window tests reach loopback only (the fake service).
  pel::set_loopback_only(true);
  pel::ProgramExtras extras;
  // The packed files must outlive the table that points into them.
  auto packed = std::make_shared<pel::PackedAssets>();
  extras.extra_commands = register_test_commands;
  extras.on_main_window = [](std::shared_ptr<pel::gtk::MainWindow> window) {
    main_window = window;
  };
  for (int i = 1; i < argc; ++i) {
    std::string option = argv[i];
    if (option == "--page-script" && i + 1 < argc) {
      extras.extra_page_scripts.push_back(read_file(argv[++i]));
    } else if (option == "--assets" && i + 1 < argc) {
      *packed = pel::pack_asset_folder(argv[++i], 5);
      extras.assets = [packed] { return packed->table(); };
    } else if (option == "--automation") {
      extras.automation = true;
    } else if (option == "--languages" && i + 1 < argc) {
      std::stringstream list(argv[++i]);
      for (std::string language; std::getline(list, language, ',');) {
        if (!language.empty()) extras.preferred_languages.push_back(language);
      }
    } else if (option == "--user-agent" && i + 1 < argc) {
      extras.user_agent = argv[++i];
    } else if (option == "--trust-certificate" && i + 1 < argc) {
      pel::trust_loopback_certificate(read_file(argv[++i]));
    } else if (option == "--opener" && i + 1 < argc) {
      pel::platform::set_external_opener(pel::platform::command_opener(argv[++i]));
    } else if (option == "--fail-context") {
      extras.assets = []() -> pel::AssetTable { throw std::runtime_error("no assets"); };
    } else {
      std::fprintf(stderr, "unknown option %s\n", option.c_str());
      return 2;
    }
  }
  return pel::run(argc > 0 ? 1 : 0, argv, pel::app_assembly(), extras);
}
