// pellmora-notifications: a desktop notification server standing in for the desktop's on the
// session bus, for the window tests. Test-only; never part of the shipped program.
//
//   pellmora-notifications
//
// Owns org.freedesktop.Notifications and answers its methods as a plain server would. Prints
// {"ready": true} on standard output once it owns the name, then one line
// {"appName", "summary", "body"} for each notification it is sent; serves until SIGTERM or
// SIGINT.
#include <gio/gio.h>
#include <glib-unix.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

namespace {

// Control begins in main, which parses this XML and passes the result to g_bus_own_name; the main
// loop then drives the callbacks. on_bus exports the object first, on_name announces readiness
// once the name is held, and on_call answers the requests that arrive through kVtable. GDBus
// checks incoming calls against this XML, so on_call sees just the methods declared here, with
// arguments of the declared types. The callbacks all run on the main loop's thread, so next_id
// needs no lock.
constexpr const char* kInterface = R"XML(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>)XML";

guint32 next_id = 0;

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
  const std::string name = method;
  if (name == "Notify") {
    const gchar* app_name = nullptr;
    const gchar* summary = nullptr;
    const gchar* body = nullptr;
    // The "&s" pointers borrow from `parameters` and must not be freed; the JSON below copies
    // them. Each null skips an argument, but the format must still spell out the whole tuple type.
    // The id of a notification to replace is among those skipped, so a replacement is printed and
    // numbered like a new one.
    g_variant_get(parameters, "(&su&s&s&s@as@a{sv}i)", &app_name, nullptr, nullptr, &summary, &body,
                  nullptr, nullptr, nullptr);
    nlohmann::json line = {{"appName", app_name}, {"summary", summary}, {"body", body}};
    // dump() escapes line breaks inside a summary or body, so one notification stays one line.
    std::printf("%s\n", line.dump().c_str());
    // A pipe is block-buffered, so without the flush a waiting test would not see the line. It
    // goes out before the reply is sent.
    std::fflush(stdout);
    // Incremented before use: the first notification gets 1, the second 2.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", ++next_id));
  } else if (name == "CloseNotification") {
    // A null value stands for the empty reply tuple. The id is not looked up, so closing an
    // unknown one succeeds too.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else if (name == "GetCapabilities") {
    // "^as" reads a null-terminated array, so this lone null gives an empty list of capabilities.
    const gchar* none[] = {nullptr};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", none));
  } else {
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(ssss)", "pellmora-notifications", "test", "1", "1.2"));
  }
}

const GDBusInterfaceVTable kVtable = {on_call, nullptr, nullptr, {}};

void on_bus(GDBusConnection* connection, const gchar*, gpointer data) {
  auto* info = static_cast<GDBusNodeInfo*>(data);
  GError* error = nullptr;
  // Registration ids start above zero; 0 means failure, with `error` set.
  if (g_dbus_connection_register_object(connection, "/org/freedesktop/Notifications",
                                        info->interfaces[0], &kVtable, nullptr, nullptr,
                                        &error) == 0) {
    std::fprintf(stderr, "register: %s\n", error->message);
    g_error_free(error);
    std::exit(1);
  }
}

void on_name(GDBusConnection*, const gchar*, gpointer) {
  std::printf("{\"ready\": true}\n");
  std::fflush(stdout);
}

// With DO_NOT_QUEUE, a name that is already taken ends up here instead of being waited for, so the
// process exits without printing the ready line.
void on_name_lost(GDBusConnection*, const gchar*, gpointer) {
  std::fprintf(stderr, "org.freedesktop.Notifications is owned by another program\n");
  std::exit(1);
}

// Called from the main loop rather than inside a signal handler, so using GLib here is allowed.
gboolean on_stop(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_REMOVE;
}

}  // namespace

int main() {
  GError* error = nullptr;
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kInterface, &error);
  if (info == nullptr) {
    std::fprintf(stderr, "%s\n", error->message);
    return 1;
  }
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_unix_signal_add(SIGTERM, on_stop, loop);
  g_unix_signal_add(SIGINT, on_stop, loop);
  // Returns at once; the callbacks come later from the loop. `info` is only lent to on_bus, so
  // main keeps it until the loop has ended.
  guint owner = g_bus_own_name(G_BUS_TYPE_SESSION, "org.freedesktop.Notifications",
                               G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, on_bus, on_name, on_name_lost,
                               info, nullptr);
  g_main_loop_run(loop);
  g_bus_unown_name(owner);
  g_main_loop_unref(loop);
  g_dbus_node_info_unref(info);
  return 0;
}
