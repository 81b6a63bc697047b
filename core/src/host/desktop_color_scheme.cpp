/*
 * Follows the desktop's color preference over D-Bus and reports it to a handler as a bool. The
 * constructor subscribes to changes and then asks for the present value with a blocking call;
 * later changes come in through on_setting_changed. Both ways unwrap the value with
 * prefers_dark_from_portal, and one it does not recognize leaves the handler uncalled. The
 * destructor ends the subscription, which carries a bare pointer to the object.
 */
#include "host/desktop_color_scheme.h"

#include <cstring>

namespace pel {

namespace {

constexpr const char* portal_name = "org.freedesktop.portal.Desktop";
constexpr const char* portal_path = "/org/freedesktop/portal/desktop";
constexpr const char* settings_interface = "org.freedesktop.portal.Settings";
constexpr const char* appearance_namespace = "org.freedesktop.appearance";
constexpr const char* color_scheme_key = "color-scheme";

// Newer portals answer ReadOne with the value; older ones only have Read, which wraps it in one
// more variant. Either answer is a tuple holding a variant.
platform::GVariantPtr read_setting(GDBusConnection* bus, int timeout_ms) {
  for (const char* method : {"ReadOne", "Read"}) {
    GError* error = nullptr;
    // The call takes over the floating argument tuple, so nothing here has to free it.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, portal_name, portal_path, settings_interface, method,
        g_variant_new("(ss)", appearance_namespace, color_scheme_key), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, timeout_ms, nullptr, &error);
    // Owns the error until the end of this round, so the checks below can still read the raw
    // pointer.
    platform::GErrorPtr owned_error(error);
    if (reply != nullptr) return platform::GVariantPtr(reply);
    // No portal at all: no point asking the older method.
    if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
        g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
      break;
    }
  }
  return nullptr;
}

}  // namespace

std::optional<bool> prefers_dark_from_portal(GVariant* value) {
  // Takes a reference of its own, so each unwrapping step can drop the outer value without
  // touching the caller's.
  platform::GVariantPtr held(value != nullptr ? g_variant_ref(value) : nullptr);
  // A tuple of one element, as a reply carries it.
  if (held && g_variant_is_of_type(held.get(), G_VARIANT_TYPE_TUPLE) &&
      g_variant_n_children(held.get()) == 1) {
    held.reset(g_variant_get_child_value(held.get(), 0));
  }
  // Read's answer (<<uint32 1>>) loses its tuple above and both variants here, leaving the number
  // 1.
  while (held && g_variant_is_of_type(held.get(), G_VARIANT_TYPE_VARIANT)) {
    held.reset(g_variant_get_variant(held.get()));
  }
  if (!held || !g_variant_is_of_type(held.get(), G_VARIANT_TYPE_UINT32)) return std::nullopt;
  switch (g_variant_get_uint32(held.get())) {
    case 1:
      return true;
    case 0:
    case 2:
      return false;
    default:
      return std::nullopt;
  }
}

DesktopColorScheme::DesktopColorScheme(GDBusConnection* bus, Handler handler, int timeout_ms)
    : bus_(platform::g_object_ref_ptr(bus)), handler_(std::move(handler)) {
  // Subscribed before the first read, so a change between the two is not lost.
  subscription_ = g_dbus_connection_signal_subscribe(
      bus_.get(), portal_name, settings_interface, "SettingChanged", portal_path,
      appearance_namespace, G_DBUS_SIGNAL_FLAGS_NONE, &DesktopColorScheme::on_setting_changed, this,
      nullptr);
  auto reply = read_setting(bus_.get(), timeout_ms);
  if (!reply) return;
  // The handler runs inside the constructor here, before the caller has a pointer to this object.
  if (auto dark = prefers_dark_from_portal(reply.get())) handler_(*dark);
}

DesktopColorScheme::~DesktopColorScheme() {
  // An id of 0 means that there is no subscription to end.
  if (subscription_ != 0) g_dbus_connection_signal_unsubscribe(bus_.get(), subscription_);
}

void DesktopColorScheme::on_setting_changed(GDBusConnection*, const gchar*, const gchar*,
                                            const gchar*, const gchar*, GVariant* parameters,
                                            gpointer self) {
  // Checked first because g_variant_get needs a value that matches its format string.
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
  const gchar* space = nullptr;
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  // "&s" lends strings that belong to the parameters and must not be freed; "v" gives a new
  // reference, which `owned` releases.
  g_variant_get(parameters, "(&s&sv)", &space, &key, &value);
  platform::GVariantPtr owned(value);
  // The subscription filters by namespace but not by key, so changes of other appearance settings
  // arrive here too.
  if (std::strcmp(space, appearance_namespace) != 0 || std::strcmp(key, color_scheme_key) != 0) {
    return;
  }
  auto* scheme = static_cast<DesktopColorScheme*>(self);
  if (auto dark = prefers_dark_from_portal(owned.get())) scheme->handler_(*dark);
}

std::unique_ptr<DesktopColorScheme> DesktopColorScheme::on_session_bus(Handler handler) {
  GError* error = nullptr;
  platform::GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  platform::GErrorPtr owned_error(error);
  if (!bus) return nullptr;
  return std::make_unique<DesktopColorScheme>(bus.get(), std::move(handler));
}

}  // namespace pel
