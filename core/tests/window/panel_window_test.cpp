// The service's panel in the real program on a virtual display (scripts/window-test-env): a
// signed-in session (account.json naming the fake service on 127.0.0.1, its refresh token in
// gnome-keyring on the run's own bus), the placeholder page as the main page and a page script
// that opens the panel through the program's commands and clicks in it as the user would.
// Links the panel may not load reach only the harness's recording opener.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/secret_store.h"
#include "support/fake_accounts.h"
#include "support/fake_service.h"
#include "support/fake_web_pages.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "window/window_support.h"

namespace pel {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using test::Child;
using test::FakeWebPages;
using test::Rgb;

constexpr Rgb placeholder_colour{0x2b, 0x7a, 0x78};
const std::string placeholder_folder = std::string(PELLMORA_SOURCE_DIR) + "/ui/placeholder";
const std::string checks_script =
    std::string(PELLMORA_SOURCE_DIR) + "/core/tests/window/panel_checks.js";
// Over the middle of the 1280 × 800 main page, clear of its edges.
const json bounds = {{"x", 320}, {"y", 200}, {"width", 640}, {"height", 360}};

// Whether a program holds `name` on the session bus (asked without starting one for it).
bool bus_name_owned(const char* name) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::string message = error->message;
    g_error_free(error);
    throw std::runtime_error("no session bus: " + message);
  }
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      &error);
  g_object_unref(bus);
  if (!reply) {
    std::string message = error->message;
    g_error_free(error);
    throw std::runtime_error("the bus did not answer: " + message);
  }
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

// gnome-keyring's Secret Service on this run's session bus, with an unlocked login keyring in
// a throw-away folder; it ends with the bus. The daemon answers before it holds its bus name, and
// a store asked before then would start (through D-Bus activation) a second one without that
// keyring, which then waits for a password prompt nobody answers.
void start_keyring(const std::filesystem::path& root) {
  std::filesystem::create_directories(root / "data");
  std::filesystem::create_directories(root / "run");
  chmod((root / "run").c_str(), 0700);
  auto result = test::run_process(
      {"/bin/sh", "-c", "gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1"},
      {{"HOME", root.string()},
       {"XDG_DATA_HOME", (root / "data").string()},
       {"XDG_RUNTIME_DIR", (root / "run").string()}},
      "pellmora-test-keyring", std::chrono::seconds(60));
  ASSERT_EQ(result.exit_code, 0) << result.err;
  ASSERT_TRUE(test::wait_until([] { return bus_name_owned("org.freedesktop.secrets"); }, 60s))
      << "the keyring never took its bus name";
}

class PanelWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    keyring_dir_ = new test::TempDir;
    start_keyring(keyring_dir_->path());
  }
  static void TearDownTestSuite() {
    delete keyring_dir_;
    keyring_dir_ = nullptr;
  }

  void SetUp() override {
    auto store = platform_secret_store();
    test::seed_signed_in_session(accounts_, service_,
                                 dir_.path() / "data" / "net.ternwick.pellmora" / "account.json",
                                 *store, "3f2504e0-4f89-41d3-9a0c-0305e82c3301");
  }

  // Runs the harness with the page checks in `mode` until they are done; `on_report` sees each
  // report as it comes (while the program still runs). Answers the reports by step.
  std::map<std::string, json> run_checks(const std::string& mode,
                                         const std::vector<std::string>& options,
                                         const std::function<void(const json&)>& on_report = {}) {
    json config = {{"mode", mode},
                   {"bounds", bounds},
                   {"actions", json::array()},
                   {"actionWidth", FakeWebPages::kActionWidth},
                   {"actionHeight", FakeWebPages::kActionHeight},
                   {"dashboardTitle", FakeWebPages::page("/dashboard").title}};
    for (const auto& action : FakeWebPages::actions()) {
      config["actions"].push_back({{"id", action.id}, {"top", action.top}});
    }
    const auto script = dir_.path() / "checks.js";
    {
      std::ifstream checks(checks_script);
      std::ofstream out(script);
      out << "window.__PANEL_CHECKS__ = " << config.dump() << ";\n" << checks.rdbuf();
    }
    std::vector<std::string> argv{PELLMORA_HARNESS_PATH, "--assets",      placeholder_folder,
                                  "--page-script",       script.string(), "--record-opens"};
    argv.insert(argv.end(), options.begin(), options.end());
    Child program(argv, {{"HOME", (dir_.path() / "home").string()},
                         {"XDG_DATA_HOME", (dir_.path() / "data").string()},
                         {"XDG_CACHE_HOME", (dir_.path() / "cache").string()},
                         {"XDG_CONFIG_HOME", (dir_.path() / "config").string()}});
    auto reports = test::read_reports(program, 150s, on_report);
    EXPECT_FALSE(reports.contains("failure")) << reports["failure"].dump() << "\n"
                                              << program.error_output();
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(20s), 0) << program.error_output();
    return reports;
  }

  std::string url(const std::string& path) const { return service_.base_url() + path; }

  static test::TempDir* keyring_dir_;
  test::TempDir dir_;
  test::FakeService service_;
  test::FakeAccounts accounts_{service_};
  FakeWebPages pages_{service_, accounts_};
};

test::TempDir* PanelWindowTest::keyring_dir_ = nullptr;

json window_titled(const json& windows, const std::string& title) {
  for (const auto& window : windows) {
    if (window["title"] == title) return window;
  }
  return nullptr;
}

// Every window carries the program's icon at each size the desktop may draw, as the window
// manager reads it: sizes smallest first, each one the logo's blue well inside its background.
void expect_program_icon(const json& window) {
  ASSERT_TRUE(window.is_object()) << window;
  std::vector<int> sizes;
  for (const auto& icon : window["icons"]) {
    EXPECT_EQ(icon["width"], icon["height"]) << icon;
    sizes.push_back(icon["width"].get<int>());
    const auto sample = Rgb::parse(icon["sample"].get<std::string>().substr(0, 7));
    const auto logo_blue = Rgb::parse("#2f6fed");
    EXPECT_NEAR(sample.r, logo_blue.r, 8) << icon;
    EXPECT_NEAR(sample.g, logo_blue.g, 8) << icon;
    EXPECT_NEAR(sample.b, logo_blue.b, 8) << icon;
    EXPECT_EQ(icon["sample"].get<std::string>().substr(7), "ff") << icon;
  }
  EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 64, 128, 256})) << window["title"];
}

TEST_F(PanelWindowTest, ThePanelLiesOverTheMainPageAndKeepsToTheService) {
  const Rgb dashboard_colour = Rgb::parse(FakeWebPages::page("/dashboard").colour);
  std::optional<Rgb> inside, outside;
  auto reports = run_checks("embedded", {}, [&](const json& report) {
    if (report["step"] != "shown") return;
    // Screen positions from the main page's place on the screen.
    json main = window_titled(report["windows"], "Pellmora");
    if (main.is_null()) return;
    const int left = main["x"].get<int>();
    const int top = main["y"].get<int>();
    const int in_x = left + bounds["x"].get<int>() + bounds["width"].get<int>() / 2;
    const int in_y = top + bounds["y"].get<int>() + bounds["height"].get<int>() / 2;
    const int out_x = left + 40;
    const int out_y = top + 780;
    auto end = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < end) {
      auto screen = test::screenshot();
      if (!screen) break;
      inside = screen->at(in_x, in_y);
      outside = screen->at(out_x, out_y);
      if (inside == dashboard_colour) break;
      std::this_thread::sleep_for(200ms);
    }
  });

  const json& shown = reports["shown"];
  EXPECT_EQ(shown["shown"], json({{"ok", {{"mode", "embedded"}}}}));
  EXPECT_EQ(shown["navigated"], json({{"type", "navigated"},
                                      {"url", url("/dashboard")},
                                      {"title", FakeWebPages::page("/dashboard").title}}));
  ASSERT_TRUE(inside) << "no screenshot";
  EXPECT_EQ(*inside, dashboard_colour) << "inside the bounds";
  EXPECT_EQ(outside, placeholder_colour) << "outside the bounds";

  // Every way out reached the browser and nothing else; the panel is still on the dashboard.
  const json& opened = reports["opened"];
  EXPECT_EQ(opened["opened"],
            json({"http://localhost:" + std::to_string(service_.port()) + "/", url("/admin/popup"),
                  url("/files/report.csv"), url("/dashboard")}));
  EXPECT_EQ(opened["current"], json({{"ok", nullptr}}));
  for (const auto& event : opened["events"]) {
    EXPECT_TRUE(event["type"] != "navigated" || event["url"] == url("/dashboard")) << event;
  }

  // The panel held the service's session; the main page keeps no cookie of it.
  EXPECT_EQ(pages_.sessions().size(), 1u);
  ASSERT_TRUE(reports["cookies"]["cookies"].is_array());
  for (const auto& cookie : reports["cookies"]["cookies"]) {
    EXPECT_NE(cookie["domain"], "127.0.0.1") << cookie;
    EXPECT_NE(cookie["name"], FakeWebPages::kSessionCookie) << cookie;
  }
  // The dashboard's own script found no way to the program.
  EXPECT_EQ(pages_.reports(), std::vector<std::string>{"bridge=undefined,undefined,undefined"});
}

TEST_F(PanelWindowTest, WithoutRoomInTheMainWindowThePanelGetsAWindowOfItsOwnEachTime) {
  auto reports = run_checks("window", {"--no-child-views"});
  const json& result = reports["window"];
  EXPECT_EQ(result["first"], json({{"ok", {{"mode", "window"}}}}));
  EXPECT_EQ(result["window"]["width"], 1200) << result["window"];
  EXPECT_EQ(result["window"]["height"], 800) << result["window"];
  // Closed by the user: loading ends, the sign-in stays, the window is gone.
  EXPECT_EQ(result["closeEvents"], json::array({{{"type", "loading"}, {"loading", false}}}));
  EXPECT_TRUE(window_titled(result["afterClose"], "Ternwick").is_null()) << result["afterClose"];
  expect_program_icon(window_titled(result["afterClose"], "Pellmora"));
  expect_program_icon(result["window"]);
  EXPECT_EQ(result["second"], json({{"ok", {{"mode", "window"}}}}));
  EXPECT_EQ(result["windowAgain"]["width"], 1200) << result["windowAgain"];
  EXPECT_EQ(pages_.sessions().size(), 2u) << "each window signs in with a hand-off of its own";
}

}  // namespace
}  // namespace pel
