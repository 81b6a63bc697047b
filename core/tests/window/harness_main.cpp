// The real program with test-only additions, for the window tests. Nothing here is part of the
// shipped program.
//
//   pellmora-window-harness [--page-script FILE] [--assets FOLDER] [--fail-context]
//                           [--automation] [--languages LIST] [--opener COMMAND]
//                           [--record-opens] [--system-opener] [--no-child-views]
//                           [--user-agent TEXT] [--trust-certificate FILE]
//
// --page-script  injects FILE into the main window's pages after the bridge.
// --assets       serves the files of FOLDER (packed at start) instead of the embedded interface.
// --fail-context makes building the application context fail.
// --linger-after-posting
//                threads other than the main one wait a little after handing work to the main
//                loop, as on a loaded machine (see window/linger_after_post.h).
// --crash        dies of a segmentation fault at once, as a fault in the program would (for the
//                test of what a crash leaves behind).
// --automation   lets WebKitWebDriver drive the page (the driver passes it itself).
// --languages    sets the webview's browser languages to LIST (comma-separated, "ru-RU,en-US"):
//                the page's system language without a locale for it on the machine.
// --opener       links the program opens in the browser go to COMMAND (started with the link as
//                its one argument), so that a sign-in runs against a scripted browser.
// --record-opens links the program opens in the browser are only recorded (see test_opened).
//                Without this, --opener or --system-opener no link leaves the program.
// --system-opener links go to the system's default handler, as in the shipped program, for a
//                test that sets up what the system finds to open them with.
// --no-child-views
//                the main window holds no view over its page, so the service's panel opens in a
//                window of its own.
// --user-agent   gives the page TEXT as its user agent: the page takes its platform from it, so
//                a Windows agent runs the Windows-only pages against the real core.
// --trust-certificate  TLS peers on loopback are checked against this PEM certificate (the
//                fake service's) instead of the system's store.
// Test commands:
//   test_report {report}          prints "REPORT <json>" on standard output
//   test_echo {text}              answers `text` from a worker thread, as the core's tasks do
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
//   test_opened {}                the links opened in the browser so far (--record-opens)
//   test_main_cookies {}          every cookie the main window's page keeps: [{name, domain,
//                                 path}]
//   test_click {x, y}             a left click of the X server's pointer at view position (x, y)
//                                 of the main window, as the user's (it reaches whatever lies
//                                 there: the page or a view laid over it)
//   test_windows {}               the shown windows: [{title, x, y, width, height, icons}],
//                                 where each lies on the screen, its inner size and the icons
//                                 the window manager reads for it ([{width, height, sample}])
//   test_close_window {title}     closes the window of that title as its close button does
//   test_panel_state {}           the service panel laid over the main window's page (the
//                                 driver cannot reach that view): {"shown", "bounds" {x, y,
//                                 width, height} in page pixels (null while it has no place),
//                                 "path" of its page or null}; shown false, bounds and path
//                                 null without one
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "api/http_transport.h"
#include "app/app_core.h"
#include "host/asset_pack.h"
#include "host/drag_drop.h"
#include "host/gtk/main_window.h"
#include "host/gtk/program.h"
#include "platform/external_opener.h"
#include "support/recording_opener.h"
#include "support/trusted_certificate.h"
#include "util/runtime.h"
#include "window/crash_report.h"
#include "window/linger_after_post.h"

// Last: Xlib's macros (None, Status, True…) must not reach the headers above.
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

namespace {

std::mutex output_lock;
// Set on the main thread when the window exists; read there by the at-once commands.
std::weak_ptr<pel::gtk::MainWindow> main_window;
// Set by --record-opens.
std::shared_ptr<pel::test::RecordingOpener> recorded_opens;

std::shared_ptr<pel::gtk::MainWindow> the_main_window() {
  auto window = main_window.lock();
  if (!window) throw std::runtime_error("no main window");
  return window;
}

// The shown windows of the application (no menus or tooltips).
std::vector<GtkWindow*> shown_windows() {
  std::vector<GtkWindow*> found;
  GList* all = gtk_window_list_toplevels();
  for (GList* item = all; item; item = item->next) {
    auto* window = GTK_WINDOW(item->data);
    if (gtk_window_get_window_type(window) == GTK_WINDOW_TOPLEVEL &&
        gtk_widget_get_mapped(GTK_WIDGET(window))) {
      found.push_back(window);
    }
  }
  g_list_free(all);
  return found;
}

// Runs the main loop until `done`: at-once commands run on the main thread, so an answer that
// comes through the loop has to be waited for here.
void run_loop_until(const bool& done) {
  while (!done) g_main_context_iteration(nullptr, TRUE);
}

pel::ojson main_cookies() {
  auto window = the_main_window();
  WebKitCookieManager* manager = webkit_website_data_manager_get_cookie_manager(
      webkit_web_view_get_website_data_manager(window->view()));
  struct Answer {
    bool done = false;
    GList* cookies = nullptr;
    GError* error = nullptr;
  } answer;
  webkit_cookie_manager_get_all_cookies(
      manager, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* out = static_cast<Answer*>(data);
        out->cookies = webkit_cookie_manager_get_all_cookies_finish(WEBKIT_COOKIE_MANAGER(source),
                                                                    result, &out->error);
        out->done = true;
      },
      &answer);
  run_loop_until(answer.done);
  if (answer.error) {
    std::string message = answer.error->message;
    g_error_free(answer.error);
    throw std::runtime_error("cannot read the cookies: " + message);
  }
  pel::ojson list = pel::ojson::array();
  for (GList* item = answer.cookies; item; item = item->next) {
    auto* cookie = static_cast<SoupCookie*>(item->data);
    list.push_back({{"name", soup_cookie_get_name(cookie)},
                    {"domain", soup_cookie_get_domain(cookie)},
                    {"path", soup_cookie_get_path(cookie)}});
  }
  g_list_free_full(answer.cookies, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
  return list;
}

// A real pointer click through the X server's test extension, so that the page under it sees
// the user's own input (and may, say, open a window).
void click_at(double x, double y) {
  auto window = the_main_window();
  GtkWidget* view = GTK_WIDGET(window->view());
  GtkWidget* top = gtk_widget_get_toplevel(view);
  gint in_top_x = 0, in_top_y = 0, origin_x = 0, origin_y = 0;
  if (!gtk_widget_translate_coordinates(view, top, static_cast<gint>(x), static_cast<gint>(y),
                                        &in_top_x, &in_top_y)) {
    throw std::runtime_error("the main window is not shown");
  }
  gdk_window_get_origin(gtk_widget_get_window(top), &origin_x, &origin_y);
  const int scale = gtk_widget_get_scale_factor(top);
  Display* display = gdk_x11_display_get_xdisplay(gtk_widget_get_display(top));
  XTestFakeMotionEvent(display, -1, (origin_x + in_top_x) * scale, (origin_y + in_top_y) * scale,
                       CurrentTime);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XFlush(display);
}

// The icons the window manager reads for a window (its _NET_WM_ICON property): each one's size
// and the colour of one pixel well inside the logo's background, as "#rrggbbaa".
pel::ojson window_icons_on_screen(GtkWindow* window) {
  pel::ojson icons = pel::ojson::array();
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  Display* display = gdk_x11_display_get_xdisplay(gdk_window_get_display(gdk_window));
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, left = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, GDK_WINDOW_XID(gdk_window),
                         XInternAtom(display, "_NET_WM_ICON", False), 0, LONG_MAX, False,
                         AnyPropertyType, &type, &format, &count, &left, &data) != Success ||
      !data) {
    return icons;
  }
  // Format 32 items come as longs: width, height, then width × height ARGB pixels, per icon.
  const auto* items = reinterpret_cast<const unsigned long*>(data);
  for (unsigned long at = 0; format == 32 && at + 2 <= count;) {
    const unsigned long width = items[at], height = items[at + 1];
    if (width == 0 || height == 0 || at + 2 + width * height > count) break;
    const unsigned long argb = items[at + 2 + (5 * height / 16) * width + 13 * width / 16];
    char sample[10];
    std::snprintf(sample, sizeof sample, "#%02lx%02lx%02lx%02lx", (argb >> 16) & 0xff,
                  (argb >> 8) & 0xff, argb & 0xff, (argb >> 24) & 0xff);
    icons.push_back({{"width", width}, {"height", height}, {"sample", sample}});
    at += 2 + width * height;
  }
  XFree(data);
  return icons;
}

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
  registry.add(pel::at_once_command("test_report",
                                    pel::takes(pel::arg<nlohmann::json>("report", "json")),
                                    [](pel::Invocation& call) {
                                      auto report = call.get<nlohmann::json>("report");
                                      std::lock_guard lock(output_lock);
                                      std::printf("REPORT %s\n", report.dump().c_str());
                                      std::fflush(stdout);
                                      return pel::ojson(nullptr);
                                    }));
  registry.add(pel::task_command("test_echo", pel::takes(pel::arg<std::string>("text")),
                                 [](pel::Invocation& call) -> asio::awaitable<pel::ojson> {
                                   co_return pel::ojson(call.get<std::string>("text"));
                                 }));
  registry.add(pel::task_command(
      "test_flood", pel::takes(pel::arg<std::uint32_t>("count"), pel::channel_arg("onEvent")),
      [](pel::Invocation& call) -> asio::awaitable<pel::ojson> {
        auto count = call.get<std::uint32_t>("count");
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
  registry.add(pel::at_once_command(
      "test_set_clipboard", pel::takes(pel::arg<std::string>("text")), [](pel::Invocation& call) {
        auto text = call.get<std::string>("text");
        gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.c_str(),
                               static_cast<gint>(text.size()));
        return pel::ojson(nullptr);
      }));
  registry.add(pel::at_once_command("test_get_clipboard", {}, [](pel::Invocation&) {
    gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    std::string value = text ? text : "";
    g_free(text);
    return pel::ojson(value);
  }));
  registry.add(pel::at_once_command(
      "test_drop_files",
      pel::takes(pel::arg<std::string>("phase"), pel::arg<std::vector<std::string>>("paths"),
                 pel::arg<double>("x", "number"), pel::arg<double>("y", "number")),
      [](pel::Invocation& call) {
        auto phase = drag_phase(call.get<std::string>("phase"));
        auto paths = call.get<std::vector<std::string>>("paths");
        auto x = call.get<double>("x");
        auto y = call.get<double>("y");
        the_main_window()->send_file_drop(phase, paths, x, y);
        return pel::ojson(nullptr);
      }));
  registry.add(pel::at_once_command("test_opened", {}, [](pel::Invocation&) {
    pel::ojson list = pel::ojson::array();
    if (recorded_opens) {
      for (const auto& url : recorded_opens->opened()) list.push_back(url);
    }
    return list;
  }));
  registry.add(pel::at_once_command("test_main_cookies", {},
                                    [](pel::Invocation&) { return main_cookies(); }));
  registry.add(pel::at_once_command(
      "test_click", pel::takes(pel::arg<double>("x", "number"), pel::arg<double>("y", "number")),
      [](pel::Invocation& call) {
        click_at(call.get<double>("x"), call.get<double>("y"));
        return pel::ojson(nullptr);
      }));
  registry.add(pel::at_once_command("test_windows", {}, [](pel::Invocation&) {
    pel::ojson list = pel::ojson::array();
    for (GtkWindow* window : shown_windows()) {
      const gchar* title = gtk_window_get_title(window);
      gint x = 0, y = 0, width = 0, height = 0;
      gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(window)), &x, &y);
      gtk_window_get_size(window, &width, &height);
      list.push_back({{"title", title ? title : ""},
                      {"x", x},
                      {"y", y},
                      {"width", width},
                      {"height", height},
                      {"icons", window_icons_on_screen(window)}});
    }
    return list;
  }));
  registry.add(pel::at_once_command("test_close_window", pel::takes(pel::arg<std::string>("title")),
                                    [](pel::Invocation& call) {
                                      auto title = call.get<std::string>("title");
                                      for (GtkWindow* window : shown_windows()) {
                                        const gchar* own = gtk_window_get_title(window);
                                        if (own && title == own) {
                                          gtk_window_close(window);
                                          return pel::ojson(nullptr);
                                        }
                                      }
                                      throw std::runtime_error("no window titled " + title);
                                    }));
  registry.add(
      pel::at_once_command("test_panel_state", {}, [](pel::Invocation&) { return panel_state(); }));
  registry.add(pel::at_once_command(
      "test_set_prefer_dark", pel::takes(pel::arg<bool>("dark")), [](pel::Invocation& call) {
        auto dark = call.get<bool>("dark");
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
  pel::test::report_crashes_with_backtraces();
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
    } else if (option == "--system-opener") {
      pel::platform::set_external_opener(pel::platform::system_opener());
    } else if (option == "--record-opens") {
      recorded_opens = std::make_shared<pel::test::RecordingOpener>();
      pel::platform::set_external_opener(recorded_opens);
    } else if (option == "--no-child-views") {
      extras.refuse_child_views = true;
    } else if (option == "--linger-after-posting") {
      pel::test::linger_after_posting_to_main();
    } else if (option == "--crash") {
      raise(SIGSEGV);
    } else if (option == "--fail-context") {
      extras.assets = []() -> pel::AssetTable { throw std::runtime_error("no assets"); };
    } else {
      std::fprintf(stderr, "unknown option %s\n", option.c_str());
      return 2;
    }
  }
  return pel::run(argc > 0 ? 1 : 0, argv, pel::app_assembly(), extras);
}
