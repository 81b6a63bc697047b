// The diagnostics commands through the real dispatcher: argument checks in their order, the
// registry of at most four runs, cancelling and listing runs.
#include <gtest/gtest.h>

#include <limits>

#include "diag/diag_fixture.h"
#include "diag/diag_state.h"
#include "support/tcp_listeners.h"
#include "support/test_app.h"
#include "util/time.h"

namespace pel {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Exercises the diagnostics commands through a test application's dispatcher, then the run
// registry directly. The fixture's helpers form one cycle: arguments for a long-lived run are
// built, the run is started with its own channel, and it is cancelled and waited for until its
// done event. Each test gets a fresh application, so ids count from 1. Tests that start several
// runs must end them through this cycle, because live runs hold places in a registry of four. The
// last two tests work without the fixture, on a bare registry of runs and on the table of
// commands.
class DiagCommands : public ::testing::Test {
 protected:
  // diag_tcp with a new channel; gives the answer and the channel.
  std::pair<CallAnswer, std::shared_ptr<MemoryChannel>> start_tcp(json args) {
    // The reference goes into the arguments and the channel itself back to the caller, who can
    // then read the events even of a start that was refused.
    auto [channel, reference] = app_.host().new_channel();
    args["onEvent"] = reference;
    return {app_.call("diag_tcp", args), channel};
  }
  // A run that stays registered until cancelled: continuous, one probe every 5 s.
  json lasting(json extra = json::object()) {
    json args = {
        {"target", "127.0.0.1"}, {"port", listener_.port()}, {"count", 0}, {"intervalMs", 5000}};
    // Values in `extra` replace the defaults of the same name. A count of 10000 still makes a
    // lasting run: at one probe every 5 s it would take about 14 hours.
    args.update(extra);
    return args;
  }
  // Callers list or start runs straight afterwards, so they rely on the run having left the
  // registry by the time its done event arrives.
  void cancel_and_wait(std::uint32_t id, const MemoryChannel& channel) {
    EXPECT_TRUE(app_.call("diag_cancel", {{"runId", id}}).ok());
    EXPECT_TRUE(test::wait_for_event(channel, "done"));
  }

  test::TestApp app_;
  test::SilentListener listener_;
};

TEST_F(DiagCommands, ArgumentsAreCheckedInOrderAndAFailedStartRegistersNothing) {
  const std::string invalid = "invalid name: ";
  const std::string target_message =
      "invalid name: diagnostics target: a host alias, host name or IP address, got ";
  struct Case {
    const char* label;
    json args;
    std::string message;  // the error record's message, or the host's rejection text
  };
  // Cases with two bad arguments pin the order of the checks: count 10001 with interval 1 reports
  // the count, interval 1 with target "-x" reports the interval, and "-x" with port 0 reports the
  // target. The order is therefore count, interval, target, port. The last four cases have a value
  // of the wrong type or shape, which gives the "invalid args" text instead.
  const Case cases[] = {
      {"count above 10000",
       {{"target", "web"}, {"count", 10001}},
       invalid + "count: 1..=10000, or 0 for a continuous run"},
      {"interval too short",
       {{"target", "web"}, {"intervalMs", 199}},
       invalid + "intervalMs: 200..=5000 ms"},
      {"interval too long",
       {{"target", "web"}, {"intervalMs", 5001}},
       invalid + "intervalMs: 200..=5000 ms"},
      {"count before interval",
       {{"target", "web"}, {"count", 10001}, {"intervalMs", 1}},
       invalid + "count: 1..=10000, or 0 for a continuous run"},
      {"interval before target",
       {{"target", "-x"}, {"intervalMs", 1}},
       invalid + "intervalMs: 200..=5000 ms"},
      {"bad target before port 0", {{"target", "-x"}, {"port", 0}}, target_message + "\"-x\""},
      {"port 0", {{"target", "web"}, {"port", 0}}, invalid + "port: 1..=65535"},
      {"port above 65535", {{"target", "web"}, {"port", 65536}}, invalid + "port: 1..=65535"},
      {"zone suffix", {{"target", "fe80::1%eth0"}}, target_message + "\"fe80::1%eth0\""},
      {"negative count",
       {{"target", "web"}, {"count", -1}},
       "invalid args `count` for command `diag_tcp`: invalid value: integer `-1`, expected u64"},
      {"notify of another type",
       {{"target", "web"}, {"notify", "yes"}},
       "invalid args `notify` for command `diag_tcp`: invalid type: string \"yes\", expected "
       "struct NotifyOptions"},
      {"notify with a fourth element",
       {{"target", "web"}, {"notify", {true, false, true, true}}},
       "invalid args `notify` for command `diag_tcp`: invalid length 4, expected fewer elements "
       "in array"},
      {"notify element not a boolean",
       {{"target", "web"}, {"notify", {1}}},
       "invalid args `notify` for command `diag_tcp`: invalid type: integer `1`, expected a "
       "boolean"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto [answer, channel] = start_tcp(c.args);
    EXPECT_FALSE(answer.ok());
    EXPECT_EQ(answer.error_message(), c.message);
    // Only a rejection that carries an error record has a kind to compare; arguments that could
    // not be read are answered with plain text.
    if (answer.kind == CallAnswer::Kind::rejectedRecord)
      EXPECT_EQ(answer.error_kind(), "invalidName");
    EXPECT_TRUE(channel->messages().empty()) << "a failed start sends nothing";
  }
  EXPECT_EQ(app_.call("diag_runs").value, ojson::array());

  // These calls bypass start_tcp, which would always fill in onEvent. Each leaves out one required
  // key.
  auto missing = app_.call("diag_tcp", {{"onEvent", "$channel"}});
  EXPECT_EQ(missing.error_message(), "command diag_tcp missing required key target");
  missing = app_.call("diag_tcp", {{"target", "web"}});
  EXPECT_EQ(missing.error_message(), "command diag_tcp missing required key onEvent");
  missing = app_.call("diag_cancel", json::object());
  EXPECT_EQ(missing.error_message(), "command diag_cancel missing required key runId");

  // Nothing refused used up an id.
  auto [first, channel] = start_tcp(lasting());
  ASSERT_TRUE(first.ok()) << first.error_message();
  EXPECT_EQ(first.value, 1);
  cancel_and_wait(1, *channel);
}

TEST_F(DiagCommands, TheEdgesOfEachArgumentAreAcceptedAndListed) {
  struct Case {
    const char* label;
    json extra;
    json notify;  // as diag_runs lists it
  };
  const json none = {{"onUp", false}, {"onDown", false}, {"stopOnUp", false}};
  // Missing notify flags are listed as false and the unknown key "other" is dropped. An array
  // fills the flags by position, in the order onUp, onDown, stopOnUp, so [true] sets onUp alone.
  const Case cases[] = {
      {"count 10000", {{"count", 10000}}, none},
      {"interval 200", {{"intervalMs", 200}}, none},
      {"interval null", {{"intervalMs", nullptr}}, none},
      {"notify as an object",
       {{"notify", {{"onDown", true}, {"other", 5}}}},
       {{"onUp", false}, {"onDown", true}, {"stopOnUp", false}}},
      {"notify as a short array",
       {{"notify", {true}}},
       {{"onUp", true}, {"onDown", false}, {"stopOnUp", false}}},
      {"notify as a full array",
       {{"notify", {true, true, true}}},
       {{"onUp", true}, {"onDown", true}, {"stopOnUp", true}}},
      {"notify null", {{"notify", nullptr}}, none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Taken before the start, so that it is a lower bound for the run's startedAt.
    const auto before = now_ms();
    auto [answer, channel] = start_tcp(lasting(c.extra));
    ASSERT_TRUE(answer.ok()) << answer.error_message();
    auto listed = app_.call("diag_runs").value;
    ASSERT_EQ(listed.size(), 1u);
    // The keys are collected from the answer as it came, since their order is part of what is
    // checked. The conversion below to plain json, which sorts its keys, would lose it.
    std::vector<std::string> keys;
    for (const auto& [key, value] : listed[0].items()) keys.push_back(key);
    const auto run = json::parse(listed[0].dump());
    EXPECT_EQ(keys, (std::vector<std::string>{"runId", "kind", "target", "port", "startedAt",
                                              "state", "notify", "sent", "received"}));
    EXPECT_EQ(run["runId"], answer.value);
    EXPECT_EQ(run["kind"], "tcp");
    EXPECT_EQ(run["target"], "127.0.0.1");
    EXPECT_EQ(run["port"], listener_.port());
    EXPECT_GE(run["startedAt"].get<std::int64_t>(), before);
    EXPECT_EQ(run["notify"], c.notify);
    // Ending the run here keeps the next listing at one entry; seven cases left running would also
    // exceed the limit of four.
    cancel_and_wait(answer.value.get<std::uint32_t>(), *channel);
  }
}

TEST_F(DiagCommands, AtMostFourRunAtOnceAndARefusedStartUsesNoId) {
  std::vector<std::shared_ptr<MemoryChannel>> channels;
  // Fills all four places and keeps the channels, so the channel of run n is channels[n - 1].
  for (int expected = 1; expected <= 4; ++expected) {
    auto [answer, channel] = start_tcp(lasting());
    ASSERT_TRUE(answer.ok()) << answer.error_message();
    EXPECT_EQ(answer.value, expected);
    channels.push_back(channel);
  }
  auto [fifth, fifth_channel] = start_tcp(lasting());
  EXPECT_EQ(fifth.error_kind(), "tooManyRuns");
  EXPECT_EQ(fifth.error_message(), "at most 4 diagnostics can run at once");
  EXPECT_TRUE(fifth_channel->messages().empty());

  auto runs = app_.call("diag_runs").value;
  ASSERT_EQ(runs.size(), 4u);
  for (std::size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(runs[i]["runId"], i + 1);

  EXPECT_EQ(app_.call("diag_cancel", {{"runId", 77}}).value, nullptr) << "unknown ids are ignored";
  cancel_and_wait(3, *channels[2]);
  EXPECT_EQ(app_.call("diag_cancel", {{"runId", 3}}).value, nullptr) << "an ended run is ignored";
  auto ids = app_.call("diag_runs").value;
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_EQ(ids[0]["runId"], 1);
  EXPECT_EQ(ids[1]["runId"], 2);
  EXPECT_EQ(ids[2]["runId"], 4);

  // Run 3 freed a place but not its number: the new run gets 5, which also shows that the refused
  // fifth start did not take that id.
  auto [again, again_channel] = start_tcp(lasting());
  ASSERT_TRUE(again.ok()) << again.error_message();
  EXPECT_EQ(again.value, 5);
  for (std::uint32_t id : {1u, 2u, 4u}) cancel_and_wait(id, *channels[id - 1]);
  cancel_and_wait(5, *again_channel);
  EXPECT_EQ(app_.call("diag_runs").value, ojson::array());
}

TEST(DiagRegistry, AWrappedCounterPassesOverIdsStillRunning) {
  Diag diag;
  auto first = register_run(diag, DiagKind::tcp, "a", 22, {});
  EXPECT_EQ(first.id, 1u);
  // Puts the counter at its largest value, 4294967295, so that the registration after the next one
  // wraps to 0.
  diag.set_next_id(std::numeric_limits<std::uint32_t>::max());
  auto last = register_run(diag, DiagKind::ping, "b", std::nullopt, {});
  EXPECT_EQ(last.id, std::numeric_limits<std::uint32_t>::max());
  auto wrapped = register_run(diag, DiagKind::ping, "c", std::nullopt, {});
  EXPECT_EQ(wrapped.id, 0u);
  // The counter now stands at 1, which the first run still holds, so the registration moves on to
  // 2.
  auto next = register_run(diag, DiagKind::traceroute, "d", std::nullopt, {});
  EXPECT_EQ(next.id, 2u) << "id 1 still runs";
  EXPECT_FALSE(first.cancel.stopped()) << "the live run was left alone";
  EXPECT_EQ(first.run->snapshot().target, "a");

  // Ids 1, 4294967295, 0 and 2 are all registered, so the limit of four is reached.
  EXPECT_THROW(register_run(diag, DiagKind::tcp, "e", 22, {}), AppError);

  diag_cancel(diag, 2);
  EXPECT_TRUE(next.cancel.stopped());
  // Removing the entry does two things: it stops run 1, which was never passed to diag_cancel, and
  // frees the place that the next registration needs.
  unregister_run(diag, 1);
  EXPECT_TRUE(first.cancel.stopped()) << "a run whose entry is gone stops";
  EXPECT_EQ(register_run(diag, DiagKind::tcp, "f", 22, {}).id, 3u)
      << "a refused registration does not move the counter";
}

// No command is run here; the test reads the mode each one was registered with. Starting a TCP run
// and resolving a name are tasks, as a name lookup may wait for seconds.
TEST(DiagRegistry, CancelAndListAnswerWithinTheCallOnTheCallingThread) {
  CommandRegistry registry;
  register_all_commands(registry);
  for (const char* name : {"diag_cancel", "diag_runs"})
    EXPECT_EQ(registry.find(name)->mode, RunMode::atOnce) << name;
  for (const char* name : {"diag_tcp", "diag_resolve"})
    EXPECT_EQ(registry.find(name)->mode, RunMode::task) << name;
}

}  // namespace
}  // namespace pel
