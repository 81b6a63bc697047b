// TCP port runs against loopback listeners: probes, their errors and timing, cancellation, the
// deadline, stop-on-up with its notification, and the run frame's last messages.
#include "diag/tcp/tcp_run.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <mutex>

#include "diag/diag_fixture.h"
#include "lib/language.h"
#include "support/fake_task_clock.h"
#include "support/tcp_listeners.h"
#include "support/test_app.h"

namespace pel {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Starts runs through the app's diag_tcp command, so these tests cover the whole way from the JSON
// arguments to the events. The TcpRunBody tests below call tcp_run directly, to set limits and
// clocks themselves.
class TcpRun : public ::testing::Test {
 protected:
  // diag_tcp with a new channel, whose messages get their arrival times.
  std::shared_ptr<MemoryChannel> start(json args) {
    auto [channel, reference] = app_.host().new_channel();
    // Shared with the observer, which may still run for the last message when the test ends.
    channel->set_observer([arrivals = arrivals_](const MemoryChannel::Message&) {
      std::lock_guard lock(arrivals->lock);
      arrivals->times.push_back(Clock::now());
    });
    // The arguments are a copy, so the channel can be added here and a test has to give only what
    // matters to it.
    args["onEvent"] = reference;
    started_at_ = Clock::now();
    auto answer = app_.call("diag_tcp", args);
    EXPECT_TRUE(answer.ok()) << answer.error_message();
    // The command answers with the run's id as soon as the run is started; diag_cancel needs it
    // later.
    run_id_ = answer.value.get<std::uint32_t>();
    return channel;
  }
  // Seconds from the start call to the arrival of message `index`.
  double arrived(std::size_t index) {
    std::lock_guard lock(arrivals_->lock);
    return std::chrono::duration<double>(arrivals_->times.at(index) - started_at_).count();
  }

  test::TestApp app_;
  Clock::time_point started_at_;
  std::uint32_t run_id_ = 0;
  struct Arrivals {
    std::mutex lock;
    std::vector<Clock::time_point> times;
  };
  std::shared_ptr<Arrivals> arrivals_ = std::make_shared<Arrivals>();
};

TEST_F(TcpRun, AnOpenPortAnswersFourProbesAndComesUpAfterTheSecond) {
  test::SilentListener listener;
  // No count is given, so the four probes come from the command's default.
  auto channel = start({{"target", "127.0.0.1"}, {"port", listener.port()}, {"intervalMs", 200}});
  ASSERT_TRUE(test::wait_for_event(*channel, "done"));
  EXPECT_TRUE(channel->wait_until([](const auto&, bool ended) { return ended; }, 10s));
  auto messages = test::channel_messages(*channel);
  // A probe's own event comes before the state change it causes: up follows the second tcp event,
  // not the first.
  EXPECT_EQ(test::event_types(messages),
            (std::vector<std::string>{"tcp", "tcp", "state:up", "tcp", "tcp", "done"}));
  auto probes = test::of_type(messages, "tcp");
  for (std::size_t i = 0; i < probes.size(); ++i) {
    EXPECT_EQ(probes[i]["seq"], i + 1);
    EXPECT_EQ(probes[i]["ok"], true);
    // The time must stay a floating-point number in the JSON even where its value is whole.
    EXPECT_TRUE(probes[i]["rttMs"].is_number_float());
    EXPECT_EQ(probes[i]["error"], nullptr);
  }
  EXPECT_EQ(test::of_type(messages, "state")[0]["initial"], true);
  auto summary = messages.back()["summary"];
  EXPECT_EQ(summary["sent"], 4);
  EXPECT_EQ(summary["received"], 4);
  EXPECT_EQ(summary["lossPct"], 0.0);
  // Only the type is checked, since the real value depends on the machine's timing.
  EXPECT_TRUE(summary["jitterMs"].is_number());
  EXPECT_EQ(app_.call("diag_runs").value, ojson::array()) << "the run left the registry";
}

TEST_F(TcpRun, AClosedPortIsRefusedAndGoesDownAfterTheThird) {
  auto channel =
      start({{"target", "127.0.0.1"}, {"port", test::closed_loopback_port()}, {"intervalMs", 200}});
  ASSERT_TRUE(test::wait_for_event(*channel, "done"));
  auto messages = test::channel_messages(*channel);
  // The run goes on after the port is seen down; a refused probe is a lost probe and not an error
  // of the run, so no error event appears.
  EXPECT_EQ(test::event_types(messages),
            (std::vector<std::string>{"tcp", "tcp", "tcp", "state:down", "tcp", "done"}));
  // Comparing the whole object also fails on an extra or missing field. The time is null, not 0,
  // for a probe without an answer.
  EXPECT_EQ(messages[0], json::parse(R"({"type":"tcp","seq":1,"ok":false,"rttMs":null,)"
                                     R"("error":"refused"})"));
  EXPECT_EQ(test::of_type(messages, "state")[0]["initial"], true);
  // With nothing received the four time figures are null while the loss is a real 100.
  EXPECT_EQ(messages.back()["summary"],
            json::parse(R"({"sent":4,"received":0,"lossPct":100.0,"minMs":null,"avgMs":null,)"
                        R"("maxMs":null,"jitterMs":null})"));
}

TEST_F(TcpRun, CancellingDuringAProbeDropsItAndEndsAtOnce) {
  test::FullBacklogListener listener;
  // The interval is shorter than the time a silent port takes to fail, so by the first result the
  // next probe is already due and the cancel below lands in the middle of it.
  auto channel = start(
      {{"target", "127.0.0.1"}, {"port", listener.port()}, {"count", 4}, {"intervalMs", 1000}});
  ASSERT_TRUE(test::wait_for_event(*channel, "tcp", 20s));
  // The second probe starts at once, its tick having been missed.
  const auto cancelled_at = Clock::now();
  EXPECT_EQ(app_.call("diag_cancel", {{"runId", run_id_}}).value, nullptr);
  ASSERT_TRUE(test::wait_for_event(*channel, "done", 20s));
  // The bound is below the 3 seconds an attempt may take, so a run that waited for its attempt to
  // finish would fail here.
  EXPECT_LT(Clock::now() - cancelled_at, 2s) << "the attempt was dropped, not waited out";
  auto messages = test::channel_messages(*channel);
  EXPECT_EQ(test::event_types(messages), (std::vector<std::string>{"tcp", "done"}));
  // The dropped second probe leaves no tcp event and is not in the count, so events and summary
  // agree.
  EXPECT_EQ(messages.back()["summary"]["sent"], 1) << "only recorded probes are counted";
}

TEST(TcpRunBody, ASilentPortTimesOutAfterThreeSecondsAndTheNextProbeStartsAtOnce) {
  test::FullBacklogListener listener;
  test::DiagFixture fixture;
  // The body is started without the command that resolves a target, so the test fills in the
  // resolved target itself.
  fixture.context().target = {"127.0.0.1", "127.0.0.1", 22};
  TcpSettings settings;
  settings.port = listener.port();
  settings.count = 2;
  settings.interval = 1s;
  // The ticks' clock moves an interval and a half while the first attempt is reported, on the
  // run's own thread, and then stands still: the second tick is overdue when the run comes to
  // wait for it, and any later tick would never come.
  auto clock = std::make_shared<test::FakeTaskClock>();
  // Shared with the observer, which may still run for the last message when the test ends.
  struct Arrivals {
    std::mutex lock;
    std::vector<Clock::time_point> times;
  };
  auto arrivals = std::make_shared<Arrivals>();
  fixture.channel->set_observer([arrivals, clock](const MemoryChannel::Message&) {
    std::lock_guard lock(arrivals->lock);
    arrivals->times.push_back(Clock::now());
    // Only the first message moves the clock. With a tick every second, the step to 1.5 seconds
    // leaves the second tick half a second late, and a run that planned its next tick from now on
    // would wait forever.
    if (arrivals->times.size() == 1) clock->advance(1500ms);
  });
  const auto started = Clock::now();
  spawn_run(std::move(fixture.context()),
            [settings, clock](RunContext& context) { return tcp_run(context, settings, clock); });
  // On a failure the clock's pending waits are printed, to show what the run was stuck on.
  ASSERT_TRUE(test::wait_for_event(*fixture.channel, "done", 20s))
      << "the overdue tick never fired; " << clock->armed();
  auto messages = fixture.messages();
  // Two losses are one short of down, so no state event appears. The check has to stop the test on
  // failure because the lines below read messages 0 and 1.
  ASSERT_EQ(test::event_types(messages), (std::vector<std::string>{"tcp", "tcp", "done"}));
  for (int i = 0; i < 2; ++i) EXPECT_EQ(messages[i]["error"], "timeout");
  std::lock_guard lock(arrivals->lock);
  const auto arrived = [&](std::size_t index) {
    return std::chrono::duration<double>(arrivals->times.at(index) - started).count();
  };
  // Each attempt has its full 3 seconds, and no more.
  EXPECT_GE(arrived(0), 2.95);
  // The attempts are timed by the real steady clock, not the fake one that drives the ticks. The
  // upper bound leaves 0.9 seconds for a slow machine.
  EXPECT_LT(arrived(0), 3.9);
  // The second attempt gets 3 seconds of its own, although it started late; the overdue tick does
  // not shorten it.
  EXPECT_GE(arrived(1) - arrived(0), 2.95);
}

TEST(TcpRunBody, EndsAtItsDeadlineWithoutACount) {
  test::SilentListener listener;
  test::DiagFixture fixture;
  TcpSettings settings;
  settings.port = listener.port();
  // A count of 0 means no limit on probes, so only the run limit below can end this run.
  settings.count = 0;
  settings.interval = 200ms;
  settings.run_limit = 1s;
  fixture.context().target = {"127.0.0.1", "127.0.0.1", 22};
  spawn_run(std::move(fixture.context()),
            [settings](RunContext& context) { return tcp_run(context, settings); });
  ASSERT_TRUE(test::wait_for_event(*fixture.channel, "done", 20s));
  auto messages = fixture.messages();
  const auto probes = test::of_type(messages, "tcp");
  EXPECT_GE(probes.size(), 2u);
  // One second at 200 ms gives a probe at the start and up to five more, so six; the seventh is
  // allowance for timing.
  EXPECT_LE(probes.size(), 7u) << "about one probe per interval for one second";
  // A probe cut off by the deadline must not be counted without having been reported.
  EXPECT_EQ(messages.back()["summary"]["sent"], probes.size());
  EXPECT_EQ(fixture.diag->size(), 0u);
}

TEST(TcpErrorText, FollowsTheSystemsErrorCategory) {
  // Several system errors share one short word, since the page needs the kind of failure only.
  // EACCES stands for the errors without a word of their own: they show the system's text with its
  // number.
  const std::pair<int, std::string> cases[] = {
      {ECONNREFUSED, "refused"},      {ECONNRESET, "reset"},
      {ECONNABORTED, "reset"},        {ETIMEDOUT, "timeout"},
      {EHOSTUNREACH, "unreachable"},  {ENETUNREACH, "unreachable"},
      {EHOSTDOWN, "unreachable"},     {ENETDOWN, "unreachable"},
      {EADDRNOTAVAIL, "unreachable"}, {EACCES, "Permission denied (os error 13)"},
  };
  for (const auto& [error_number, text] : cases) EXPECT_EQ(tcp_error_text(error_number), text);
}

// The alias "web" points at a loopback port that opens only after the run saw it down.
class TcpRunNotifications : public TcpRun, public ::testing::WithParamInterface<bool> {};

TEST_P(TcpRunNotifications, APortThatOpensAgainIsAnnouncedAndStopsTheRun) {
  const bool english = GetParam();
  const bool english_before = messages_in_english();
  // Set before the run starts, because the notification is written while it runs.
  set_messages_in_english(english);
  // The port is closed now and is opened later under the same number, so it has to be known before
  // the config is written.
  const std::uint16_t port = test::closed_loopback_port();
  std::filesystem::create_directories(app_.home() / ".ssh");
  test::write_text(app_.home() / ".ssh" / "config",
                   "Host web\n  HostName 127.0.0.1\n  Port " + std::to_string(port) + "\n");

  // No port is given, so the one in the config is used and the text calls it the SSH port. With a
  // count of 0 the run does not end by itself after a few probes before the port opens.
  auto channel = start({{"target", "web"},
                        {"count", 0},
                        {"intervalMs", 200},
                        {"notify", {{"onUp", true}, {"stopOnUp", true}}}});
  // The listener may open only after the down event. If it opened earlier, the first state would
  // be an initial up, which is not announced, and there would be no change to test.
  ASSERT_TRUE(channel->wait_until(
      [](const std::vector<MemoryChannel::Message>& messages, bool) {
        for (const auto& message : messages)
          if (message.json.value("state", "") == "down") return true;
        return false;
      },
      20s));
  test::SilentListener listener(port);
  // With no count to reach, the done event within this time comes from the up state.
  ASSERT_TRUE(test::wait_for_event(*channel, "done", 20s)) << "stop-on-up ends the run";
  auto messages = test::channel_messages(*channel);
  auto states = test::of_type(messages, "state");
  ASSERT_EQ(states.size(), 2u);
  EXPECT_EQ(states[1]["state"], "up");
  EXPECT_EQ(states[1]["initial"], false);
  EXPECT_EQ(test::event_types(messages).back(), "done");

  // The notification may arrive after done, so it has its own wait.
  ASSERT_TRUE(app_.host().wait_for_notifications(1, 10s));
  auto shown = app_.host().notifications();
  ASSERT_EQ(shown.size(), 1u) << "the initial down is not announced";
  EXPECT_EQ(shown[0].title, "Pellmora");
  // The text shows the alias as typed, not the loopback address it leads to.
  const std::string endpoint = "web:" + std::to_string(port);
  EXPECT_EQ(shown[0].body, english ? "SSH port " + endpoint + " is open again"
                                   : "SSH-порт " + endpoint + " снова открыт");
  // The language belongs to the whole process, so it is put back for the next test.
  set_messages_in_english(english_before);
}

// Runs the test once for each language and names each run after it, so that a failure shows which
// text was wrong.
INSTANTIATE_TEST_SUITE_P(Languages, TcpRunNotifications, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "English" : "Russian"; });

}  // namespace
}  // namespace pel
