// Which pages the panel's view may load, and the links it hands to the browser: a recording
// opener stands in for the browser and a clock the test steps decides the rate limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "panel/navigation.h"
#include "support/recording_opener.h"
#include "support/wait.h"

namespace pel {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Scheme, host and port together decide what counts as the service. The cases below change one of
// them at a time, such as port 8081 or https, and each of those leaves the panel.
const char* const kBase = "http://127.0.0.1:8080/";

// The start is read once and only the offset moves, so the exact age of an opening is known
// without sleeping. The offset is atomic, so a test may step it while another thread reads the
// time.
struct SteppedClock {
  const PanelClock::time_point start = PanelClock::now();
  std::atomic<std::int64_t> elapsed_ms{0};
  PanelClock::time_point now() const { return start + milliseconds(elapsed_ms.load()); }
};

// The host is assigned even when it is empty, which replaces the default a new PlatformState
// starts with. A test that passes no host therefore runs with captcha frames turned off.
std::shared_ptr<PlatformState> new_state(std::shared_ptr<SteppedClock> clock,
                                         std::string captcha_host = "") {
  PanelTimings timings;
  // The lambda holds its own shared_ptr, so the clock lives as long as the state that calls it.
  timings.clock = [clock] { return clock->now(); };
  auto state = std::make_shared<PlatformState>(timings);
  state->captcha_host = std::move(captcha_host);
  return state;
}

// Counts the openings the rate limit holds, under the lock that guards the queue. An accepted link
// is in the queue before the call that opens it returns, so this can be checked at once, while the
// opener has to be waited for.
std::size_t accepted(PlatformState& state) {
  std::lock_guard lock(state.recent_opens_lock);
  return state.recent_opens.size();
}

// Waits until the opener saw `count` links and answers them.
std::vector<std::string> opened(test::RecordingOpener& opener, std::size_t count) {
  // A timeout fails the test but does not end it, so the caller's comparison still shows which
  // links arrived.
  EXPECT_TRUE(test::wait_until([&] { return opener.opened().size() >= count; }));
  return opener.opened();
}

TEST(PanelNavigation, ThePanelStaysOnTheServiceAndSendsOtherWebLinksToTheBrowser) {
  // The policy returns true only for load. Both refuse and browser return false, and differ in
  // whether a link reaches the opener.
  enum Outcome { load, refuse, browser };
  constexpr auto any = PanelFrame::anyFrame;
  constexpr auto main = PanelFrame::mainFrame;
  struct Case {
    const char* url;
    Outcome outcome;
    PanelFrame frame = PanelFrame::anyFrame;
  } cases[] = {
      {"http://127.0.0.1:8080/dashboard?tab=1#x", load},
      {"http://127.0.0.1:8080/admin/users", load},
      {"about:blank", load},
      {"about:srcdoc", load},
      {"blob:http://127.0.0.1:8080/4c1f0e52-7a0a-4a3b-9a57-0d3c0c5f7b1e", load},
      {"https://captcha.test/recaptcha/api2/anchor?k=1", load, any},
      // The captcha loads in a frame of a service page, never as the page itself.
      {"https://captcha.test/recaptcha/api2/anchor?k=1", browser, main},
      {"https://captcha.test/recaptcha/api2/bframe", browser, main},
      {"http://127.0.0.1:8080/dashboard", load, main},
      {"blob:http://127.0.0.1:8080/4c1f0e52-7a0a-4a3b-9a57-0d3c0c5f7b1e", load, main},
      {"https://example.test/", browser, main},
      {"http://localhost:8080/dashboard", browser},  // same port, another host
      {"https://127.0.0.1:8080/dashboard", browser},
      {"http://127.0.0.1:8081/dashboard", browser},
      {"https://captcha.test:8443/recaptcha/api2/anchor", browser},
      {"http://captcha.test/recaptcha/api2/anchor", browser},
      {"https://captcha.test/Recaptcha/api2/anchor", browser},
      {"https://captcha.test/recaptchas/", browser},
      {"https://sub.captcha.test/recaptcha/", browser},
      {"about:config", refuse},
      {"about:blank/x", refuse},
      {"blob:https://other.test/4c1f0e52-7a0a-4a3b-9a57-0d3c0c5f7b1e", refuse},
      {"blob:http://127.0.0.1:8081/4c1f0e52", refuse},
      {"blob:null/4c1f0e52", refuse},
      {"mailto:someone@example.test", refuse},
      {"file:///etc/passwd", refuse},
      {"javascript:alert(1)", refuse},
      {"data:text/html,<p>x</p>", refuse},
      {"ws://127.0.0.1:8080/socket", refuse},
      {"not a url", refuse},
  };
  const auto base = *parse_url(kBase);
  auto clock = std::make_shared<SteppedClock>();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // Opener and state are new for each case. The clock stands still here, so with a shared state
    // the limit of three would drop the fourth browser link and the later cases would fail.
    test::ScopedRecordingOpener opener;
    auto state = new_state(clock, "captcha.test");
    EXPECT_EQ(navigation_policy(*state, base, c.url, c.frame), c.outcome == load);
    if (c.outcome == browser) {
      // The opener gets the parsed URL written out again, not the raw text, so the expected value
      // takes the same route.
      EXPECT_EQ(opened(*opener, 1), std::vector<std::string>{parse_url(c.url)->serialize()});
    } else {
      // An empty queue shows that nothing was handed over, without waiting for something that
      // should not come.
      EXPECT_EQ(accepted(*state), 0u);
    }
  }
}

TEST(PanelNavigation, WithoutACaptchaHostNoCaptchaFrameLoads) {
  EXPECT_EQ(PlatformState().captcha_host, default_captcha_host());
  const auto frame = *parse_url("https://captcha.test/recaptcha/api2/anchor");
  EXPECT_TRUE(is_captcha_frame(frame, "captcha.test"));
  EXPECT_FALSE(is_captcha_frame(frame, ""));
  // An empty host matches no URL without a host either.
  EXPECT_FALSE(is_captcha_frame(*parse_url("https:/recaptcha/"), ""));

  test::ScopedRecordingOpener opener;
  auto state = new_state(std::make_shared<SteppedClock>());
  // With no captcha host the frame's URL is an ordinary web link on another origin, so it is
  // refused in the panel and goes to the browser, even from a frame.
  EXPECT_FALSE(
      navigation_policy(*state, *parse_url(kBase), frame.serialize(), PanelFrame::anyFrame));
  EXPECT_EQ(opened(*opener, 1), std::vector<std::string>{frame.serialize()});
}

TEST(PanelNavigation, AFourthOpeningWithinTenSecondsOfTheFirstIsDroppedUntilTheyPass) {
  struct Step {
    std::int64_t at_ms;
    bool admitted;
  } steps[] = {
      {0, true},       {1000, true},  {2000, true}, {9999, false},  // the first is not yet 10 s old
      {10000, true},                   // now it is, and it leaves the queue
      {10500, false},  {11000, true},  // the second leaves at 11 s
      {-30000, false},                 // a clock step back: instants after now still count
  };
  // One queue runs through all steps. The refused try at 9999 ms must not be stored: at 10000 the
  // queue would then hold 1000, 2000 and 9999, and that step would be refused too. At 10500 the
  // oldest entry, 1000, is only 9.5 s old.
  std::deque<PanelClock::time_point> recent;
  const auto start = PanelClock::now();
  for (const auto& s : steps) {
    SCOPED_TRACE(s.at_ms);
    EXPECT_EQ(recent_opens_admit(recent, start + milliseconds(s.at_ms)), s.admitted);
    // The queue stays bounded after refusals and after the step back in time as well.
    EXPECT_LE(recent.size(), kMaxRecentOpens);
  }
}

TEST(PanelNavigation, OpeningsKeepToTheRateAndTheLength) {
  test::ScopedRecordingOpener opener;
  auto clock = std::make_shared<SteppedClock>();
  auto state = new_state(clock);
  // All four come at the same instant, so the first three fill the limit and the fourth, ending in
  // 3, is dropped.
  for (int i = 0; i < 4; ++i)
    open_external_url(*state, "https://example.test/" + std::to_string(i));
  EXPECT_EQ(accepted(*state), 3u);
  // At exactly ten seconds all three entries leave together, which makes room for the next link.
  clock->elapsed_ms = 10'000;
  open_external_url(*state, "https://example.test/later");
  const std::vector<std::string> expected = {"https://example.test/0", "https://example.test/1",
                                             "https://example.test/2",
                                             "https://example.test/later"};
  auto seen = opened(*opener, expected.size());
  std::sort(seen.begin(), seen.end());  // each opens in a job of its own
  EXPECT_EQ(seen, expected);

  // The length limit is on the link's bytes; the rate limit counts only accepted links.
  auto fresh = new_state(clock);
  const std::string prefix = "https://example.test/";
  // The prefix counts towards the limit, so this link is exactly kMaxExternalUrlBytes long and one
  // more byte is too many.
  const std::string longest = prefix + std::string(kMaxExternalUrlBytes - prefix.size(), 'a');
  open_external_url(*fresh, longest + "a");
  open_external_url(*fresh, "mailto:someone@example.test");
  open_external_url(*fresh, "file:///etc/passwd");
  EXPECT_EQ(accepted(*fresh), 0u);
  open_external_url(*fresh, longest);
  // The opener is still the first one, so its four earlier links are counted along with the new
  // one.
  seen = opened(*opener, expected.size() + 1);
  EXPECT_EQ(seen.size(), expected.size() + 1);
  EXPECT_NE(std::find(seen.begin(), seen.end(), longest), seen.end());
}

TEST(PanelNavigation, NewWindowsAndDownloadsOpenNothingInThePanel) {
  test::ScopedRecordingOpener opener;
  auto state = new_state(std::make_shared<SteppedClock>());
  new_window_request(*state, "mailto:someone@example.test");
  // False means the panel does not download. A blob link is not passed on to the browser either.
  EXPECT_FALSE(download_request(*state, "blob:http://127.0.0.1:8080/4c1f0e52"));
  EXPECT_EQ(accepted(*state), 0u);
  new_window_request(*state, "https://example.test/window");
  // Navigation would load this origin in the panel, but a download from it goes to the browser.
  EXPECT_FALSE(download_request(*state, "http://127.0.0.1:8080/report.csv"));
  auto seen = opened(*opener, 2);
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"http://127.0.0.1:8080/report.csv",
                                            "https://example.test/window"}));
}

}  // namespace
}  // namespace pel
