// The window "main": a GTK window holding the WebKit view that shows the embedded page, serves
// the page's files through the app's own URI scheme, carries the command bridge, runs the host
// operations open to the page and reports window events and file drops.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/app_context.h"
#include "host/drag_drop.h"
#include "host/gtk/gobject_ptr.h"
#include "host/web_channels.h"
#include "lib/dispatcher.h"
#include "lib/host.h"

namespace pel::gtk {

inline constexpr const char* app_scheme = "pellmora";
inline constexpr const char* app_origin = "pellmora://localhost";

class MainWindow : public HostWindow, public std::enable_shared_from_this<MainWindow> {
 public:
  struct Options {
    // Scripts added after the bridge (test builds only).
    std::vector<std::string> extra_page_scripts;
    // The app data folder; without one the page keeps its storage in memory only.
    std::optional<std::filesystem::path> app_data;
    // Lets a WebDriver session drive the page (test builds only).
    bool automation = false;
    // The webview's browser languages, in place of the ones it takes from the locale (test
    // builds only: a machine without a Russian locale can still show the page a Russian
    // system).
    std::vector<std::string> preferred_languages;
    // Refuses every view laid over the page, as a window that cannot hold a child view does
    // (test builds only: the panel then opens in a window of its own).
    bool refuse_overlays = false;
    // The page's user agent in place of WebKit's own (test builds only: the page picks its
    // platform from it, so the Windows-only pages can run against the real core here).
    std::string user_agent;
  };

  // Creates and shows the window and starts loading the page. Main thread.
  static std::shared_ptr<MainWindow> create(GtkApplication* application, const AppContext& context,
                                            std::string ipc_key, Dispatcher& dispatcher,
                                            std::shared_ptr<ChannelHub> channels,
                                            const Options& options);
  ~MainWindow() override;

  std::optional<bool> is_decorated() override;
  std::optional<bool> is_resizable() override;
  bool set_resizable(bool resizable) override;
  void set_event_handler(std::function<void(WindowEvent)> handler) override;

  // Runs a script in the page (main thread).
  void evaluate(const std::string& script);
  // Lays `child` over the page, where its own margins and size place it; outside it, input
  // reaches the page. False once the window is gone (main thread).
  bool add_overlay(GtkWidget* child);
  // The page's view: test builds read its cookies and place clicks through it (main thread).
  WebKitWebView* view() const { return view_; }

  // Sends the page a files-dropped notice as a drag from the desktop would, at logical view
  // position (x, y) (main thread). Test builds drive drops with it: a WebDriver session cannot
  // start a drag from another program.
  void send_file_drop(DragPhase phase, const std::vector<std::string>& paths, double x, double y);

 private:
  struct Private {};

 public:
  MainWindow(Private, const AppContext& context, std::string ipc_key, Dispatcher& dispatcher,
             std::shared_ptr<ChannelHub> channels);

 private:
  class Responder;
  struct Listener {
    std::string event;
    ChannelPtr channel;
  };

  void build(GtkApplication* application, const Options& options);
  // Runs `work` on the window on the main thread; nothing once the window is gone or when the
  // main thread did not answer in time.
  template <class T>
  std::optional<T> on_window(std::function<T(GtkWindow*)> work);
  void connect_signals();

  static void serve_asset(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer self);
  static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request,
                                        gpointer self);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer self);
  static WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                        gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self);
  static void on_view_allocated(GtkWidget*, GdkRectangle* allocation, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
  static void on_scale_changed(GObject*, GParamSpec*, gpointer self);
  static gboolean on_drag_motion(GtkWidget*, GdkDragContext* drag, gint x, gint y, guint time,
                                 gpointer self);
  static void on_drag_leave(GtkWidget*, GdkDragContext* drag, guint time, gpointer self);
  static gboolean on_drag_drop(GtkWidget*, GdkDragContext* drag, gint x, gint y, guint time,
                               gpointer self);
  static void on_drag_data_received(GtkWidget*, GdkDragContext* drag, gint x, gint y,
                                    GtkSelectionData* data, guint info, guint time, gpointer self);

  // Whether the view shows one of the app's own pages (and not, say, a page that failed to load).
  bool shows_own_page() const;
  void handle_message(std::span<char> text, std::shared_ptr<Responder> responder);
  void run_host_operation(const std::string& name, const nlohmann::json& args,
                          Responder& responder);
  void page_changed();
  void emit(WindowEvent event);
  void send_to_listeners(std::string_view event, const ojson& message);
  bool is_file_drop(GdkDragContext* drag) const;
  void emit_drag(DragPhase phase, const std::vector<std::string>& paths);

  const AppContext& context_;
  std::string ipc_key_;
  Dispatcher& dispatcher_;
  std::shared_ptr<ChannelHub> channels_;

  GtkWidget* window_ = nullptr;  // owned by the application; null once destroyed
  WebKitWebView* view_ = nullptr;
  GtkWidget* overlay_ = nullptr;  // the window's content: the page and the views laid over it
  bool refuse_overlays_ = false;
  GObjectPtr<WebKitWebContext> web_context_;
  GObjectPtr<WebKitUserContentManager> content_manager_;

  std::function<void(WindowEvent)> event_handler_;
  std::map<std::uint64_t, Listener> listeners_;
  std::uint64_t next_listener_id_ = 0;
  int last_width_ = -1;
  int last_height_ = -1;
  int last_x_ = -1;
  int last_y_ = -1;

  // File drag state: GTK reports a leave right before a drop, so a leave is only passed on
  // when no drop follows within the same pass.
  bool drag_inside_ = false;
  bool drop_pending_ = false;
  bool leave_pending_ = false;
  double drag_x_ = 0;
  double drag_y_ = 0;
};

}  // namespace pel::gtk
