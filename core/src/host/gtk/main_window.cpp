/*
 * Builds the GTK window that shows the app's page in a web view, and carries calls and events
 * between that page and the rest of the program. Page files are served from memory through a
 * custom URI scheme. A script message becomes an IpcCall, which either acts on the window here or
 * goes to the dispatcher, and its Responder carries the answer back. Window and drag signals reach
 * the event handler, and some also reach the listeners the page registered, which last only as
 * long as that page. Apart from on_window and Responder, which hop threads themselves, the code
 * expects the GTK main thread.
 */
#include "host/gtk/main_window.h"

#include <libsoup/soup.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>

#include "host/gtk/bridge_script.h"
#include "host/gtk/main_thread.h"
#include "host/ipc_message.h"
#include "lib/places.h"
#include "util/app_error.h"
#include "util/text_checks.h"

namespace pel::gtk {

namespace {

// Used both to recognise a file drag in is_file_drop and to ask for its data, so the two cannot
// drift apart.
constexpr const char* uri_list_target = "text/uri-list";

// Ends the request with an error in place of a response. WebKit keeps its own copy of the error,
// so the local one is freed here; the caller must return afterwards, because a request is finished
// once.
void finish_with_error(WebKitURISchemeRequest* request, GIOErrorEnum code,
                       const std::string& text) {
  GErrorPtr error(g_error_new_literal(G_IO_ERROR, code, text.c_str()));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

struct GUriUnref {
  void operator()(GUri* uri) const { g_uri_unref(uri); }
};

// The content manager takes its own reference when a script is added, so build can let go of each
// script at the end of its loop pass.
struct UserScriptUnref {
  void operator()(WebKitUserScript* script) const { webkit_user_script_unref(script); }
};

struct ApplicationInfoUnref {
  void operator()(WebKitApplicationInfo* info) const { webkit_application_info_unref(info); }
};

// Chooses where the web view stores its data, which has to be settled before the web context is
// made from the result. With a folder, data goes to its `webview` subfolder and the cache goes
// under the user's cache directory, so clearing caches does not touch the page's storage.
GObjectPtr<WebKitWebsiteDataManager> website_data_manager(
    const std::optional<std::filesystem::path>& app_data) {
  // Local storage must outlive the run, so the webview keeps its data beside the app's own
  // documents; without a data folder it runs with memory only.
  if (!app_data) {
    return GObjectPtr<WebKitWebsiteDataManager>(webkit_website_data_manager_new_ephemeral());
  }
  auto data = *app_data / "webview";
  auto cache = std::filesystem::path(g_get_user_cache_dir()) / kAppIdentifier / "webview";
  return GObjectPtr<WebKitWebsiteDataManager>(WEBKIT_WEBSITE_DATA_MANAGER(
      g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", data.c_str(),
                   "base-cache-directory", cache.c_str(), nullptr)));
}

}  // namespace

// The answer slot of one page call. The script engine's objects are not safe to touch off the
// main thread: letting go of the last reference to the call's script context disposes it, and a
// dispose on another thread races with the main thread taking that same context up again for the
// page's next message (the engine then releases a value made in a context already emptied, and
// the window program dies in the engine). So the reply and the context are made, used and let go
// of on the main thread only: whichever thread answers hands its one owning reference over whole
// and keeps no copy.
class MainWindow::Responder : public pel::Responder {
 public:
  // Takes its own reference to both objects, because WebKit only lends them for the length of the
  // signal while the answer may come much later. Runs on the main thread, from on_message.
  Responder(WebKitScriptMessageReply* reply, JSCContext* context)
      : slot_(std::make_shared<Slot>(webkit_script_message_reply_ref(reply),
                                     g_object_ref_ptr(context))) {}
  // Unanswered, WebKit's reply answers the page with `undefined` as it is let go of.
  ~Responder() override { settle_on_main(take(), std::nullopt); }

  void resolve(const ojson& value) override { answer(ipc_reply_ok(value)); }
  void resolve_text(std::string json_text) override {
    answer(ipc_reply_ok_text(std::move(json_text)));
  }
  void reject_record(const nlohmann::json& record) override { answer(ipc_reply_error(record)); }
  void reject_text(const std::string& text) override { answer(ipc_reply_rejected(text)); }

 private:
  // Holds the reply and the context as one unit, so that they are handed over and released
  // together. Copying is deleted because the reply is a bare counted pointer: a copied slot would
  // give back the same reference twice.
  struct Slot {
    Slot(WebKitScriptMessageReply* reply, GObjectPtr<JSCContext> context)
        : reply(reply), context(std::move(context)) {}
    ~Slot() { webkit_script_message_reply_unref(reply); }
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    WebKitScriptMessageReply* reply;
    GObjectPtr<JSCContext> context;
  };

  // Empties the slot under the lock, so the first caller gets it and later ones get null. This is
  // what makes an answer final: after a resolve, a second resolve, a reject or the destructor
  // finds nothing left to settle.
  std::shared_ptr<Slot> take() {
    std::lock_guard lock(lock_);
    return std::exchange(slot_, nullptr);
  }

  // The lock is already free again when settling starts, so the script engine is not entered with
  // it held.
  void answer(std::string text) {
    if (auto slot = take()) settle_on_main(std::move(slot), std::move(text));
  }

  // The slot is only ever moved, never copied: once posted, the answering thread holds nothing
  // of it, and the last reference goes with the posted work on the main thread.
  static void settle_on_main(std::shared_ptr<Slot> slot, std::optional<std::string> text) {
    // Null means the call was already answered, which is the usual case when the destructor gets
    // here.
    if (!slot) return;
    // `mutable` lets the closure reset its own slot. The slot is a shared pointer because
    // post_to_main takes a std::function, which needs a copyable callable and would refuse a
    // unique_ptr capture.
    auto settle = [slot = std::move(slot), text = std::move(text)]() mutable {
      if (text) {
        GObjectPtr<JSCValue> value(jsc_value_new_string(slot->context.get(), text->c_str()));
        webkit_script_message_reply_return_value(slot->reply, value.get());
      }
      // Releases the reply and context as soon as the answer is given, rather than when the
      // closure itself is destroyed.
      slot.reset();
    };
    if (on_main_thread()) {
      settle();
    } else {
      post_to_main(std::move(settle));
    }
  }

  // Guards slot_ alone, since a worker may answer while another holder of the responder does the
  // same.
  std::mutex lock_;
  std::shared_ptr<Slot> slot_;
};

MainWindow::MainWindow(Private, const AppContext& context, std::string ipc_key,
                       Dispatcher& dispatcher, std::shared_ptr<ChannelHub> channels)
    : context_(context),
      ipc_key_(std::move(ipc_key)),
      dispatcher_(dispatcher),
      channels_(std::move(channels)) {}

// Disconnecting comes first so that destroying the window does not call on_destroy on an object
// already being torn down; no `destroyed` event goes out on this path. If the user closed the
// window earlier, on_destroy has set window_ to null and the widget is not destroyed again. The
// manager and the context are counted objects that may outlive this one, so their handlers are
// removed as well.
MainWindow::~MainWindow() {
  if (window_ != nullptr) {
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(window_);
  }
  if (content_manager_) g_signal_handlers_disconnect_by_data(content_manager_.get(), this);
  if (web_context_) g_signal_handlers_disconnect_by_data(web_context_.get(), this);
}

// Construction takes two steps because weak_from_this, which on_window and on_drag_leave depend
// on, yields an empty pointer until a shared_ptr owns the object. Signals are connected in build,
// so they find that owner in place.
std::shared_ptr<MainWindow> MainWindow::create(GtkApplication* application,
                                               const AppContext& context, std::string ipc_key,
                                               Dispatcher& dispatcher,
                                               std::shared_ptr<ChannelHub> channels,
                                               const Options& options) {
  auto window = std::make_shared<MainWindow>(Private{}, context, std::move(ipc_key), dispatcher,
                                             std::move(channels));
  window->build(application, options);
  return window;
}

// The order matters: the data manager shapes the context, and the scheme, scripts and message
// handler must be in place before the view loads its first page. The view takes its context,
// content manager and automation flag as construction properties, which cannot be changed
// afterwards. Loading comes last, once the signals are connected, so the first commit already
// reaches on_load_changed.
void MainWindow::build(GtkApplication* application, const Options& options) {
  refuse_overlays_ = options.refuse_overlays;
  auto data_manager = website_data_manager(options.app_data);
  web_context_.reset(webkit_web_context_new_with_website_data_manager(data_manager.get()));
  // The page is one local document served from memory: caching its files again, on disk or in
  // the engine's memory cache, or keeping pages for back and forward, only holds memory.
  webkit_web_context_set_cache_model(web_context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  if (options.automation) {
    // Only before any view exists: the driver's session attaches to this context and asks it
    // for the view it drives.
    webkit_web_context_set_automation_allowed(web_context_.get(), TRUE);
    g_signal_connect(web_context_.get(), "automation-started", G_CALLBACK(on_automation_started),
                     this);
  }
  if (!options.preferred_languages.empty()) {
    // WebKit reads the list up to a null pointer, hence the extra entry. The pointers borrow the
    // strings in `options`, which outlive the call.
    std::vector<const gchar*> languages;
    for (const auto& language : options.preferred_languages) languages.push_back(language.c_str());
    languages.push_back(nullptr);
    webkit_web_context_set_preferred_languages(web_context_.get(), languages.data());
  }
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_.get());
  // Secure and CORS-enabled, so module scripts and dynamic imports load from it.
  webkit_security_manager_register_uri_scheme_as_secure(security, app_scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, app_scheme);
  // Hands requests for the app's scheme to serve_asset, with this object as their data.
  webkit_web_context_register_uri_scheme(web_context_.get(), app_scheme, serve_asset, this,
                                         nullptr);

  content_manager_.reset(webkit_user_content_manager_new());
  // Only the app's own pages receive the bridge and with it the key.
  const std::string own_pages = std::string(app_scheme) + "://*/*";
  const gchar* allow_list[] = {own_pages.c_str(), nullptr};
  // The bridge goes in first and scripts run in the order they were added, so the extra page
  // scripts can already use it. Injection at document start also puts them ahead of the page's own
  // scripts, and top-frame injection keeps the bridge out of embedded frames.
  std::vector<std::string> scripts{bridge_script(ipc_key_)};
  scripts.insert(scripts.end(), options.extra_page_scripts.begin(),
                 options.extra_page_scripts.end());
  for (const auto& source : scripts) {
    std::unique_ptr<WebKitUserScript, UserScriptUnref> script(
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr));
    webkit_user_content_manager_add_script(content_manager_.get(), script.get());
  }
  webkit_user_content_manager_register_script_message_handler_with_reply(
      content_manager_.get(), bridge_handler_name, nullptr);
  // The part after `::` is a signal detail: on_message is called for messages sent to this handler
  // name and not for others.
  g_signal_connect(
      content_manager_.get(),
      (std::string("script-message-with-reply-received::") + bridge_handler_name).c_str(),
      G_CALLBACK(on_message), this);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_.get(),
                                       "user-content-manager", content_manager_.get(),
                                       "is-controlled-by-automation",
                                       options.automation ? TRUE : FALSE, nullptr));
  // An empty user agent keeps the engine's default.
  if (!options.user_agent.empty()) {
    webkit_settings_set_user_agent(webkit_web_view_get_settings(view_), options.user_agent.c_str());
  }
  const MainWindowConfig& config = context_.main_window;
  window_ = gtk_application_window_new(application);
  gtk_window_set_title(GTK_WINDOW(window_), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), config.width, config.height);
  // The minimum size is set on the view and not on the window: GTK does not let a window shrink
  // below what its content requests.
  gtk_widget_set_size_request(GTK_WIDGET(view_), config.min_width, config.min_height);
  gtk_window_set_position(GTK_WINDOW(window_),
                          config.centred ? GTK_WIN_POS_CENTER : GTK_WIN_POS_NONE);
  gtk_window_set_decorated(GTK_WINDOW(window_), config.decorated);
  gtk_window_set_resizable(GTK_WINDOW(window_), config.resizable);
  // The view is the overlay's main child, which sets the size; widgets given to add_overlay later
  // are laid above it without moving the page.
  overlay_ = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay_), GTK_WIDGET(view_));
  gtk_container_add(GTK_CONTAINER(window_), overlay_);
  connect_signals();
  if (options.automation) {
    // A session that closes the window it drives (ending the session does) closes the program.
    g_signal_connect_swapped(view_, "close", G_CALLBACK(gtk_window_close), window_);
  }
  webkit_web_view_load_uri(view_, (std::string(app_origin) + "/" + config.page).c_str());
  gtk_widget_show_all(window_);
}

void MainWindow::connect_signals() {
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "permission-request", G_CALLBACK(on_permission_request), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  g_signal_connect(view_, "size-allocate", G_CALLBACK(on_view_allocated), this);
  g_signal_connect(view_, "drag-motion", G_CALLBACK(on_drag_motion), this);
  g_signal_connect(view_, "drag-leave", G_CALLBACK(on_drag_leave), this);
  g_signal_connect(view_, "drag-drop", G_CALLBACK(on_drag_drop), this);
  g_signal_connect(view_, "drag-data-received", G_CALLBACK(on_drag_data_received), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in), this);
  g_signal_connect(window_, "notify::scale-factor", G_CALLBACK(on_scale_changed), this);
}

// --- HostWindow -------------------------------------------------------------------------

// The calling thread takes no hold of the window: only the job on the main thread does, so a
// window let go of meanwhile by everyone else ends there, not on the thread that asked.
template <class T>
std::optional<T> MainWindow::on_window(std::function<T(GtkWindow*)> work) {
  std::function<std::optional<T>()> job = [weak = weak_from_this(),
                                           work = std::move(work)]() -> std::optional<T> {
    auto self = weak.lock();
    if (!self || self->window_ == nullptr) return std::nullopt;
    return work(GTK_WINDOW(self->window_));
  };
  auto answer = call_on_main(std::move(job));
  return answer ? std::move(*answer) : std::nullopt;
}

std::optional<bool> MainWindow::is_decorated() {
  return on_window<bool>(
      [](GtkWindow* window) { return gtk_window_get_decorated(window) != FALSE; });
}

std::optional<bool> MainWindow::is_resizable() {
  return on_window<bool>(
      [](GtkWindow* window) { return gtk_window_get_resizable(window) != FALSE; });
}

// True means the setter ran on a live window; false means that the window is gone or the main
// thread did not get to it in time.
bool MainWindow::set_resizable(bool resizable) {
  return on_window<bool>([resizable](GtkWindow* window) {
           gtk_window_set_resizable(window, resizable);
           return true;
         })
      .value_or(false);
}

// Replaces the previous handler; an empty one silences events, since emit checks before calling.
void MainWindow::set_event_handler(std::function<void(WindowEvent)> handler) {
  event_handler_ = std::move(handler);
}

// Fire and forget: without a callback, the script's result and any exception it throws are not
// reported. The explicit length means the text is not cut at a null byte. After the window is
// destroyed the call does nothing.
void MainWindow::evaluate(const std::string& script) {
  if (view_ == nullptr) return;
  webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

// On false the child has not been added anywhere, so it remains the caller's to deal with.
bool MainWindow::add_overlay(GtkWidget* child) {
  if (window_ == nullptr || overlay_ == nullptr || refuse_overlays_) return false;
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), child);
  return true;
}

void MainWindow::emit(WindowEvent event) {
  if (event_handler_) event_handler_(event);
}

// Forgets what belonged to the page that is going away, so its listeners do not receive events
// meant for the next one. The id counter is not reset here: if the old page held listener 4, the
// next page starts at 5 or later, and a stale 4 cannot name a new listener.
void MainWindow::page_changed() {
  channels_->page_changed();
  listeners_.clear();
}

// Delivers the message to each listener of this event. A send that returns false marks a channel
// that is finished, so its listener is dropped on the spot; erase returns the next iterator, which
// keeps the walk valid.
void MainWindow::send_to_listeners(std::string_view event, const ojson& message) {
  for (auto it = listeners_.begin(); it != listeners_.end();) {
    if (it->second.event == event && !it->second.channel->send(message)) {
      it = listeners_.erase(it);
    } else {
      ++it;
    }
  }
}

// --- Page files -------------------------------------------------------------------------

void MainWindow::serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  // The encoded flag leaves percent escapes in the path as they are, so resolve_asset receives
  // `a%20b` and not `a b`.
  std::unique_ptr<GUri, GUriUnref> uri(
      g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr));
  if (!uri) {
    finish_with_error(request, G_IO_ERROR_INVALID_ARGUMENT, "malformed address");
    return;
  }
  std::optional<ResolvedAsset> asset;
  // The caller is WebKit's C code, which an exception must not pass through, so a failed lookup
  // becomes a load error.
  try {
    asset = resolve_asset(self->context_.assets, g_uri_get_path(uri.get()),
                          self->context_.content_security_policy);
  } catch (const AppError& error) {
    finish_with_error(request, G_IO_ERROR_FAILED, error.what());
    return;
  }
  if (!asset) {
    finish_with_error(request, G_IO_ERROR_NOT_FOUND, "not found");
    return;
  }
  auto size = static_cast<gint64>(asset->bytes.size());
  // g_bytes_new copies the data, so the stream stays readable after `asset` goes out of scope,
  // even though WebKit reads it after this function returns.
  std::unique_ptr<GBytes, decltype(&g_bytes_unref)> bytes(
      g_bytes_new(asset->bytes.data(), asset->bytes.size()), &g_bytes_unref);
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), asset->mime_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (asset->content_security_policy) {
    soup_message_headers_append(headers, "Content-Security-Policy",
                                asset->content_security_policy->c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// --- Command bridge ---------------------------------------------------------------------

gboolean MainWindow::on_message(WebKitUserContentManager*, JSCValue* value,
                                WebKitScriptMessageReply* reply, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  auto responder = std::make_shared<Responder>(reply, jsc_value_get_context(value));
  // A message that is not text cannot carry the key, so it gets the same answer as one with a
  // wrong key.
  if (!jsc_value_is_string(value)) {
    responder->reject_text(std::string(wrong_ipc_key_text));
    return TRUE;
  }
  // The engine's own copy of the text is beyond reach; the one it hands out here is read in
  // place and wiped by the read.
  GCharPtr text(jsc_value_to_string(value));
  if (!text) {
    responder->reject_text(std::string(wrong_ipc_key_text));
    return TRUE;
  }
  self->handle_message(std::span<char>(text.get(), std::strlen(text.get())), std::move(responder));
  return TRUE;
}

// Reads the message, then sends it one of two ways. Host operations run right here and are
// answered before this returns; other commands go to the dispatcher along with the responder,
// which may be answered later. The current page generation goes into the read, tying the call to
// the page shown now.
void MainWindow::handle_message(std::span<char> text, std::shared_ptr<Responder> responder) {
  IpcCall call;
  try {
    call = read_ipc_call(text, ipc_key_, channels_->generation());
  } catch (const IpcRefusal& refusal) {
    responder->reject_text(refusal.what());
    return;
  }
  if (is_host_operation_name(call.command)) {
    // The permission check comes before run_host_operation, which carries out whatever it is given
    // without asking again.
    if (auto refusal = host_operation_refusal(context_.capability, context_.main_window.label,
                                              shows_own_page(), call.command)) {
      responder->reject_text(*refusal);
      return;
    }
    run_host_operation(call.command, call.payload.json, *responder);
    return;
  }
  dispatcher_.invoke_or_reject(call.command, std::move(call.payload), std::move(responder));
}

// Runs one window operation and answers it on each path. `name` must already have passed
// is_host_operation_name, as handle_message ensures: the lookup below is dereferenced without a
// test.
void MainWindow::run_host_operation(const std::string& name, const nlohmann::json& args,
                                    Responder& responder) {
  if (window_ == nullptr) {
    responder.reject_text(name + ": the window is closed");
    return;
  }
  // Returns void, so a case can reject and leave in one `return missing(...)` statement.
  auto missing = [&](const char* key) {
    responder.reject_text(name + " missing required key " + std::string(key));
  };
  GtkWindow* window = GTK_WINDOW(window_);
  switch (*host_operation_named(name)) {
    case HostOperation::minimize:
      gtk_window_iconify(window);
      responder.resolve(nullptr);
      return;
    case HostOperation::toggleMaximize:
      if (gtk_window_is_maximized(window)) {
        gtk_window_unmaximize(window);
      } else {
        gtk_window_maximize(window);
      }
      responder.resolve(nullptr);
      return;
    case HostOperation::close:
      // Answered first, because closing the window takes away the page that is to receive the
      // reply.
      responder.resolve(nullptr);
      gtk_window_close(window);
      return;
    case HostOperation::startDragging: {
      // The page's message carries no pointer event, so the position is read from the pointer
      // device, in the root-window coordinates that begin_move_drag expects. For the same reason
      // GDK_CURRENT_TIME stands in for an event time.
      GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window_));
      gint x = 0;
      gint y = 0;
      gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
      gtk_window_begin_move_drag(window, GDK_BUTTON_PRIMARY, x, y, GDK_CURRENT_TIME);
      responder.resolve(nullptr);
      return;
    }
    case HostOperation::isMaximized:
      responder.resolve(gtk_window_is_maximized(window) != FALSE);
      return;
    case HostOperation::listen: {
      // `contains` has to come first: reading an absent key with [] on a const JSON object is
      // undefined behaviour. The other operations with arguments follow the same order.
      if (!args.is_object() || !args.contains("event")) return missing("event");
      if (!args.contains("handler")) return missing("handler");
      const auto& event = args["event"];
      if (!event.is_string() || !is_listenable_event(event.get<std::string>())) {
        // The page's own value is quoted back, shortened. The `replace` handler matters because
        // dump would otherwise throw on invalid UTF-8.
        responder.reject_text(
            name + ": unknown event " +
            text_excerpt(event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
        return;
      }
      auto reference = channel_reference(args["handler"]);
      if (!reference) {
        responder.reject_text(name + ": handler is not a channel");
        return;
      }
      // The page gets this id back and passes it to `unlisten` later. With next_listener_id_ at 7,
      // this listener becomes 7 and the next one 8.
      std::uint64_t id = next_listener_id_++;
      listeners_[id] = Listener{event.get<std::string>(),
                                channels_->channel(reference->page_id, reference->generation)};
      responder.resolve(id);
      return;
    }
    case HostOperation::unlisten: {
      if (!args.is_object() || !args.contains("id")) return missing("id");
      // Accepts whole numbers from zero up; -1, 1.5 and "3" are turned down.
      if (!args["id"].is_number_unsigned()) {
        responder.reject_text(name + ": id is not a listener id");
        return;
      }
      // An unknown id still resolves, so stopping a listener twice, or one that send_to_listeners
      // already dropped, is not an error for the page.
      if (auto it = listeners_.find(args["id"].get<std::uint64_t>()); it != listeners_.end()) {
        it->second.channel->end();
        listeners_.erase(it);
      }
      responder.resolve(nullptr);
      return;
    }
    case HostOperation::acknowledge: {
      if (!args.is_object() || !args.contains("channel")) return missing("channel");
      if (!args.contains("bytes")) return missing("bytes");
      auto reference = channel_reference(args["channel"]);
      if (!reference || !args["bytes"].is_number_unsigned()) {
        responder.reject_text(name + ": not a channel and a byte count");
        return;
      }
      // Passes on how many bytes the page reports for this channel; the generation goes along so
      // the hub can tell which page the channel belongs to.
      channels_->acknowledge(reference->page_id, reference->generation,
                             args["bytes"].get<std::uint64_t>());
      responder.resolve(nullptr);
      return;
    }
  }
}

// --- Navigation and page life -----------------------------------------------------------

bool MainWindow::shows_own_page() const {
  const char* uri = view_ != nullptr ? webkit_web_view_get_uri(view_) : nullptr;
  return uri != nullptr && g_str_has_prefix(uri, (std::string(app_origin) + "/").c_str());
}

gboolean MainWindow::on_permission_request(WebKitWebView*, WebKitPermissionRequest* request,
                                           gpointer data) {
  // WebKit denies every request nobody answers; only reading the clipboard (the terminal's
  // paste) is opened, and only to the app's own pages.
  if (!WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) return FALSE;
  if (static_cast<MainWindow*>(data)->shows_own_page()) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

void MainWindow::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                       gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  std::unique_ptr<WebKitApplicationInfo, ApplicationInfoUnref> info(webkit_application_info_new());
  webkit_application_info_set_name(info.get(), self->context_.product_name.c_str());
  unsigned major = 0;
  unsigned minor = 0;
  unsigned micro = 0;
  // Fields that cannot be read keep their zero: "2.5" gives 2, 5, 0, and "1.4.2-beta" gives 1, 4,
  // 2.
  std::sscanf(self->context_.version.c_str(), "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info.get(), major, minor, micro);
  webkit_automation_session_set_application_info(session, info.get());
  // The session drives the one main view instead of opening views of its own.
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_view), self);
}

WebKitWebView* MainWindow::on_automation_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<MainWindow*>(data)->view_;
}

// TRUE means the decision was made here, FALSE leaves it to WebKit's default. Requests for a new
// window are dropped, navigations pass only within app_origin, and other decisions, such as those
// on responses, keep the default.
gboolean MainWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                      WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // No foreign page may ever receive the bridge and its key.
  if (uri == nullptr || !g_str_has_prefix(uri, (std::string(app_origin) + "/").c_str())) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

// Committed is the moment the new document replaces the old one. Clearing earlier would cut off a
// page that is still shown if the load then failed; clearing later could drop listeners the new
// page had just registered.
void MainWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<MainWindow*>(data)->page_changed();
}

// The page's script state died with its process, so its channels and listeners are cleared as for
// a page change.
void MainWindow::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                           gpointer data) {
  static_cast<MainWindow*>(data)->page_changed();
}

// --- Window events ----------------------------------------------------------------------

gboolean MainWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<MainWindow*>(data)->emit(WindowEvent::closeRequested);
  return FALSE;
}

// The widgets are going away, so the bare pointers are cleared; methods called later test them for
// null. The event goes out last, so a handler that calls back in already finds the window closed.
void MainWindow::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  self->page_changed();
  self->window_ = nullptr;
  self->overlay_ = nullptr;
  self->view_ = nullptr;
  self->emit(WindowEvent::destroyed);
}

// GTK also sends this signal when just the size changes, so the position is compared with the
// stored one before `moved` goes out. FALSE must be returned, since TRUE would keep GtkWindow's
// own handling from running.
gboolean MainWindow::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  if (event->x != self->last_x_ || event->y != self->last_y_) {
    bool first = self->last_x_ < 0;
    self->last_x_ = event->x;
    self->last_y_ = event->y;
    if (!first) self->emit(WindowEvent::moved);
  }
  return FALSE;
}

// GTK may allocate the same size again, and such repeats are dropped. Listeners get physical
// pixels: an allocation of 800 by 600 at scale factor 2 is reported as 1600 by 1200. The stored
// size stays in GTK's logical units, as the comparison needs.
void MainWindow::on_view_allocated(GtkWidget* widget, GdkRectangle* allocation, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  if (allocation->width == self->last_width_ && allocation->height == self->last_height_) return;
  self->last_width_ = allocation->width;
  self->last_height_ = allocation->height;
  int scale = gtk_widget_get_scale_factor(widget);
  ojson size;
  size["width"] = allocation->width * scale;
  size["height"] = allocation->height * scale;
  self->send_to_listeners(resized_event, size);
  self->emit(WindowEvent::resized);
}

gboolean MainWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<MainWindow*>(data)->emit(WindowEvent::focused);
  return FALSE;
}

void MainWindow::on_scale_changed(GObject*, GParamSpec*, gpointer data) {
  static_cast<MainWindow*>(data)->emit(WindowEvent::scaleFactorChanged);
}

// --- Files dropped from the operating system --------------------------------------------

bool MainWindow::is_file_drop(GdkDragContext* drag) const {
  // Drags that start inside the page stay WebKit's own.
  if (gtk_drag_get_source_widget(drag) != nullptr) return false;
  GdkAtom uri_list = gdk_atom_intern_static_string(uri_list_target);
  for (GList* target = gdk_drag_context_list_targets(drag); target != nullptr;
       target = target->next) {
    if (GDK_POINTER_TO_ATOM(target->data) == uri_list) return true;
  }
  return false;
}

// Reports a drag phase at the last pointer position stored by motion or drop, to the page's
// listeners and to the event handler. A leave has no position of its own and so repeats the last
// one.
void MainWindow::emit_drag(DragPhase phase, const std::vector<std::string>& paths) {
  int scale = view_ != nullptr ? gtk_widget_get_scale_factor(GTK_WIDGET(view_)) : 1;
  send_to_listeners(drag_drop_event, drag_drop_message(phase, paths, drag_x_, drag_y_, scale));
  emit(WindowEvent::dragDrop);
}

// Sends the page the same message as emit_drag, but at a position given by the caller; it raises
// no window event and leaves the stored drag position alone.
void MainWindow::send_file_drop(DragPhase phase, const std::vector<std::string>& paths, double x,
                                double y) {
  int scale = view_ != nullptr ? gtk_widget_get_scale_factor(GTK_WIDGET(view_)) : 1;
  send_to_listeners(drag_drop_event, drag_drop_message(phase, paths, x, y, scale));
}

gboolean MainWindow::on_drag_motion(GtkWidget* widget, GdkDragContext* drag, gint x, gint y,
                                    guint time, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  if (!self->is_file_drop(drag)) return FALSE;
  self->drag_x_ = x;
  self->drag_y_ = y;
  // The pointer is back before the posted leave ran, so that leave is cancelled. drag_inside_ is
  // still true, and the drag carries on without a second enter.
  self->leave_pending_ = false;
  gdk_drag_status(drag, GDK_ACTION_COPY, time);
  if (!self->drag_inside_) {
    // The enter notice carries the paths, so it goes out when they arrive.
    self->drag_inside_ = true;
    gtk_drag_get_data(widget, drag, gdk_atom_intern_static_string(uri_list_target), time);
  } else if (!self->drop_pending_) {
    self->emit_drag(DragPhase::over, {});
  }
  return TRUE;
}

// GTK sends drag-leave just before drag-drop as well, so a leave cannot yet be told from a drop.
// The notice is put off to a later pass of the main loop; if on_drag_drop clears leave_pending_
// first, the posted job does nothing and the page sees just the drop.
void MainWindow::on_drag_leave(GtkWidget* widget, GdkDragContext* drag, guint, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  if (!self->is_file_drop(drag)) return;
  // The signal has no return value with which to claim it, so the emission is stopped by name to
  // keep it from WebKit's own handler, which was not shown this drag's motion either.
  g_signal_stop_emission_by_name(widget, "drag-leave");
  self->leave_pending_ = true;
  // The window may be gone by the time the job runs, so the job holds a weak pointer and not
  // `self`.
  std::weak_ptr<MainWindow> weak = self->weak_from_this();
  post_to_main([weak] {
    auto window = weak.lock();
    if (!window || !window->leave_pending_) return;
    window->leave_pending_ = false;
    window->drag_inside_ = false;
    window->emit_drag(DragPhase::leave, {});
  });
}

// The drop is not reported yet: the paths are requested afresh, and drop_pending_ tells
// on_drag_data_received what the reply is for. TRUE accepts the drop and obliges us to call
// gtk_drag_finish, which happens there.
gboolean MainWindow::on_drag_drop(GtkWidget* widget, GdkDragContext* drag, gint x, gint y,
                                  guint time, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  if (!self->is_file_drop(drag)) return FALSE;
  self->leave_pending_ = false;
  self->drop_pending_ = true;
  self->drag_x_ = x;
  self->drag_y_ = y;
  gtk_drag_get_data(widget, drag, gdk_atom_intern_static_string(uri_list_target), time);
  return TRUE;
}

// Receives the data for both requests, the one made on entering and the one made on dropping, and
// tells them apart by the flags.
void MainWindow::on_drag_data_received(GtkWidget* widget, GdkDragContext* drag, gint, gint,
                                       GtkSelectionData* selection, guint, guint time,
                                       gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  if (!self->is_file_drop(drag)) return;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  const guchar* raw = gtk_selection_data_get_data(selection);
  gint length = gtk_selection_data_get_length(selection);
  std::vector<std::string> paths;
  // A failed transfer has no data or a negative length. The paths then stay empty but the phase is
  // still reported, and a drop is still finished.
  if (raw != nullptr && length > 0) {
    paths = paths_from_uri_list(std::string_view(reinterpret_cast<const char*>(raw), length));
  }
  // Tested before drag_inside_, which is normally still true at a drop and would turn it into a
  // second enter. If neither flag is set, the drag left before its data came, and the data is
  // ignored.
  if (self->drop_pending_) {
    self->drop_pending_ = false;
    self->drag_inside_ = false;
    self->emit_drag(DragPhase::drop, paths);
    // TRUE reports success to the source; FALSE tells it not to delete the files, as the drag was
    // accepted as a copy.
    gtk_drag_finish(drag, TRUE, FALSE, time);
  } else if (self->drag_inside_) {
    self->emit_drag(DragPhase::enter, paths);
  }
}

}  // namespace pel::gtk
