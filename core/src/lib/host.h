// What the core sees of the window host: channels, the main window, desktop notifications. The
// rest of the core never includes GTK headers, so every module is testable with an in-memory
// host.
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "lib/channel.h"

namespace pel {

class PanelHost;

enum class WindowEvent {
  resized,
  moved,
  closeRequested,
  focused,
  scaleFactorChanged,
  themeChanged,
  dragDrop,
  destroyed,
};

// A window of the host. Calls may come from any thread; the host runs them on its main thread.
class HostWindow {
 public:
  virtual ~HostWindow() = default;
  // Nothing when the query could not be answered (the window is gone).
  virtual std::optional<bool> is_decorated() = 0;
  virtual std::optional<bool> is_resizable() = 0;
  // False when the setting could not be applied.
  virtual bool set_resizable(bool resizable) = 0;
  // Replaces the window's event handler; called on the main thread.
  virtual void set_event_handler(std::function<void(WindowEvent)> handler) = 0;
};

struct DesktopNotification {
  std::string title;
  std::string body;
};

class Host {
 public:
  virtual ~Host() = default;
  // The channel that a command argument value stands for, or nullptr when it names none.
  virtual ChannelPtr channel_from_argument(const nlohmann::json& value) = 0;
  // The window with this label, or nullptr when there is none.
  virtual std::shared_ptr<HostWindow> window(std::string_view label) = 0;
  // Shows a desktop notification; failures are the desktop's business and are not reported.
  virtual void send_notification(const DesktopNotification& notification) = 0;
  // The web views of the service's panel (lib/panel_host.h).
  virtual PanelHost& panel_host() = 0;
};

}  // namespace pel
