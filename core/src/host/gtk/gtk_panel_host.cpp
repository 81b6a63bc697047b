#include "host/gtk/gtk_panel_host.h"

#include <webkit2/webkit2.h>

#include <optional>
#include <utility>

#include "host/gtk/gobject_ptr.h"
#include "host/gtk/main_thread.h"
#include "host/gtk/main_window.h"

namespace pel::gtk {

namespace {

using Labels = std::set<std::string, std::less<>>;

// One panel view as the main thread knows it. The signal handlers share it; `view` and `top`
// go null when GTK destroys the widgets.
struct PanelPeer {
  PanelHandlers handlers;
  std::function<void(WindowEvent)> window_events;
  std::string label;
  std::shared_ptr<Labels> labels;
  GObjectPtr<WebKitWebContext> context;
  WebKitWebView* view = nullptr;
  GtkWidget* top = nullptr;  // the view itself, or its window
  bool child = false;
  // A load refused as it started: its end is no page of the view's.
  bool load_stopped = false;
  // A child view's place in the window, and the overlay's signal that sets it there.
  PanelRect rect;
  GtkWidget* overlay = nullptr;
  gulong position_handler = 0;
  // The context's download signal holds the peer, which holds the context: it is dropped when
  // the view goes, or neither would ever be freed.
  gulong download_handler = 0;
};

using PeerPtr = std::shared_ptr<PanelPeer>;

// Signal data owning one reference to the peer.
gpointer hold(const PeerPtr& peer) {
  return new PeerPtr(peer);
}
void release(gpointer data, GClosure*) {
  delete static_cast<PeerPtr*>(data);
}
PanelPeer& peer_of(gpointer data) {
  return **static_cast<PeerPtr*>(data);
}

void connect(gpointer instance, const char* signal, GCallback callback, const PeerPtr& peer) {
  g_signal_connect_data(instance, signal, callback, hold(peer), release, GConnectFlags(0));
}

std::string request_uri(WebKitURIRequest* request) {
  const gchar* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  return uri ? uri : "";
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  auto& peer = peer_of(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const std::string uri = request_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    if (peer.handlers.new_window) peer.handlers.new_window(uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // WebKit asks here for frames too and does not say which frame it asks for.
  if (peer.handlers.navigation && !peer.handlers.navigation(uri, PanelFrame::anyFrame)) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

// A page that asks for a window gets none; its link goes where a new-window request goes.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  auto& peer = peer_of(data);
  if (peer.handlers.new_window)
    peer.handlers.new_window(request_uri(webkit_navigation_action_get_request(action)));
  return nullptr;
}

void on_download(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto& peer = peer_of(data);
  const std::string uri = request_uri(webkit_download_get_request(download));
  if (!peer.handlers.download || !peer.handlers.download(uri)) webkit_download_cancel(download);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto& peer = peer_of(data);
  const gchar* uri = webkit_web_view_get_uri(view);
  // Load events are the page's own: what loads here is the main frame's URL. Its URL is sure
  // once the load commits (at its start it may still be the previous page's); a refused page is
  // left at once for the one before it.
  if (event == WEBKIT_LOAD_STARTED) peer.load_stopped = false;
  if (event != WEBKIT_LOAD_FINISHED && peer.handlers.navigation &&
      !peer.handlers.navigation(uri ? uri : "", PanelFrame::mainFrame)) {
    peer.load_stopped = true;
    webkit_web_view_stop_loading(view);
    if (event == WEBKIT_LOAD_COMMITTED) {
      if (webkit_web_view_can_go_back(view)) {
        webkit_web_view_go_back(view);
      } else {
        webkit_web_view_load_uri(view, "about:blank");
      }
    }
    return;
  }
  if (peer.load_stopped || !peer.handlers.page_load) return;
  if (event == WEBKIT_LOAD_STARTED)
    peer.handlers.page_load(PanelLoadEvent::started, uri ? uri : "");
  if (event == WEBKIT_LOAD_FINISHED)
    peer.handlers.page_load(PanelLoadEvent::finished, uri ? uri : "");
}

void on_title(WebKitWebView* view, GParamSpec*, gpointer data) {
  auto& peer = peer_of(data);
  const gchar* title = webkit_web_view_get_title(view);
  if (peer.handlers.title) peer.handlers.title(title ? title : "");
}

void on_view_destroyed(GtkWidget*, gpointer data) {
  auto& peer = peer_of(data);
  peer.view = nullptr;
  if (peer.download_handler) {
    g_signal_handler_disconnect(peer.context.get(), peer.download_handler);
    peer.download_handler = 0;
  }
  if (peer.child) {
    peer.top = nullptr;
    peer.labels->erase(peer.label);
    if (peer.overlay && peer.position_handler)
      g_signal_handler_disconnect(peer.overlay, peer.position_handler);
    peer.overlay = nullptr;
  }
}

// Places a child view at exactly its rectangle, whatever size the web view would like.
gboolean on_child_position(GtkOverlay*, GtkWidget* widget, GdkRectangle* allocation,
                           gpointer data) {
  auto& peer = peer_of(data);
  if (widget != peer.top) return FALSE;
  allocation->x = static_cast<int>(peer.rect.x);
  allocation->y = static_cast<int>(peer.rect.y);
  allocation->width = static_cast<int>(peer.rect.width);
  allocation->height = static_cast<int>(peer.rect.height);
  return TRUE;
}

void on_window_destroyed(GtkWidget*, gpointer data) {
  auto& peer = peer_of(data);
  peer.top = nullptr;
  peer.view = nullptr;
  peer.labels->erase(peer.label);
  if (peer.window_events) peer.window_events(WindowEvent::destroyed);
}

PanelHostError no_answer() {
  return PanelHostError(PanelHostError::Kind::other, "the window did not answer in time");
}

class GtkPanelView : public PanelWebview {
 public:
  GtkPanelView(PeerPtr peer, std::chrono::milliseconds wait_limit)
      : peer_(std::move(peer)), wait_limit_(wait_limit) {}
  // The peer owns the view's web context, which is let go of on the main thread only: the last
  // handle may go on any thread (a task of the core that held it ends there).
  ~GtkPanelView() override {
    if (!on_main_thread()) post_to_main([peer = std::move(peer_)] {});
  }

  void show() override {
    post_to_main([peer = peer_] {
      if (peer->top) gtk_widget_show(peer->top);
    });
  }
  void hide() override {
    post_to_main([peer = peer_] {
      if (peer->top) gtk_widget_hide(peer->top);
    });
  }
  void set_bounds(const PanelRect& rect) override {
    post_to_main([peer = peer_, rect] {
      if (!peer->top || !peer->child) return;
      peer->rect = rect;
      gtk_widget_queue_resize(peer->top);
    });
  }
  void clear_browsing_data() override {
    post_to_main([peer = peer_] {
      WebKitWebsiteDataManager* manager =
          webkit_web_context_get_website_data_manager(peer->context.get());
      // The clearing runs on after the view is gone; the manager stays until it ends.
      g_object_ref(manager);
      webkit_website_data_manager_clear(
          manager, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr,
          [](GObject* source, GAsyncResult* result, gpointer) {
            webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result,
                                                     nullptr);
            g_object_unref(source);
          },
          nullptr);
    });
  }
  void close() override {
    post_to_main([peer = peer_] {
      if (peer->top) gtk_widget_destroy(peer->top);
    });
  }
  void navigate(const std::string& url) override {
    with_view([url](WebKitWebView* view) { webkit_web_view_load_uri(view, url.c_str()); });
  }
  void reload() override {
    with_view([](WebKitWebView* view) { webkit_web_view_reload(view); });
  }
  void run_script(const std::string& script) override {
    with_view([script](WebKitWebView* view) {
      webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()),
                                          nullptr, nullptr, nullptr, nullptr, nullptr);
    });
  }
  std::string current_url() override {
    return from_view<std::string>([](WebKitWebView* view) {
      const gchar* uri = webkit_web_view_get_uri(view);
      return std::string(uri ? uri : "");
    });
  }

 private:
  // Runs `work` on the view on the main thread and gives its result. The job holds its own
  // copies of all it uses: it must not reach into this thread's frames, which are gone once the
  // wait gives up.
  template <class T>
  T from_view(std::function<T(WebKitWebView*)> work) {
    std::function<std::optional<T>()> job = [peer = peer_,
                                             work = std::move(work)]() -> std::optional<T> {
      if (!peer->view) return std::nullopt;
      return work(peer->view);
    };
    auto done = call_on_main(std::move(job), wait_limit_);
    if (!done) throw no_answer();
    if (!*done) throw PanelHostError(PanelHostError::Kind::other, "the web view is closed");
    return std::move(**done);
  }
  void with_view(std::function<void(WebKitWebView*)> work) {
    from_view<bool>([work = std::move(work)](WebKitWebView* view) {
      work(view);
      return true;
    });
  }

  PeerPtr peer_;
  std::chrono::milliseconds wait_limit_;
};

// A view on a fresh memory-only context; main thread.
PeerPtr make_peer(std::string_view label, PanelHandlers handlers, std::shared_ptr<Labels> labels) {
  auto peer = std::make_shared<PanelPeer>();
  peer->handlers = std::move(handlers);
  peer->label = std::string(label);
  peer->labels = std::move(labels);
  GObjectPtr<WebKitWebsiteDataManager> data(webkit_website_data_manager_new_ephemeral());
  peer->context.reset(webkit_web_context_new_with_website_data_manager(data.get()));
  peer->view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", peer->context.get(), nullptr));
  connect(peer->view, "decide-policy", G_CALLBACK(on_decide_policy), peer);
  connect(peer->view, "create", G_CALLBACK(on_create), peer);
  connect(peer->view, "load-changed", G_CALLBACK(on_load_changed), peer);
  connect(peer->view, "notify::title", G_CALLBACK(on_title), peer);
  connect(peer->view, "destroy", G_CALLBACK(on_view_destroyed), peer);
  peer->download_handler =
      g_signal_connect_data(peer->context.get(), "download-started", G_CALLBACK(on_download),
                            hold(peer), release, GConnectFlags(0));
  return peer;
}

// Closes a view that no caller took, with its window or its place in the main window, so that
// no page is left showing that the core never learned of and its label is free again. It tells
// nobody: its handlers are dropped first. Main thread.
void close_unclaimed(PanelPeer& peer) {
  peer.handlers = {};
  peer.window_events = nullptr;
  if (peer.top) gtk_widget_destroy(peer.top);
}

// What an opening on the main thread gives back: the view or the failure. A view made for a
// caller that gave up waiting is let go of on the main thread without being taken (the call
// lets go of a late result there), and closes.
class Opened {
 public:
  explicit Opened(PeerPtr peer) : peer_(std::move(peer)) {}
  explicit Opened(PanelHostError error) : error_(std::move(error)) {}
  Opened(Opened&& other) noexcept
      : peer_(std::exchange(other.peer_, nullptr)), error_(std::move(other.error_)) {}
  Opened& operator=(Opened&& other) noexcept {
    Opened replaced(std::move(*this));
    peer_ = std::exchange(other.peer_, nullptr);
    error_ = std::move(other.error_);
    return *this;
  }
  ~Opened() {
    if (!peer_) return;
    if (on_main_thread()) {
      close_unclaimed(*peer_);
    } else {
      post_to_main([peer = std::move(peer_)] { close_unclaimed(*peer); });
    }
  }

  const std::optional<PanelHostError>& error() const { return error_; }
  PeerPtr take() { return std::exchange(peer_, nullptr); }

 private:
  PeerPtr peer_;
  std::optional<PanelHostError> error_;
};

std::shared_ptr<PanelWebview> finish(std::optional<Opened> opened,
                                     std::chrono::milliseconds wait_limit) {
  if (!opened) throw no_answer();
  if (opened->error()) throw *opened->error();
  return std::make_shared<GtkPanelView>(opened->take(), wait_limit);
}

PanelHostError label_taken(std::string_view label) {
  return PanelHostError(PanelHostError::Kind::labelTaken,
                        "a web view with the label `" + std::string(label) + "` already exists");
}

}  // namespace

GtkPanelHost::GtkPanelHost(std::function<GtkApplication*()> application,
                           std::function<std::shared_ptr<MainWindow>()> main_window,
                           std::chrono::milliseconds wait_limit)
    : application_(std::move(application)),
      main_window_(std::move(main_window)),
      wait_limit_(wait_limit) {}

std::shared_ptr<PanelWebview> GtkPanelHost::open_child(std::string_view parent,
                                                       std::string_view label,
                                                       const std::string& url,
                                                       const PanelRect& rect,
                                                       PanelHandlers handlers) {
  std::function<Opened()> work = [this, parent = std::string(parent), label = std::string(label),
                                  url, rect, handlers = std::move(handlers)]() mutable {
    if (labels_->contains(label)) return Opened(label_taken(label));
    auto window = parent == "main" ? main_window_() : nullptr;
    if (!window)
      return Opened(PanelHostError(PanelHostError::Kind::other,
                                   "no window `" + parent + "` to hold the view"));
    auto peer = make_peer(label, std::move(handlers), labels_);
    peer->child = true;
    peer->top = GTK_WIDGET(peer->view);
    peer->rect = rect;
    if (!window->add_overlay(peer->top)) {
      gtk_widget_destroy(peer->top);
      return Opened(
          PanelHostError(PanelHostError::Kind::other, "the window `" + parent + "` is closed"));
    }
    peer->overlay = gtk_widget_get_parent(peer->top);
    peer->position_handler =
        g_signal_connect_data(peer->overlay, "get-child-position", G_CALLBACK(on_child_position),
                              hold(peer), release, GConnectFlags(0));
    labels_->insert(label);
    webkit_web_view_load_uri(peer->view, url.c_str());
    gtk_widget_show(peer->top);
    return Opened(std::move(peer));
  };
  return finish(call_on_main(std::move(work), wait_limit_), wait_limit_);
}

std::shared_ptr<PanelWebview> GtkPanelHost::open_window(
    const PanelWindowOptions& options, const std::string& url, PanelHandlers handlers,
    std::function<void(WindowEvent)> window_events) {
  std::function<Opened()> work = [this, options, url, handlers = std::move(handlers),
                                  window_events = std::move(window_events)]() mutable {
    if (labels_->contains(options.label)) return Opened(label_taken(options.label));
    auto peer = make_peer(options.label, std::move(handlers), labels_);
    peer->window_events = std::move(window_events);
    peer->top = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (GtkApplication* application = application_())
      gtk_window_set_application(GTK_WINDOW(peer->top), application);
    gtk_window_set_title(GTK_WINDOW(peer->top), options.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(peer->top), static_cast<gint>(options.width),
                                static_cast<gint>(options.height));
    gtk_container_add(GTK_CONTAINER(peer->top), GTK_WIDGET(peer->view));
    connect(peer->top, "destroy", G_CALLBACK(on_window_destroyed), peer);
    labels_->insert(options.label);
    webkit_web_view_load_uri(peer->view, url.c_str());
    gtk_widget_show_all(peer->top);
    return Opened(std::move(peer));
  };
  return finish(call_on_main(std::move(work), wait_limit_), wait_limit_);
}

}  // namespace pel::gtk
