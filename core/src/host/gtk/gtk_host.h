// The window host the core sees when the program runs with its window: channels into the main
// window's page, the window itself and desktop notifications through GIO.
#pragma once

#include <gtk/gtk.h>

#include <memory>

#include "host/gtk/gtk_panel_host.h"
#include "host/gtk/main_window.h"
#include "host/web_channels.h"
#include "lib/host.h"
#include "lib/panel_host.h"

namespace pel::gtk {

class GtkHost : public Host {
 public:
  GtkHost();

  ChannelPtr channel_from_argument(const nlohmann::json& value) override;
  std::shared_ptr<HostWindow> window(std::string_view label) override;
  void send_notification(const DesktopNotification& notification) override;
  PanelHost& panel_host() override { return panels_; }

  // Main thread, once the application and its window exist.
  void attach(GtkApplication* application, std::shared_ptr<MainWindow> window);
  std::shared_ptr<ChannelHub> channels() const { return channels_; }

 private:
  std::shared_ptr<ChannelHub> channels_;
  GtkApplication* application_ = nullptr;
  std::shared_ptr<MainWindow> main_window_;
  GtkPanelHost panels_;
};

}  // namespace pel::gtk
