/*
 * Connects the core's host interface to the GTK application, its main window and the page's
 * channels. Until attach supplies the application and window, window lookups give null, and
 * scripts and notifications are dropped.
 */
#include "host/gtk/gtk_host.h"

#include "host/gtk/main_thread.h"
#include "host/ipc_message.h"

namespace pel::gtk {

GtkHost::GtkHost() : panels_([this] { return application_; }, [this] { return main_window_; }) {
  // The hub only reaches the window through the host, so a flush after the window has gone
  // finds nothing to evaluate into.
  auto flush_target = std::make_shared<std::weak_ptr<ChannelHub>>();
  // The flush callback needs the hub before it exists, so it gets a shared cell that is filled
  // afterwards. The cell holds a weak pointer; a strong one would make the hub keep itself alive.
  channels_ = std::make_shared<ChannelHub>(
      [flush_target] {
        post_to_main([flush_target] {
          if (auto hub = flush_target->lock()) hub->flush();
        });
      },
      [this](const std::string& script) {
        if (main_window_) main_window_->evaluate(script);
      });
  *flush_target = channels_;
}

ChannelPtr GtkHost::channel_from_argument(const nlohmann::json& value) {
  auto reference = channel_reference(value);
  if (!reference) return nullptr;
  return channels_->channel(reference->page_id, reference->generation);
}

std::shared_ptr<HostWindow> GtkHost::window(std::string_view label) {
  if (label != "main" || !main_window_) return nullptr;
  return main_window_;
}

void GtkHost::send_notification(const DesktopNotification& notification) {
  // The notification is copied into the job, which may run after the caller's object is gone.
  post_to_main([this, notification] {
    if (application_ == nullptr) return;
    GObjectPtr<GNotification> shown(g_notification_new(notification.title.c_str()));
    if (!notification.body.empty()) g_notification_set_body(shown.get(), notification.body.c_str());
    g_application_send_notification(G_APPLICATION(application_), nullptr, shown.get());
  });
}

void GtkHost::attach(GtkApplication* application, std::shared_ptr<MainWindow> window) {
  application_ = application;
  main_window_ = std::move(window);
}

}  // namespace pel::gtk
