// The panel views of the in-memory host: every call is recorded, the test fires page-load and
// title events as the main thread would, sets the URL a view reports, and makes any operation
// fail, embedding refused or the label taken.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "lib/panel_host.h"

namespace pel {

class MemoryPanelHost;

class MemoryPanelView : public PanelWebview {
 public:
  MemoryPanelView(MemoryPanelHost& host, std::string label, std::string url,
                  PanelHandlers handlers);

  void show() override;
  void hide() override;
  void set_bounds(const PanelRect& rect) override;
  void clear_browsing_data() override;
  void close() override;
  void navigate(const std::string& url) override;
  void reload() override;
  void run_script(const std::string& script) override;
  std::string current_url() override;

  const std::string& label() const { return label_; }
  // What the view reports as its URL from now on (a navigation also sets it).
  void set_url(std::string url);
  // The handlers, called on the test's thread as the host's main thread would call them.
  void fire_load(PanelLoadEvent event, const std::string& url);
  void fire_title(const std::string& title);
  // A started-then-finished load of `url`, which becomes the view's URL.
  void fire_page(const std::string& url);
  // The page asks to load `url`, to open it in a new window, to download it. Answers whether
  // the view would go on (true without a handler, the host's default).
  bool fire_navigation(const std::string& url, PanelFrame frame = PanelFrame::anyFrame);
  void fire_new_window(const std::string& url);
  bool fire_download(const std::string& url);

 private:
  // Records "{label} {operation}[ {detail}]" and throws when the operation is set to fail.
  void record(const std::string& operation, const std::string& detail, bool may_fail);

  MemoryPanelHost& host_;
  const std::string label_;
  std::mutex lock_;
  std::string url_;
  PanelHandlers handlers_;
};

class MemoryPanelHost : public PanelHost {
 public:
  std::shared_ptr<PanelWebview> open_child(std::string_view parent, std::string_view label,
                                           const std::string& url, const PanelRect& rect,
                                           PanelHandlers handlers) override;
  std::shared_ptr<PanelWebview> open_window(
      const PanelWindowOptions& options, const std::string& url, PanelHandlers handlers,
      std::function<void(WindowEvent)> window_events) override;

  // Operations ("open_child", "navigate", "current_url", ...) that throw from now on.
  void fail(const std::string& operation);
  // Child views are refused, as by a window that cannot hold one.
  void refuse_children();
  // A view with this label exists already (outside the fake's own views).
  void take_label(const std::string& label);
  // Each call as "{label} {operation}[ {detail}]", in order.
  std::vector<std::string> calls() const;
  bool wait_for_call(const std::string& call, std::chrono::milliseconds timeout) const;
  std::vector<std::shared_ptr<MemoryPanelView>> views() const;
  // The window-event handler given with a window view.
  std::function<void(WindowEvent)> window_events(const std::string& label) const;

 private:
  friend class MemoryPanelView;
  void note(const std::string& call);
  bool fails(const std::string& operation) const;
  // Throws for a failing operation, a refused child or a label in use.
  void check_open(const std::string& operation, const std::string& label, bool child);

  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  std::vector<std::string> calls_;
  std::set<std::string> failing_;
  std::set<std::string, std::less<>> labels_;
  bool refuse_children_ = false;
  std::vector<std::shared_ptr<MemoryPanelView>> views_;
  std::map<std::string, std::function<void(WindowEvent)>> window_events_;
};

}  // namespace pel
