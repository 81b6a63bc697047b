// What the core sees of the host's web views for the service's panel: a child view inside a
// window, or a window of its own, and the operations on either. Host errors carry the host's own
// text; the panel code decides which of them reach the page.
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "lib/host.h"

namespace pel {

// A host operation that failed; `text` is the host's own description.
class PanelHostError : public std::runtime_error {
 public:
  enum class Kind { labelTaken, other };
  PanelHostError(Kind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// Logical pixels.
struct PanelRect {
  double x = 0, y = 0, width = 0, height = 0;
};

enum class PanelLoadEvent { started, finished };

// Which frame a navigation is for. The engine asks before any navigation without saying whether
// it is the page's own (`anyFrame`); once the page itself starts loading, it is asked again for
// that URL (`mainFrame`), and a refusal then stops the load.
enum class PanelFrame { anyFrame, mainFrame };

// The view's handlers; the host calls them on its main thread. An empty one leaves the host's
// default behaviour.
struct PanelHandlers {
  // Whether the view may load this URL.
  std::function<bool(const std::string& url, PanelFrame frame)> navigation;
  // The page asked for a new window; the host never opens one.
  std::function<void(const std::string& url)> new_window;
  // The page started a download; false refuses it.
  std::function<bool(const std::string& url)> download;
  std::function<void(PanelLoadEvent event, const std::string& url)> page_load;
  std::function<void(const std::string& title)> title;
};

// An open panel view: a child web view, or a window's own web view (closing it destroys the
// window). Fire-and-forget operations are posted to the main thread and never wait, so they may
// be called under a lock; the waiting ones run on the main thread and wait for it, so they are
// called from a blocking-pool job, never from the main thread or under a lock.
class PanelWebview {
 public:
  virtual ~PanelWebview() = default;
  // Posted; failures ignored.
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void set_bounds(const PanelRect& rect) = 0;
  virtual void clear_browsing_data() = 0;
  virtual void close() = 0;
  // Waiting; throw PanelHostError.
  virtual void navigate(const std::string& url) = 0;
  virtual void reload() = 0;
  virtual void run_script(const std::string& script) = 0;
  virtual std::string current_url() = 0;
};

struct PanelWindowOptions {
  std::string label;
  std::string title;
  double width = 0, height = 0;  // inner size, logical pixels
};

// Opening panel views. Both wait for the main thread (call them from a blocking-pool job) and
// throw PanelHostError; `labelTaken` when a view or window with the label already exists.
class PanelHost {
 public:
  virtual ~PanelHost() = default;
  // A child web view of the window `parent` at `rect`, loading `url`.
  virtual std::shared_ptr<PanelWebview> open_child(std::string_view parent, std::string_view label,
                                                   const std::string& url, const PanelRect& rect,
                                                   PanelHandlers handlers) = 0;
  // A window of its own loading `url`, with `window_events` as its window-event handler.
  virtual std::shared_ptr<PanelWebview> open_window(
      const PanelWindowOptions& options, const std::string& url, PanelHandlers handlers,
      std::function<void(WindowEvent)> window_events) = 0;
};

}  // namespace pel
