// The panel commands over the in-memory host's recording panel views and the fake service on
// loopback, with a session seeded in the credential store and a clock the test steps by hand.
#include "panel/panel_commands.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "account/account_commands.h"
#include "api/tokens.h"
#include "app/app_core.h"
#include "panel/handoff.h"
#include "panel/view_open.h"
#include "support/fake_accounts.h"
#include "support/fake_service.h"
#include "support/memory_secret_store.h"
#include "support/recording_opener.h"
#include "support/temp_dir.h"
#include "support/test_app.h"
#include "support/wait.h"
#include "util/runtime.h"

namespace pel {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using test::FakeAccounts;
using test::HandoffScript;

const char* const kDeviceId = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
// The host's call log writes these bounds as 10,20,300x400, the form the expected calls use.
const nlohmann::json kBounds = {{"x", 10}, {"y", 20}, {"width", 300}, {"height", 400}};

// Time stands still until a test calls advance, so limits of 10 s and 30 s can be crossed without
// waiting. The offset is atomic because the panel's code may read the clock on another thread
// while the test moves it.
struct ManualClock {
  const PanelClock::time_point start = PanelClock::now();
  std::atomic<std::int64_t> elapsed_ms{0};
  PanelClock::time_point now() const { return start + milliseconds(elapsed_ms.load()); }
  void advance(milliseconds by) { elapsed_ms += by.count(); }
};

// A main window that is frameless and resizable, so adding the panel refreshes its border.
struct MainWindow : HostWindow {
  // The setters take this lock. The tests read the two fields directly, after the command or setup
  // call that fills them has returned.
  std::mutex lock;
  std::vector<bool> resizable_calls;
  std::optional<bool> is_decorated() override { return false; }
  std::optional<bool> is_resizable() override { return true; }
  bool set_resizable(bool value) override {
    std::lock_guard guard(lock);
    resizable_calls.push_back(value);
    return true;
  }
  void set_event_handler(std::function<void(WindowEvent)> handler) override {
    std::lock_guard guard(lock);
    events = std::move(handler);
  }
  std::function<void(WindowEvent)> events;
};

// Copies the events out in the order they arrived, so a later event cannot change a list that is
// being compared.
std::vector<ojson> events_of(const MemoryChannel& channel) {
  std::vector<ojson> out;
  for (const auto& message : channel.messages()) out.push_back(message.json);
  return out;
}

// One line per event: two lists compared as text give a readable difference, and one find()
// searches all the events for a leaked code.
std::string dump_all(const std::vector<ojson>& events) {
  std::string out;
  for (const auto& event : events) out += event.dump() + "\n";
  return out;
}

// Each start() replaces the app, the client and the panel state, while the service, the accounts,
// the secret store, the clock and the main window live for the whole test. Counts kept by the
// accounts therefore run on across a restart, but views and recorded calls begin anew with the new
// app's host.
class PanelCommands : public ::testing::Test {
 protected:
  void SetUp() override { start(); }
  void TearDown() override {
    // The panel's poll ends at its next pass once the panel is gone.
    if (state) {
      // The tests hold panel_lock whenever they touch state->panel directly, because the poll and
      // the commands may be using it at the same time.
      std::lock_guard lock(state->panel_lock);
      view_take(state->panel);
    }
  }

  // An app signed in to the fake, with `poll` as the URL poll's interval.
  void start(bool signed_in = true, milliseconds poll = std::chrono::hours(1),
             milliseconds handoff_limit = seconds(20)) {
    app_ = std::make_unique<test::TestApp>(false);
    // The folder must exist before account.json is written into it, in either branch below.
    std::filesystem::create_directories(app_->app_data());
    app().states().manage<SecretStore>(store);
    const auto path = app_->app_data() / "account.json";
    if (signed_in) {
      test::seed_signed_in_session(accounts, service, path, *store, kDeviceId);
    } else {
      // The signed-out account still has a server and a device id, so a refusal in this state
      // comes from the missing user and not from an incomplete file.
      AccountFile account;
      account.version = 1;
      account.server = service.base_url();
      account.device_id = kDeviceId;
      account_file_write(path, account);
    }
    // The client starts from the file just written, so this has to follow both branches.
    client = std::make_shared<ApiClient>(account_file_read(test::read_text(path)), path, store);
    app().states().manage(client);
    PanelTimings timings;
    timings.poll_interval = poll;
    timings.handoff_limit = handoff_limit;
    // The lambda holds its own shared pointer to the clock, so the clock lives as long as the
    // timings do, and advance() on the fixture's member moves the time the panel sees.
    timings.clock = [clock = clock] { return clock->now(); };
    state = app().states().manage(std::make_shared<PlatformState>(timings));
  }
  test::TestApp& app_handle() { return *app_; }
  App& app() { return app_->app(); }
  MemoryPanelHost& panels() { return app_->host().panels(); }
  // The window is set on the current app's host, so a test that calls start() again must call this
  // again too.
  void with_main_window() { app_->host().set_window("main", main_window); }
  std::string base() const { return service.base_url(); }

  // A subscription sends the current loading state at once, so a channel returned from here
  // already holds at least one event and the expected lists begin with it. The check is an EXPECT
  // because an ASSERT cannot be used in a function that returns a value.
  std::shared_ptr<MemoryChannel> subscribe() {
    auto [channel, argument] = app_->host().new_channel();
    auto answer = app_->call("platform_view_subscribe", {{"onEvent", argument}});
    EXPECT_TRUE(answer.ok()) << answer.error_message() << answer.text;
    return channel;
  }
  CallAnswer call(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    return app_->call(name, std::move(args));
  }
  CallAnswer show(nlohmann::json bounds = kBounds) {
    return call("platform_view_show", {{"bounds", std::move(bounds)}});
  }
  // The one panel view the host made.
  std::shared_ptr<MemoryPanelView> view() {
    // With several views the newest is returned. With none the test is marked as failed and the
    // result is null, which callers do not check.
    auto views = panels().views();
    EXPECT_FALSE(views.empty());
    return views.empty() ? nullptr : views.back();
  }
  // Waits for at least this many events and gives up with false after 20 seconds. More may have
  // arrived by then, so tests that care about the exact sequence compare the whole list
  // afterwards.
  bool wait_for_events(const MemoryChannel& channel, std::size_t count) {
    return channel.wait_until([&](const auto& messages, bool) { return messages.size() >= count; },
                              seconds(20));
  }

  std::unique_ptr<test::TestApp> app_;
  test::FakeService service;
  FakeAccounts accounts{service};
  std::shared_ptr<test::MemorySecretStore> store = std::make_shared<test::MemorySecretStore>();
  std::shared_ptr<ApiClient> client;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<PlatformState> state;
  std::shared_ptr<MainWindow> main_window = std::make_shared<MainWindow>();
};

TEST_F(PanelCommands, BoundsAreReadStrictlyAndCheckedInTheBody) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::string bounds_text =
      "invalid name: view bounds must be finite, non-negative logical pixels";
  // A malformed argument is refused with plain text that starts like this, while well-formed but
  // unusable numbers get an error record with a kind. The cases below tell the two apart with
  // `plain`.
  const std::string invalid_args = "invalid args `bounds` for command `platform_view_set_bounds`: ";
  struct Case {
    const char* label;
    nlohmann::json bounds;
    std::string error;  // empty: accepted; a record's message, or the start of a plain text
    bool plain = false;
  } cases[] = {
      {"the largest width", {{"x", 0}, {"y", 0}, {"width", 32768}, {"height", 0}}, ""},
      {"negative zero", {{"x", -0.0}, {"y", 0}, {"width", 1}, {"height", 1}}, ""},
      {"four numbers in order", nlohmann::json::array({1, 2.5, 3, 4}), ""},
      {"beyond the largest", {{"x", 0}, {"y", 0}, {"width", 32768.5}, {"height", 0}}, bounds_text},
      {"negative", {{"x", -1}, {"y", 0}, {"width", 1}, {"height", 1}}, bounds_text},
      {"NaN", {{"x", 0}, {"y", nan}, {"width", 1}, {"height", 1}}, bounds_text},
      {"infinity", {{"x", 0}, {"y", 0}, {"width", 1}, {"height", inf}}, bounds_text},
      {"a fifth key",
       {{"x", 0}, {"y", 0}, {"width", 1}, {"height", 1}, {"z", 1}},
       invalid_args + "unknown field `z`",
       true},
      {"no height",
       {{"x", 0}, {"y", 0}, {"width", 1}},
       invalid_args + "missing field `height`",
       true},
      {"three numbers", nlohmann::json::array({1, 2, 3}), invalid_args, true},
      {"a text", {{"x", "0"}, {"y", 0}, {"width", 1}, {"height", 1}}, invalid_args, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto answer = call("platform_view_set_bounds", {{"bounds", c.bounds}});
    if (c.error.empty()) {
      EXPECT_TRUE(answer.ok()) << answer.error_message() << answer.text;
      EXPECT_EQ(answer.value, nullptr);
    } else if (c.plain) {
      EXPECT_EQ(answer.kind, CallAnswer::Kind::rejectedText) << answer.error_message();
      EXPECT_TRUE(answer.text.starts_with(c.error)) << answer.text;
    } else {
      EXPECT_EQ(answer.error_kind(), "invalidName");
      EXPECT_EQ(answer.error_message(), c.error);
    }
  }
  // Refusals changed nothing: the last accepted bounds are the stored ones.
  std::lock_guard lock(state->panel_lock);
  // The last accepted case is the array 1, 2.5, 3, 4, read as x, y, width, height, so the width is
  // 3. Had a later refused case been stored, the width would be 32768.5 or 1.
  ASSERT_TRUE(state->panel.bounds);
  EXPECT_EQ(state->panel.bounds->width, 3);
}

TEST_F(PanelCommands, CommandsThatNeedAPanelFailWithoutOneAndTheOthersAnswerNull) {
  // Hide and set_bounds make sense before a panel exists, since they only change what the next one
  // starts from; back, reload and navigate need a page to act on.
  struct Case {
    const char* command;
    nlohmann::json args;
    bool needs_panel;
  } cases[] = {
      {"platform_view_hide", nlohmann::json::object(), false},
      {"platform_view_set_bounds", {{"bounds", kBounds}}, false},
      {"platform_view_back", nlohmann::json::object(), true},
      {"platform_view_reload", nlohmann::json::object(), true},
      {"platform_view_navigate", {{"path", "/dashboard"}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    auto answer = call(c.command, c.args);
    if (c.needs_panel) {
      EXPECT_EQ(answer.error_kind(), "other");
      EXPECT_EQ(answer.error_message(), "the Ternwick view is not open");
    } else {
      ASSERT_TRUE(answer.ok()) << answer.error_message();
      EXPECT_EQ(answer.value, nullptr);
    }
  }
  // Even the commands that succeeded left the host alone: without a view there is nothing to hide
  // or move.
  EXPECT_TRUE(panels().calls().empty());
}

TEST_F(PanelCommands, AShowEmbedsThePanelSignedInAndTracksItsPagesWithoutTheCode) {
  with_main_window();
  auto events = subscribe();
  auto answer = show();
  ASSERT_TRUE(answer.ok()) << answer.error_message();
  EXPECT_EQ(answer.value.dump(), R"({"mode":"embedded"})");
  ASSERT_EQ(accounts.handoff_codes().size(), 1u);
  const std::string code = accounts.handoff_codes()[0];
  // The page to show after sign-in travels percent-encoded in `next`, so /dashboard becomes
  // %2Fdashboard.
  const std::string handoff = base() + "/desktop/handoff?code=" + code + "&next=%2Fdashboard";
  auto calls = panels().calls();
  ASSERT_GE(calls.size(), 3u);
  // The view is opened directly on the hand-off URL, then placed, then shown, so it does not
  // become visible before its bounds are set. The size check above guards the three index reads.
  EXPECT_EQ(calls[0], "platform open_child main 10,20,300x400 " + handoff);
  EXPECT_EQ(calls[1], "platform set_bounds 10,20,300x400");
  EXPECT_EQ(calls[2], "platform show");
  // The main window's resize border is rebuilt above the new child view.
  EXPECT_EQ(main_window->resizable_calls, (std::vector<bool>{false, true}));

  view()->fire_page(handoff);
  // The title is cut before it is sent: 500 characters go in and the last expected event carries
  // 300.
  view()->fire_title(std::string(500, 'T'));
  ASSERT_TRUE(wait_for_events(*events, 5));
  // Tracked URLs of the hand-off page lose their whole query, which is where the code sits, so
  // events carry only the bare path.
  const std::string tracked = base() + "/desktop/handoff";
  const std::vector<ojson> expected = {
      loading_event(false),  // the subscription's first event
      loading_event(true),   // the show starts
      loading_event(true),   // the hand-off page loads
      loading_event(false),
      navigated_event(tracked, ""),
      navigated_event(tracked, std::string(300, 'T')),
  };
  ASSERT_TRUE(wait_for_events(*events, expected.size()));
  EXPECT_EQ(dump_all(events_of(*events)), dump_all(expected));
  EXPECT_EQ(dump_all(events_of(*events)).find(code), std::string::npos);

  // A late subscriber learns the state as it stands, without the code.
  auto late = subscribe();
  EXPECT_EQ(dump_all(events_of(*late)),
            dump_all({loading_event(false), navigated_event(tracked, std::string(300, 'T'))}));

  // A reload of the used hand-off page shows the page it led to.
  auto reload = call("platform_view_reload");
  ASSERT_TRUE(reload.ok()) << reload.error_message();
  // A plain reload would request the URL with the spent code again, so the command navigates to
  // the page named in `next` instead.
  EXPECT_EQ(panels().calls().back(), "platform navigate " + base() + "/dashboard");
}

TEST_F(PanelCommands, TheRememberedPageIsTheNextPanelsPageAndReloadOnTheHandoffPageShowsIt) {
  with_main_window();
  ASSERT_TRUE(show().ok());
  view()->fire_page(base() + "/admin/users?page=2");
  view()->fire_page(base() + "/settings");  // outside the remembered pages
  // Page tracking may finish after fire_page returns, so each step waits until the state shows the
  // new page. Without the wait, the next page or command could meet the old state.
  ASSERT_TRUE(test::wait_until([&] {
    std::lock_guard lock(state->panel_lock);
    return state->panel.current_url && state->panel.current_url->path == "/settings";
  }));
  view()->fire_page(base() + "/desktop/handoff?code=" + std::string(20, 'c'));
  ASSERT_TRUE(test::wait_until([&] {
    std::lock_guard lock(state->panel_lock);
    return state->panel.current_url && state->panel.current_url->path == "/desktop/handoff";
  }));
  auto reload = call("platform_view_reload");
  ASSERT_TRUE(reload.ok()) << reload.error_message();
  // The visit to /settings became the current page but did not replace the remembered one, so the
  // reload goes back to /admin/users with its query intact.
  EXPECT_EQ(panels().calls().back(), "platform navigate " + base() + "/admin/users?page=2");

  // Another page reloads as it is.
  view()->fire_page(base() + "/dashboard");
  ASSERT_TRUE(test::wait_until([&] {
    std::lock_guard lock(state->panel_lock);
    return state->panel.current_url && state->panel.current_url->path == "/dashboard";
  }));
  ASSERT_TRUE(call("platform_view_reload").ok());
  EXPECT_EQ(panels().calls().back(), "platform reload");

  // The next panel of the same sign-in starts at the remembered page.
  view()->fire_page(base() + "/admin/keys?a=b");
  // This waits on pending_next and not on current_url, because the remembered page is what the
  // next show builds its hand-off from.
  ASSERT_TRUE(test::wait_until([&] {
    std::lock_guard lock(state->panel_lock);
    return state->panel.pending_next && state->panel.pending_next->path == "/admin/keys?a=b";
  }));
  panel_destroyed(*state, false, 0);
  ASSERT_TRUE(show().ok());
  ASSERT_EQ(accounts.handoff_codes().size(), 2u);
  // The remembered page has a query of its own. Encoding turns /admin/keys?a=b into
  // %2Fadmin%2Fkeys%3Fa%3Db, which keeps its ? and = from being read as part of the hand-off URL's
  // query.
  EXPECT_EQ(panels().views().back()->current_url(),
            base() + "/desktop/handoff?code=" + accounts.handoff_codes()[1] +
                "&next=%2Fadmin%2Fkeys%3Fa%3Db");
}

TEST_F(PanelCommands, NavigationTakesOnlyPathsOnTheServiceAndReportsHostFailures) {
  with_main_window();
  ASSERT_TRUE(show().ok());
  // "/dashboard?q=" is 13 characters, so the padding brings the path to exactly 2048, the longest
  // accepted. The next case adds one character and is refused, which shows that the query counts
  // towards the limit.
  const std::string query_2048 = "/dashboard?q=" + std::string(2048 - 13, 'a');
  // The refused shapes could lead a URL away from a plain path on the service: a path that starts
  // with two slashes, for example, is read as a host name when it is resolved against a base.
  struct Case {
    const char* label;
    std::string path;
    bool accepted;
  } cases[] = {
      {"a page", "/admin", true},
      {"2048 characters with a query", query_2048, true},
      {"2049 characters", query_2048 + "a", false},
      {"no leading slash", "admin", false},
      {"two slashes", "//evil.test/", false},
      {"a space", "/a b", false},
      {"a tab", "/a\tb", false},
      {"a backslash", "/a\\b", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto answer = call("platform_view_navigate", {{"path", c.path}});
    if (c.accepted) {
      ASSERT_TRUE(answer.ok()) << answer.error_message();
      // The accepted path is appended to the service's base URL unchanged, query included.
      EXPECT_EQ(panels().calls().back(), "platform navigate " + base() + c.path);
    } else {
      EXPECT_EQ(answer.error_message(),
                "invalid name: the page must be an absolute path on Ternwick");
    }
  }
  ASSERT_TRUE(call("platform_view_back").ok());
  EXPECT_EQ(panels().calls().back(), "platform run_script history.back()");

  // From here the host refuses all three operations, so each command has to turn a host failure
  // into an error of its own with the view's prefix.
  for (const char* operation : {"navigate", "run_script", "reload"}) panels().fail(operation);
  for (const char* command :
       {"platform_view_navigate", "platform_view_back", "platform_view_reload"}) {
    // One argument object serves all three commands; back and reload do not need the path.
    auto answer = call(command, {{"path", "/admin"}});
    EXPECT_EQ(answer.error_kind(), "other") << command;
    EXPECT_TRUE(answer.error_message().starts_with("Ternwick view: fake "))
        << answer.error_message();
  }
}

TEST_F(PanelCommands, HideAndBoundsApplyToAnEmbeddedPanelAndSurviveIt) {
  with_main_window();
  ASSERT_TRUE(show().ok());
  ASSERT_TRUE(call("platform_view_hide").ok());
  EXPECT_EQ(panels().calls().back(), "platform hide");
  const nlohmann::json moved = {{"x", 1}, {"y", 2}, {"width", 3}, {"height", 4}};
  ASSERT_TRUE(call("platform_view_set_bounds", {{"bounds", moved}}).ok());
  // New bounds for a hidden panel are kept without a host call, so the last recorded call is still
  // the hide.
  EXPECT_EQ(panels().calls().back(), "platform hide");  // still hidden
  // A show of the open panel shows it where the page now wants it, without a new hand-off.
  auto again = show(moved);
  EXPECT_EQ(again.value.dump(), R"({"mode":"embedded"})");
  auto calls = panels().calls();
  // The bounds are applied before the show, so the panel does not appear for a moment at its old
  // place.
  EXPECT_EQ(std::vector<std::string>(calls.end() - 2, calls.end()),
            (std::vector<std::string>{"platform set_bounds 1,2,3x4", "platform show"}));
  // Still the one request from the first show: reopening a hidden panel reuses the view and its
  // sign-in.
  EXPECT_EQ(accounts.handoff_calls(), 1u);

  // Closed with the main window; the visible flag and bounds stay for the next one.
  panel_destroyed(*state, false, 0);
  calls = panels().calls();
  // The browsing data is cleared while the view still exists, and only then is the view closed.
  EXPECT_EQ(std::vector<std::string>(calls.end() - 2, calls.end()),
            (std::vector<std::string>{"platform clear_browsing_data", "platform close"}));
  std::lock_guard lock(state->panel_lock);
  // The second show had set the flag again after the hide, and the width of 3 comes from `moved`.
  // Only the view itself is gone.
  EXPECT_TRUE(state->panel.visible);
  EXPECT_EQ(state->panel.bounds->width, 3);
  EXPECT_FALSE(state->panel.view);
}

TEST_F(PanelCommands, TheMainWindowsEndClosesTheEmbeddedPanel) {
  with_main_window();
  setup(app());  // keeps the test's states and installs the main window's handler
  // The window had to be set before setup ran, because setup installs its handler on the window it
  // finds in the host.
  ASSERT_TRUE(main_window->events);
  auto events = subscribe();
  ASSERT_TRUE(show().ok());
  // A resize comes first to show that it neither closes the panel nor sends an event: the list
  // below has one closing loading event and nothing more.
  main_window->events(WindowEvent::resized);
  main_window->events(WindowEvent::destroyed);
  auto calls = panels().calls();
  EXPECT_EQ(std::vector<std::string>(calls.end() - 2, calls.end()),
            (std::vector<std::string>{"platform clear_browsing_data", "platform close"}));
  EXPECT_EQ(dump_all(events_of(*events)),
            dump_all({loading_event(false), loading_event(true), loading_event(false)}));
}

TEST_F(PanelCommands, TwoConcurrentShowsMakeOneHandoffAndOnePanel) {
  with_main_window();
  // The hand-off waits until both shows are under way.
  service.on_request([](const test::FakeRequest& request, std::size_t) {
    if (request.path == "/api/auth/desktop/web-handoff")
      std::this_thread::sleep_for(milliseconds(200));
  });
  CallAnswer first, second;
  // `first` is written on the other thread and read only after the join, so it needs no lock.
  std::thread other([&] { first = show(); });
  second = show();
  other.join();
  ASSERT_TRUE(first.ok()) << first.error_message();
  ASSERT_TRUE(second.ok()) << second.error_message();
  // Both callers get the same mode, although only one hand-off was made and only one view opened:
  // the show that came later shares the result of the earlier one.
  EXPECT_EQ(first.value, second.value);
  EXPECT_EQ(accounts.handoff_calls(), 1u);
  EXPECT_EQ(panels().views().size(), 1u);
}

TEST_F(PanelCommands, AShowOpensAtTheLastBoundsThePageGave) {
  // Without a user the bounds and the visible flag are kept before the refusal.
  start(false);
  with_main_window();
  auto events = subscribe();
  auto refused = show({{"x", 7}, {"y", 8}, {"width", 9}, {"height", 10}});
  EXPECT_EQ(refused.error_kind(), "notSignedIn");
  EXPECT_TRUE(panels().calls().empty());
  EXPECT_EQ(events->messages().size(), 1u);  // only the subscription's loading state
  {
    std::lock_guard lock(state->panel_lock);
    ASSERT_TRUE(state->panel.bounds);
    EXPECT_EQ(state->panel.bounds->x, 7);
    EXPECT_TRUE(state->panel.visible);
  }

  // Signed in: bounds the page moves to during the hand-off are where the panel opens.
  start(true);
  with_main_window();
  // The hook runs for every request, hence the path check. It issues a command while the show is
  // waiting for this very answer, so the show must not hold a lock that set_bounds needs, or both
  // would wait for each other.
  service.on_request([&](const test::FakeRequest& request, std::size_t) {
    if (request.path != "/api/auth/desktop/web-handoff") return;
    auto moved = call("platform_view_set_bounds",
                      {{"bounds", {{"x", 5}, {"y", 6}, {"width", 7}, {"height", 8}}}});
    EXPECT_TRUE(moved.ok()) << moved.error_message();
  });
  ASSERT_TRUE(show().ok());
  // The show itself was given 10,20,300x400, but the bounds are read again when the view is
  // opened, so the newer 5,6,7x8 win.
  EXPECT_TRUE(panels().calls().at(0).starts_with("platform open_child main 5,6,7x8 "))
      << panels().calls().at(0);
}

TEST_F(PanelCommands, RefusedEmbeddingOpensWindowsFromThenOnAndALabelClashFailsTheShow) {
  with_main_window();
  // The host now turns down child views, so the first show tries one, fails, and falls back to a
  // window of its own within the same command.
  panels().refuse_children();
  auto events = subscribe();
  auto answer = show();
  ASSERT_TRUE(answer.ok()) << answer.error_message();
  EXPECT_EQ(answer.value.dump(), R"({"mode":"window"})");
  auto calls = panels().calls();
  EXPECT_TRUE(calls.at(0).starts_with("platform open_child ")) << calls.at(0);
  EXPECT_TRUE(calls.at(1).starts_with("platform-window-1 open_window Ternwick 0,0,1200x800 "))
      << calls.at(1);
  // The user closes the panel window: loading false only, and the next show asks for a window
  // at once (its id comes after the one the closing used up).
  panels().window_events("platform-window-1")(WindowEvent::destroyed);
  ASSERT_TRUE(show().ok());
  calls = panels().calls();
  EXPECT_TRUE(calls.back().starts_with("platform-window-3 open_window ")) << calls.back();
  // One open_child over two shows: the refusal is remembered, and the second show goes straight to
  // a window.
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                          [](const auto& c) { return c.find("open_child") != std::string::npos; }),
            1);
  EXPECT_EQ(dump_all(events_of(*events)), dump_all({loading_event(false), loading_event(true),
                                                    loading_event(false), loading_event(true)}));
}

TEST_F(PanelCommands, ALabelClashFailsTheShowWithLoadingFalse) {
  with_main_window();
  // The label is taken before the show, so opening the view fails for a reason that has nothing to
  // do with embedding being refused.
  panels().take_label("platform");
  auto events = subscribe();
  auto answer = show();
  EXPECT_EQ(answer.error_kind(), "other");
  EXPECT_EQ(answer.error_message(),
            "Ternwick view: a webview with label `platform` already exists");
  EXPECT_EQ(dump_all(events_of(*events)),
            dump_all({loading_event(false), loading_event(true), loading_event(false)}));
  std::lock_guard lock(state->panel_lock);
  // A label clash is not remembered as a refusal to embed, and no half-opened view stays behind.
  EXPECT_FALSE(state->panel.embed_failed);
  EXPECT_FALSE(state->panel.view);
}

TEST_F(PanelCommands, TheInterfacesDevServerIsNeverShown) {
  // Both spellings of the address have to be caught, with and without the trailing slash.
  for (const char* server : {"http://localhost:1420", "http://localhost:1420/"}) {
    SCOPED_TRACE(server);
    client->with_account([&](AccountFile& account, const auto&) { account.server = server; });
    auto answer = show();
    EXPECT_EQ(answer.error_kind(), "invalidName");
    EXPECT_EQ(answer.error_message(),
              "invalid name: the platform server cannot be the app's own dev server");
  }
  // The refusal comes before any hand-off request or host call, so no code is issued for that
  // address.
  EXPECT_EQ(accounts.handoff_calls(), 0u);
  EXPECT_TRUE(panels().calls().empty());
}

// A failed hand-off is not a failed show: the panel still opens, at the plain page, where the
// service can ask for a sign-in itself.
TEST_F(PanelCommands, AFailedHandoffOpensTheNextPageWithoutACode) {
  struct Case {
    const char* label;
    HandoffScript script;
  } cases[] = {
      {"the service stalls past the limit", HandoffScript::of(HandoffScript::Kind::stall)},
      {"an unusable code", HandoffScript::code_value("a+b=c")},
      {"the session is refused", HandoffScript::of(HandoffScript::Kind::unauthorized)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case gets a new app and a newly seeded session, so the outcome of one cannot affect the
    // next. The 300 ms limit keeps the stalled case short.
    start(true, std::chrono::hours(1), milliseconds(300));
    with_main_window();
    accounts.script_handoff(c.script);
    const auto before = panels().views().size();
    auto answer = show();
    ASSERT_TRUE(answer.ok()) << answer.error_message();
    ASSERT_EQ(panels().views().size(), before + 1);
    // The view starts at /dashboard itself and not at the hand-off path, so the unusable code from
    // the second case is not sent anywhere.
    EXPECT_EQ(view()->current_url(), base() + "/dashboard");
    std::lock_guard lock(state->panel_lock);
    // TearDown reaches only the last state, so each case takes its view out here before start()
    // replaces the state.
    view_take(state->panel);
  }
}

TEST_F(PanelCommands, SignOutClosesThePanelAtOnceOrAtTheNextPoll) {
  // Through the account commands: closed at once.
  with_main_window();
  auto events = subscribe();
  ASSERT_TRUE(show().ok());
  ASSERT_TRUE(call("account_logout").ok());
  EXPECT_EQ(dump_all(events_of(*events)), dump_all({loading_event(false), loading_event(true),
                                                    loading_event(false), signed_out_event()}));
  auto calls = panels().calls();
  EXPECT_EQ(std::vector<std::string>(calls.end() - 2, calls.end()),
            (std::vector<std::string>{"platform clear_browsing_data", "platform close"}));

  // A session that ends without telling the panel is noticed by the poll.
  start(true, milliseconds(20));
  with_main_window();
  // The earlier channel was registered with the replaced app and hears nothing from this one.
  events = subscribe();
  ASSERT_TRUE(show().ok());
  // The poll reports the page it finds, without the code.
  ASSERT_TRUE(wait_for_events(*events, 3));
  // Clears the session directly in the client instead of through account_logout, so nothing tells
  // the panel. The wait above makes sure the poll has already reported the page, which fixes the
  // order of the events compared below.
  block_on(auth_clear(*client));
  ASSERT_TRUE(wait_for_events(*events, 5));
  EXPECT_EQ(dump_all(events_of(*events)),
            dump_all({loading_event(false), loading_event(true),
                      navigated_event(base() + "/desktop/handoff", ""), loading_event(false),
                      signed_out_event()}));
}

TEST_F(PanelCommands, ASignOutDuringTheHandoffEndsTheShow) {
  // The stall lasts up to 1.5 s, which leaves time to clear the session while the show is still
  // waiting.
  start(true, std::chrono::hours(1), milliseconds(1500));
  with_main_window();
  accounts.script_handoff(HandoffScript::of(HandoffScript::Kind::stall));
  auto events = subscribe();
  CallAnswer answer;
  std::thread showing([&] { answer = show(); });
  // The session may be cleared only once the request has reached the service; earlier, the show
  // would be refused before its hand-off began.
  ASSERT_TRUE(test::wait_until([&] { return accounts.handoff_calls() == 1; }));
  block_on(auth_clear(*client));
  showing.join();
  // A stall alone would open the plain page. Here the session is gone when the wait ends, so the
  // show fails with notSignedIn and no view is made.
  EXPECT_EQ(answer.error_kind(), "notSignedIn");
  EXPECT_EQ(dump_all(events_of(*events)),
            dump_all({loading_event(false), loading_event(true), loading_event(false)}));
  EXPECT_TRUE(panels().views().empty());
}

TEST_F(PanelCommands, SubscribersAreCappedAtEightAndDroppedWhenTheirPageGoes) {
  std::vector<std::shared_ptr<MemoryChannel>> channels;
  // Nine subscriptions against a cap of eight: the ninth pushes out channel 0.
  for (int i = 0; i < 9; ++i) channels.push_back(subscribe());
  channels[4]->close();
  view_emit(*state, loading_event(true));
  EXPECT_EQ(channels[0]->messages().size(), 1u);  // the oldest was dropped
  // Each channel got one event on subscribing. The emitted one reaches all but channel 0, already
  // dropped, and channel 4, closed just before.
  for (int i = 1; i < 9; ++i) EXPECT_EQ(channels[i]->messages().size(), i == 4 ? 1u : 2u) << i;
  auto registered = [&] {
    std::lock_guard lock(state->subscribers_lock);
    return state->subscribers.size();
  };
  // Nine subscribed, one fell to the cap, and one was removed when sending to it failed, which
  // leaves seven.
  EXPECT_EQ(registered(), 7u);

  // A channel that fails its first events is not registered.
  auto [gone, argument] = app_handle().host().new_channel();
  gone->close();
  auto answer = call("platform_view_subscribe", {{"onEvent", argument}});
  EXPECT_EQ(answer.error_kind(), "other");
  EXPECT_EQ(registered(), 7u);
}

TEST_F(PanelCommands, TheSignInPageStartsAThrottledHandoffOrSignsThePanelOut) {
  with_main_window();
  auto events = subscribe();
  ASSERT_TRUE(show().ok());
  auto panel = view();
  auto signed_out_count = [&] {
    auto all = events_of(*events);
    return std::count(all.begin(), all.end(), signed_out_event());
  };
  auto settle_events = [&](std::size_t count) { return wait_for_events(*events, count); };
  const std::string login = base() + "/ru/login";
  // A running total of the events expected so far; login_again adds to it before it waits, so each
  // call must state exactly how many new events it causes.
  std::size_t seen = 2;  // loading false, loading true
  // The sign-in page loads again; `more` events follow.
  auto login_again = [&](std::size_t more) {
    panel->fire_load(PanelLoadEvent::started, login);
    panel->fire_load(PanelLoadEvent::finished, login);
    seen += more;
    return settle_events(seen);
  };

  // Within 30 s of the show's own hand-off: signed out, no request.
  panel->fire_page(login);
  seen += 4;  // loading true, loading false, navigated, signedOut
  ASSERT_TRUE(settle_events(seen)) << dump_all(events_of(*events));
  EXPECT_EQ(signed_out_count(), 1);
  EXPECT_EQ(accounts.handoff_calls(), 1u);

  // 30 s on: an automatic hand-off navigates the panel with a fresh code.
  clock->advance(seconds(30));
  ASSERT_TRUE(login_again(2));
  // The automatic hand-off runs on after the loading events have been sent, so the navigation has
  // to be waited for. The expected code is "handoff-2" padded with 23 characters to 32.
  ASSERT_TRUE(panels().wait_for_call("platform navigate " + base() + "/desktop/handoff?code=" +
                                         "handoff-2" + std::string(23, 'x') + "&next=%2Fdashboard",
                                     seconds(20)))
      << ::testing::PrintToString(panels().calls());
  // While it is under way (10 s) sign-in pages change nothing.
  clock->advance(seconds(9));
  ASSERT_TRUE(login_again(2));
  EXPECT_EQ(signed_out_count(), 1);
  EXPECT_EQ(accounts.handoff_calls(), 2u);

  // After the window, within 30 s of the last hand-off: signed out.
  clock->advance(seconds(2));
  ASSERT_TRUE(login_again(3));
  EXPECT_EQ(signed_out_count(), 2);
  EXPECT_EQ(accounts.handoff_calls(), 2u);

  // A failed automatic hand-off signs the panel out too.
  accounts.script_handoff(HandoffScript::code_value("short"));
  clock->advance(seconds(30));
  ASSERT_TRUE(login_again(3)) << dump_all(events_of(*events));
  EXPECT_EQ(signed_out_count(), 3);
  EXPECT_EQ(accounts.handoff_calls(), 3u);
  for (const auto& code : accounts.handoff_codes())
    EXPECT_EQ(dump_all(events_of(*events)).find(code), std::string::npos);
}

TEST_F(PanelCommands, ThePanelsViewLoadsOnlyTheServiceAndHandsOtherLinksToTheBrowser) {
  // Stands in for the browser opener while in scope, so links are recorded and no real browser
  // starts.
  test::ScopedRecordingOpener opener;
  with_main_window();
  ASSERT_TRUE(show().ok());
  // The rules of the service the panel was opened for.
  EXPECT_TRUE(view()->fire_navigation(base() + "/dashboard"));
  // Refused and dropped: the mailto link is missing from the opened list below, unlike the refused
  // https link.
  EXPECT_FALSE(view()->fire_navigation("mailto:someone@example.test"));
  EXPECT_FALSE(view()->fire_navigation("https://example.test/elsewhere"));
  view()->fire_new_window("https://example.test/window");
  // A download is refused in the view even when it comes from the service, and its URL goes to the
  // browser instead.
  EXPECT_FALSE(view()->fire_download(base() + "/report.csv"));
  // Links may be opened after the view's callbacks have returned, and in no fixed order, hence the
  // wait here and the sort below.
  ASSERT_TRUE(test::wait_until([&] { return opener->opened().size() >= 3; }));
  auto seen = opener->opened();
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen,
            (std::vector<std::string>{base() + "/report.csv", "https://example.test/elsewhere",
                                      "https://example.test/window"}));
}

TEST_F(PanelCommands, OpenExternalOpensThePanelsPageOrTheNextPageInTheBrowser) {
  test::ScopedRecordingOpener opener;
  auto open_external = [&] { return call("platform_view_open_external"); };
  // Reads the newest entry without waiting, which works because the command answers only after the
  // opener has been called.
  auto last_opened = [&] {
    auto seen = opener->opened();
    return seen.empty() ? std::string() : seen.back();
  };
  // Without a panel: the page the next sign-in would show.
  ASSERT_TRUE(open_external().ok());
  EXPECT_EQ(last_opened(), base() + "/dashboard");

  with_main_window();
  ASSERT_TRUE(show().ok());
  const std::string handoff =
      base() + "/desktop/handoff?code=" + accounts.handoff_codes().at(0) + "&next=%2Fdashboard";
  struct Case {
    const char* label;
    std::string view_url;  // what the view reports
    bool url_fails;        // reading it fails: the last tracked page counts
    std::string opened;    // empty: refused
  } cases[] = {
      {"the used hand-off page", handoff, false, base() + "/dashboard"},
      {"a service page", base() + "/admin/users?page=2", false, base() + "/admin/users?page=2"},
      {"an about page", "about:blank", false, ""},
      {"another site", "https://example.test/", false, ""},
      {"an unreadable view", "about:blank", true, base() + "/admin/audit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.url_fails) {
      // The tracked page has to be in place before reading the view is made to fail, since it is
      // what the command falls back on.
      view()->fire_page(base() + "/admin/audit");
      ASSERT_TRUE(test::wait_until([&] {
        std::lock_guard lock(state->panel_lock);
        return state->panel.current_url && state->panel.current_url->path == "/admin/audit";
      }));
      panels().fail("current_url");
    }
    // Changes only what the view reports, without a page event. So about:blank is refused when it
    // can be read, yet in the last case it is passed over for the tracked /admin/audit.
    view()->set_url(c.view_url);
    const auto before = opener->opened().size();
    auto answer = open_external();
    if (c.opened.empty()) {
      EXPECT_EQ(answer.error_kind(), "invalidName");
      EXPECT_EQ(answer.error_message(), "invalid name: the current page is not on Ternwick");
      EXPECT_EQ(opener->opened().size(), before);
    } else {
      ASSERT_TRUE(answer.ok()) << answer.error_message();
      EXPECT_EQ(answer.value, nullptr);
      EXPECT_EQ(last_opened(), c.opened);
    }
  }

  // The page itself is fine at this point; only the opener fails, and its reason is passed on in
  // the error message.
  opener->fail_with("no handler for https");
  auto answer = open_external();
  EXPECT_EQ(answer.error_kind(), "other");
  EXPECT_EQ(answer.error_message(), "could not open the browser: no handler for https");
}

TEST_F(PanelCommands, TheHandoffCodeRuleAndTimeLimit) {
  // Lengths of 16 and 128 are accepted, 3 and 129 refused. Dashes and underscores are allowed,
  // plus and equals signs are not; those two cases are 17 bytes long, so it is the character that
  // fails them and not the length.
  struct Case {
    const char* label;
    HandoffScript script;
    std::string kind;  // empty: accepted
    std::string message;
  } cases[] = {
      {"16 bytes", HandoffScript::code_value(std::string(16, 'a')), "", ""},
      {"128 bytes", HandoffScript::code_value(std::string(127, '-') + "_"), "", ""},
      {"3 bytes", HandoffScript::code_value("abc"), "other",
       "the server returned an unusable sign-in code"},
      {"129 bytes", HandoffScript::code_value(std::string(129, 'a')), "other",
       "the server returned an unusable sign-in code"},
      {"a plus", HandoffScript::code_value(std::string(16, 'a') + "+"), "other",
       "the server returned an unusable sign-in code"},
      {"an equals sign", HandoffScript::code_value(std::string(16, 'a') + "="), "other",
       "the server returned an unusable sign-in code"},
      {"a stall", HandoffScript::of(HandoffScript::Kind::stall), "timeout",
       "Ternwick did not answer in time"},
      {"refused after a refresh", HandoffScript::of(HandoffScript::Kind::unauthorized),
       "unauthorized", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    accounts.script_handoff(c.script);
    try {
      // Calls the hand-off directly, without a panel, so its error arrives here as an exception
      // instead of being replaced by the plain page. The 500 ms limit is what ends the stalled
      // case.
      auto code = block_on(web_handoff(client, milliseconds(500)));
      EXPECT_TRUE(c.kind.empty()) << "accepted";
      EXPECT_EQ(code, c.script.code);
    } catch (const AppError& e) {
      // This also catches an accepted case that throws: its expected kind is empty and does not
      // match.
      EXPECT_EQ(e.kind(), c.kind);
      // The refused session is checked by its kind alone, so its message is left empty in the
      // table.
      if (!c.message.empty()) {
        EXPECT_EQ(e.message(), c.message);
      }
    }
  }
}

}  // namespace
}  // namespace pel
