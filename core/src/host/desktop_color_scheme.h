// The desktop's light or dark preference, read from the Settings portal
// (org.freedesktop.portal.Settings, key "color-scheme" of "org.freedesktop.appearance") on the
// session bus, and followed while the program runs.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <optional>

#include "platform/gobject_owner.h"

namespace pel {

// The portal's value, as it comes (any nesting of variants around a uint32): 1 prefers dark,
// 0 (no preference) and 2 (prefers light) do not; anything else is no answer.
std::optional<bool> prefers_dark_from_portal(GVariant* value);

class DesktopColorScheme {
 public:
  using Handler = std::function<void(bool prefers_dark)>;

  // Asks the portal on `bus` once (waiting at most `timeout_ms`) and calls `handler` with the
  // answer when one comes, then with every change the portal signals. The changes arrive on the
  // thread-default main context of the caller. Without a portal the handler is only called if one
  // appears later and signals a change.
  DesktopColorScheme(GDBusConnection* bus, Handler handler, int timeout_ms = 1000);
  ~DesktopColorScheme();
  DesktopColorScheme(const DesktopColorScheme&) = delete;
  DesktopColorScheme& operator=(const DesktopColorScheme&) = delete;

  // On the session bus; null when there is none.
  static std::unique_ptr<DesktopColorScheme> on_session_bus(Handler handler);

 private:
  static void on_setting_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                 const gchar*, GVariant* parameters, gpointer self);

  platform::GObjectPtr<GDBusConnection> bus_;
  Handler handler_;
  guint subscription_ = 0;
};

}  // namespace pel
