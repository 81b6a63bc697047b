#include "host/desktop_color_scheme.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pel {
namespace {

using platform::GVariantPtr;

TEST(DesktopColorScheme, ReadsThePortalValueThroughAnyNesting) {
  struct Case {
    const char* name;
    GVariant* value;
    // An empty optional means the value says nothing about the scheme, which differs from false: 0
    // and 2 give false, while 7, a string or a signed 1 give no answer at all.
    std::optional<bool> dark;
  };
  const Case cases[] = {
      {"no preference", g_variant_new_uint32(0), false},
      {"prefers dark", g_variant_new_uint32(1), true},
      {"prefers light", g_variant_new_uint32(2), false},
      {"unknown value", g_variant_new_uint32(7), std::nullopt},
      {"wrong type", g_variant_new_string("dark"), std::nullopt},
      {"signed", g_variant_new_int32(1), std::nullopt},
      {"in a variant", g_variant_new_variant(g_variant_new_uint32(1)), true},
      {"as the older Read answers",
       g_variant_new("(v)", g_variant_new_variant(g_variant_new_uint32(1))), true},
      {"empty tuple", g_variant_new("()"), std::nullopt},
  };
  for (const auto& c : cases) {
    // The g_variant_new calls return floating references; sinking one turns it into a reference
    // that the holder owns for this pass of the loop.
    GVariantPtr held(g_variant_ref_sink(c.value));
    EXPECT_EQ(prefers_dark_from_portal(held.get()), c.dark) << c.name;
  }
  EXPECT_EQ(prefers_dark_from_portal(nullptr), std::nullopt);
}

// GDBus checks incoming calls and replies against this description, so both methods must answer
// with a tuple holding one variant. ReadOne stays declared even for a portal that lacks it;
// on_call makes that refusal.
constexpr const char* portal_xml = R"(
<node>
  <interface name='org.freedesktop.portal.Settings'>
    <method name='ReadOne'>
      <arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='v' direction='out'/>
    </method>
    <method name='Read'>
      <arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='v' direction='out'/>
    </method>
  </interface>
</node>)";

// A Settings portal on a private bus, served from its own thread (the reader waits for the
// answer on the test's thread).
class FakePortal {
 public:
  FakePortal(const char* address, std::uint32_t scheme, bool has_read_one)
      : scheme_(scheme), has_read_one_(has_read_one) {
    // The thread starts in the constructor's body because serve uses members declared after
    // thread_, which must be initialised first. The address is copied into the lambda, so the
    // thread doesn't depend on the caller's pointer. The wait ensures that the name has been
    // requested and connection_ is set before a test goes on.
    thread_ = std::thread([this, address = std::string(address)] { serve(address); });
    while (!ready_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~FakePortal() {
    // The join must finish before the members go away, as serve still uses loop_ and connection_
    // after the loop ends.
    g_main_loop_quit(loop_);
    thread_.join();
  }

  // Broadcasts a change without touching scheme_, so a later read would still answer the value
  // given at construction.
  void change(const char* space, const char* key, std::uint32_t scheme) {
    g_dbus_connection_emit_signal(connection_, nullptr, "/org/freedesktop/portal/desktop",
                                  "org.freedesktop.portal.Settings", "SettingChanged",
                                  g_variant_new("(ssv)", space, key, g_variant_new_uint32(scheme)),
                                  nullptr);
    g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
  }

  std::vector<std::string> methods() {
    std::lock_guard lock(mutex_);
    return methods_;
  }

 private:
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                      const gchar* method, GVariant*, GDBusMethodInvocation* invocation,
                      gpointer data) {
    auto* self = static_cast<FakePortal*>(data);
    {
      // Calls are logged on the serving thread and read on the test's. Logging comes before the
      // reply, so a caller that has its answer also finds its call in the list.
      std::lock_guard lock(self->mutex_);
      self->methods_.push_back(method);
    }
    GVariant* value = g_variant_new_uint32(self->scheme_);
    if (std::string(method) == "ReadOne") {
      if (!self->has_read_one_) {
        g_dbus_method_invocation_return_dbus_error(
            invocation, "org.freedesktop.DBus.Error.UnknownMethod", "no ReadOne here");
        return;
      }
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
    } else {
      // Read wraps the number once more than ReadOne does: for 1, ReadOne answers a tuple with a
      // variant holding 1, and Read a tuple with a variant holding a variant holding 1.
      g_dbus_method_invocation_return_value(invocation,
                                            g_variant_new("(v)", g_variant_new_variant(value)));
    }
  }

  void serve(const std::string& address) {
    GMainContext* context = g_main_context_new();
    // GDBus dispatches calls to a registered object in the context that is the thread's default at
    // registration, so this push has to precede it for on_call to run on this thread.
    g_main_context_push_thread_default(context);
    loop_ = g_main_loop_new(context, FALSE);
    connection_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(portal_xml, nullptr);
    static const GDBusInterfaceVTable vtable = {&FakePortal::on_call, nullptr, nullptr, {}};
    g_dbus_connection_register_object(connection_, "/org/freedesktop/portal/desktop",
                                      node->interfaces[0], &vtable, this, nullptr, nullptr);
    // The name is requested after the object is registered, so whoever finds the name can already
    // call the object. The synchronous call needs no running loop, since GDBus receives replies on
    // a worker thread of its own.
    GVariant* owned = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u), nullptr,
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (owned != nullptr) g_variant_unref(owned);
    // Publishes loop_ and connection_, which are plain pointers, to the waiting constructor. A
    // call that arrives before the loop runs waits in the context.
    ready_ = true;
    g_main_loop_run(loop_);
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
    g_dbus_node_info_unref(node);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  std::uint32_t scheme_;
  bool has_read_one_;
  std::thread thread_;
  std::atomic<bool> ready_{false};
  GMainLoop* loop_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  std::mutex mutex_;
  std::vector<std::string> methods_;
};

// A private bus and the program's connection to it; signals reach the test's own main context.
class DesktopColorSchemeBus : public testing::Test {
 protected:
  void SetUp() override {
    context_ = g_main_context_new();
    // Pushed before any test body runs, so signal subscriptions made on this thread deliver to
    // context_, which await iterates.
    g_main_context_push_thread_default(context_);
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus_);
    client_ = g_dbus_connection_new_for_address_sync(
        g_test_dbus_get_bus_address(bus_),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    ASSERT_NE(client_, nullptr);
  }
  void TearDown() override {
    g_dbus_connection_close_sync(client_, nullptr, nullptr);
    g_object_unref(client_);
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  // Runs the test's main context until `seen` holds `count` answers (or 10 s pass).
  void await(const std::vector<bool>& seen, std::size_t count) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (seen.size() < count && std::chrono::steady_clock::now() < deadline) {
      // The iteration doesn't block, so the deadline is checked even when no signal comes. On a
      // timeout the method just returns, and the caller's comparison of seen reports the
      // shortfall.
      g_main_context_iteration(context_, FALSE);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  const char* address() { return g_test_dbus_get_bus_address(bus_); }

  GMainContext* context_ = nullptr;
  GTestDBus* bus_ = nullptr;
  GDBusConnection* client_ = nullptr;
};

TEST_F(DesktopColorSchemeBus, TakesThePortalsAnswerAtStartAndFollowsItsChanges) {
  FakePortal portal(address(), 1, true);
  std::vector<bool> seen;
  DesktopColorScheme scheme(client_, [&](bool dark) { seen.push_back(dark); });
  // Nothing has iterated the context yet, so this answer must have come from the constructor
  // itself.
  EXPECT_EQ(seen, std::vector<bool>{true});
  // Another setting of the same namespace, and the colour scheme itself.
  portal.change("org.freedesktop.appearance", "accent-color", 2);
  portal.change("org.freedesktop.appearance", "color-scheme", 2);
  await(seen, 2);
  portal.change("org.freedesktop.appearance", "color-scheme", 1);
  await(seen, 3);
  EXPECT_EQ(seen, (std::vector<bool>{true, false, true}));
  // A single ReadOne shows that the later answers came from the signals' own values, not from
  // asking again.
  EXPECT_EQ(portal.methods(), std::vector<std::string>{"ReadOne"});
}

TEST_F(DesktopColorSchemeBus, AsksAnOlderPortalWithRead) {
  FakePortal portal(address(), 1, false);
  std::vector<bool> seen;
  DesktopColorScheme scheme(client_, [&](bool dark) { seen.push_back(dark); });
  EXPECT_EQ(seen, std::vector<bool>{true});
  EXPECT_EQ(portal.methods(), (std::vector<std::string>{"ReadOne", "Read"}));
}

TEST_F(DesktopColorSchemeBus, WithoutAPortalChangesNothing) {
  std::vector<bool> seen;
  DesktopColorScheme scheme(client_, [&](bool dark) { seen.push_back(dark); });
  // Gives anything already queued one chance to reach the callback before the check that it was
  // never called.
  g_main_context_iteration(context_, FALSE);
  EXPECT_TRUE(seen.empty());
}

}  // namespace
}  // namespace pel
