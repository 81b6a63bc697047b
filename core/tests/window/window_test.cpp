// The real program on a virtual display (scripts/window-test-env provides DISPLAY and a session
// bus), serving the placeholder page of ui/placeholder in place of the embedded front end: the
// page is served, painted and talks to the core through the bridge; the key check, host
// operation refusals, channel delivery and closing behave as the page sees them.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"
#include "window/window_support.h"

namespace pel {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using test::Child;
using test::Rgb;
using test::Screen;
using test::screenshot;

// Tells the page's pixels from the bare screen; in a failure message it reads rgb(43,122,120).
constexpr Rgb placeholder_colour{0x2b, 0x7a, 0x78};

const std::string placeholder_folder = std::string(PELLMORA_SOURCE_DIR) + "/ui/placeholder";

// GoogleTest builds a new fixture for each test, so every test starts its program with folders of
// its own and finds nothing left by the one before.
class WindowTest : public ::testing::Test {
 protected:
  // Child lays these over the inherited environment, so DISPLAY and the session bus still come
  // through from the test's own.
  std::map<std::string, std::string> env() const {
    return {{"HOME", (dir_.path() / "home").string()},
            {"XDG_DATA_HOME", (dir_.path() / "data").string()},
            {"XDG_CACHE_HOME", (dir_.path() / "cache").string()},
            {"XDG_CONFIG_HOME", (dir_.path() / "config").string()}};
  }

  // Outlives the Child, which is a local of the test body, so the folder object is still there
  // when the program is ended.
  test::TempDir dir_;
};

TEST_F(WindowTest, ThePlaceholderIsPaintedInItsColourInTheCentredWindow) {
  Child program({PELLMORA_HARNESS_PATH, "--assets", placeholder_folder}, env());
  // The window is 1280 × 800 and centred on the 1600 × 1000 screen: 160 px of bare screen on
  // each side, 100 px above and below.
  const std::vector<std::pair<int, int>> inside{{800, 850}, {200, 880}, {1400, 880}};
  std::optional<Screen> screen;
  // Painting takes an unknown time, so the screen is captured every 200 ms until one pixel near
  // the window's foot has the page's colour. A failed ASSERT leaves the test at once, and Child's
  // destructor then kills the program.
  auto deadline = std::chrono::steady_clock::now() + 60s;
  for (;;) {
    screen = screenshot();
    ASSERT_TRUE(screen) << "import could not capture the screen";
    if (screen->at(800, 850) == placeholder_colour) break;
    ASSERT_LT(std::chrono::steady_clock::now(), deadline)
        << "the page never painted; centre pixel is " << screen->at(800, 850) << "\n"
        << program.error_output();
    std::this_thread::sleep_for(200ms);
  }
  // All the sample points are worked out for a screen of this width.
  ASSERT_EQ(screen->width, 1600);
  for (auto [x, y] : inside) EXPECT_EQ(screen->at(x, y), placeholder_colour) << x << "," << y;
  // The window spans x 160 to 1440 and y 100 to 900, so these points miss it on the left, right,
  // top and bottom in turn.
  for (auto [x, y] :
       std::vector<std::pair<int, int>>{{100, 500}, {1500, 500}, {800, 50}, {800, 950}}) {
    EXPECT_NE(screen->at(x, y), placeholder_colour) << "outside the window at " << x << "," << y;
  }

  // The program has to catch the signal and end in order: dying of SIGTERM (15) would show here as
  // 143, not 0.
  program.signal(SIGTERM);
  EXPECT_EQ(program.wait(20s), 0);
}

TEST_F(WindowTest, ThePageTalksToTheCoreOnlyThroughTheKeyedBridge) {
  Child program({PELLMORA_HARNESS_PATH, "--assets", placeholder_folder, "--page-script",
                 std::string(PELLMORA_SOURCE_DIR) + "/core/tests/window/page_checks.js"},
                env());
  bool reached = false;
  auto reports = test::read_reports(program, 120s, [&](const json& report) {
    if (report["step"] == "REACHED") reached = true;
  });
  ASSERT_FALSE(reached) << "a call without the right key reached a command";
  // The streamed text is evaluated only when the check fails; otherwise reports["failure"] would
  // add an empty entry to the map.
  ASSERT_FALSE(reports.contains("failure")) << reports["failure"].dump();
  ASSERT_TRUE(reports.contains("done"));

  const json& placeholder = reports["placeholder"];
  EXPECT_EQ(placeholder["state"], "ready") << placeholder.dump();
  EXPECT_EQ(placeholder["fields"]["name"], "Pellmora");
  EXPECT_EQ(placeholder["fields"]["version"], "0.2.0");
  EXPECT_EQ(placeholder["fields"]["os"], "linux");
  EXPECT_EQ(placeholder["prepaint"], "done") << "the hashed inline script did not run";
  EXPECT_EQ(placeholder["marker"], true);

  // The value of "ok" is a string that itself holds JSON, so the refusal is compared character by
  // character, spacing included.
  const json refused = {{"ok", R"({"rejected":"IPC call refused: missing or wrong IPC key"})"}};
  const json& keys = reports["keys"];
  EXPECT_EQ(keys["wrongKey"], refused);
  EXPECT_EQ(keys["missingKey"], refused);
  EXPECT_EQ(keys["notText"], refused);
  EXPECT_EQ(keys["surrogateKey"], refused);
  // Without the right key, these messages get the same refusal as the plain ones above; only the
  // right key brings an answer that speaks of the nesting limit.
  const json& deep = reports["deep"];
  for (const char* row :
       {"wrongKey100000", "missingKey100000", "wrongKey1000000", "missingKey1000000"}) {
    EXPECT_EQ(deep[row], refused) << row;
  }
  EXPECT_EQ(deep["rightKey"],
            json({{"rejected",
                   "invalid IPC message: recursion limit exceeded: arrays and objects nest deeper "
                   "than 64 levels"}}));
  // A lone surrogate arrives as U+FFFD, while a proper pair arrives as the one character it
  // encodes.
  EXPECT_EQ(reports["surrogates"],
            json({{"step", "surrogates"}, {"lone", "a\uFFFDb"}, {"pair", "\U0001F600"}}));

  // The page may ask about the window's state but not change its size or zoom: the question is
  // answered, the three changes are refused by name.
  const json& operations = reports["operations"]["operations"];
  EXPECT_EQ(operations["host:window.is_maximized"], json({{"ok", false}}));
  for (const char* name :
       {"host:window.set_size", "host:window.maximize", "host:webview.set_zoom"}) {
    EXPECT_EQ(operations[name], json({{"rejected", std::string(name) + " not allowed"}})) << name;
  }
  EXPECT_EQ(operations["no_such_command"],
            json({{"rejected", "Command no_such_command not found"}}));
  // Long names are cut after 80 characters of quoted text and end in an ellipsis. The command
  // shows 5 + 75 x's; the operation shows "host:" (5) and 75; the event shows its opening quote
  // (1) and 79, its closing quote being cut off.
  const std::string quoted = std::string(75, 'x') + "\u2026";
  const json& long_names = reports["operations"]["longNames"];
  EXPECT_EQ(long_names["command"],
            json({{"rejected", "Command " + std::string(5, 'x') + quoted + " not found"}}));
  EXPECT_EQ(long_names["operation"], json({{"rejected", "host:" + quoted + " not allowed"}}));
  EXPECT_EQ(long_names["event"], json({{"rejected", "host:event.listen: unknown event \"" +
                                                        std::string(79, 'x') + "\u2026"}}));
  EXPECT_EQ(reports["operations"]["listen"], json({{"ok", nullptr}}));
  EXPECT_EQ(reports["operations"]["badListen"],
            json({{"rejected", R"(host:event.listen: unknown event "window.teleported")"}}));
  EXPECT_EQ(reports["operations"]["evalBlocked"], true) << "the content policy did not apply";

  // While a message is missing, only what came before the gap is delivered; afterwards the page
  // has all three in order.
  const json& reordering = reports["reordering"];
  EXPECT_EQ(reordering["beforeMissing"], json({"a"}));
  EXPECT_EQ(reordering["after"], json({"a", "b", "c"}));

  // The answer and the page's own count must both be 10000, so a lost or doubled message shows,
  // and the order is checked separately.
  const json& flood = reports["flood"];
  EXPECT_EQ(flood["answer"], json({{"ok", 10000}}));
  EXPECT_EQ(flood["received"], 10000);
  EXPECT_EQ(flood["inOrder"], true);
  EXPECT_EQ(flood["kindsAlternate"], true);
  EXPECT_EQ(flood["deliveredAfterEnd"], false) << "the end marker did not arrive";

  // The page closed the main window last: that ends the process.
  EXPECT_EQ(program.wait(20s), 0) << program.error_output();
}

// The answering thread is made to linger after handing its answer to the main thread, as a
// loaded machine makes it now and then: whatever it still holds of the reply is then let go of
// after the main thread has answered and taken the page's next message.
TEST_F(WindowTest, AnswersFromWorkerThreadsReachPagesThatStayAndSpareThoseThatGo) {
  Child program(
      {PELLMORA_HARNESS_PATH, "--linger-after-posting", "--assets", placeholder_folder,
       "--page-script", std::string(PELLMORA_SOURCE_DIR) + "/core/tests/window/reply_checks.js"},
      env());
  // No callback is needed: the page does its own comparing and reports only the totals.
  auto reports = test::read_reports(program, 180s);
  ASSERT_FALSE(reports.contains("failure")) << reports["failure"].dump();
  ASSERT_TRUE(reports.contains("done")) << program.error_output();
  EXPECT_EQ(reports["replies"], json({{"step", "replies"}, {"loads", 3}, {"mismatches", 0}}));
  // The test sends no signal here, so the program must end by itself after the last report.
  EXPECT_EQ(program.wait(20s), 0) << program.error_output();
}

TEST_F(WindowTest, AFaultLeavesEveryThreadsBacktraceBehind) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the sanitizer reports faults itself";
#endif
  // The test only names this folder and does not create it; if the program has not made it, the
  // directory_iterator below throws and the test fails.
  auto artifacts = dir_.path() / "artifacts";
  auto environment = env();
  environment["PELLMORA_TEST_ARTIFACTS"] = artifacts.string();
  Child program({PELLMORA_HARNESS_PATH, "--crash"}, environment);
  // The fault still ends the program as a fault.
  EXPECT_EQ(program.wait(60s), 128 + SIGSEGV);
  // error_output() takes what is there without waiting, so it is read after the program has ended,
  // when the whole backtrace has been written.
  const std::string errors = program.error_output();
  EXPECT_NE(errors.find("fatal signal Segmentation fault"), std::string::npos) << errors;
  // gdb's frames, down to the harness's own main.
  EXPECT_NE(errors.find(" in main"), std::string::npos) << errors;
  std::vector<std::filesystem::path> kept;
  for (const auto& entry : std::filesystem::directory_iterator(artifacts))
    kept.push_back(entry.path());
  // One fault leaves exactly one file.
  ASSERT_EQ(kept.size(), 1u);
  // rfind with position 0 matches only at the start of the name, so this checks the prefix and
  // leaves the rest of the name open.
  EXPECT_EQ(kept[0].filename().string().rfind("window-crash-", 0), 0u) << kept[0];
  EXPECT_NE(test::read_text(kept[0]).find(" in main"), std::string::npos);
}

// The option alone must end the program, as no page is given and no signal sent; the message on
// standard error tells this end from another with the same exit code.
TEST_F(WindowTest, AFailedContextBuildEndsWith101BeforeAnyWindow) {
  auto result = test::run_process({PELLMORA_HARNESS_PATH, "--fail-context"}, env(), "",
                                  std::chrono::seconds(20));
  EXPECT_EQ(result.exit_code, 101);
  EXPECT_NE(result.err.find("the generated application context failed during its creation"),
            std::string::npos);
}

}  // namespace
}  // namespace pel
