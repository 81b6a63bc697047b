// The service's panel on WebKitGTK: a web view laid over the main window's page, or a window of
// its own. Each panel browses with a memory-only data store of its own, so closing it forgets
// its cookies and the main page's storage is never touched; it gets no bridge to the core.
#pragma once

#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "lib/panel_host.h"

namespace pel::gtk {

class MainWindow;

class GtkPanelHost : public PanelHost {
 public:
  // `main_window` answers the window "main" (or nothing) on the main thread. A call that waits
  // for the main thread gives up after `wait_limit`.
  GtkPanelHost(std::function<GtkApplication*()> application,
               std::function<std::shared_ptr<MainWindow>()> main_window,
               std::chrono::milliseconds wait_limit = std::chrono::seconds(10));

  std::shared_ptr<PanelWebview> open_child(std::string_view parent, std::string_view label,
                                           const std::string& url, const PanelRect& rect,
                                           PanelHandlers handlers) override;
  std::shared_ptr<PanelWebview> open_window(
      const PanelWindowOptions& options, const std::string& url, PanelHandlers handlers,
      std::function<void(WindowEvent)> window_events) override;

 private:
  std::function<GtkApplication*()> application_;
  std::function<std::shared_ptr<MainWindow>()> main_window_;
  std::chrono::milliseconds wait_limit_;
  // Labels of the views alive now; main thread only.
  std::shared_ptr<std::set<std::string, std::less<>>> labels_ =
      std::make_shared<std::set<std::string, std::less<>>>();
};

}  // namespace pel::gtk
