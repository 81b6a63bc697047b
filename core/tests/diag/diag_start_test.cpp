// The start sequences of ping and traceroute runs, whose bodies come with their own commands,
// here given stand-in bodies; and the port a TCP run takes when none is given.
#include "diag/diag_start.h"

#include <gtest/gtest.h>

#include <mutex>

#include "diag/diag_fixture.h"
#include "support/tcp_listeners.h"
#include "support/test_app.h"

namespace pel {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// What the stand-in bodies were started with.
struct Started {
  // Held by the bodies when they add their settings and by the tests when they read the lists.
  std::mutex lock;
  std::vector<PingSettings> ping;
  std::vector<TracerouteSettings> traceroute;
};

// A body that notes its settings in `list` and runs until cancelled.
template <class Settings>
auto stand_in(std::shared_ptr<Started> started, std::vector<Settings> Started::*list) {
  // The member pointer picks the list and also fixes the Settings type, so one template serves
  // both commands. The shared pointer is captured by value and keeps the record alive as long as
  // the body.
  return [started, list](RunContext& context, Settings settings) -> asio::awaitable<RunOutcome> {
    {
      // The inner block releases the lock before the co_await; held across it, the mutex would
      // stay locked until the cancel and block the tests that read the lists.
      std::lock_guard lock(started->lock);
      ((*started).*list).push_back(settings);
    }
    // Staying here until cancelled keeps the run listed while start_and_list asks for diag_runs.
    co_await wait_cancel(context.cancel);
    co_return RunOutcome{};
  };
}

// A stand-in declares what the real command declares.
Signature declared_by(const CommandRegistry& registry, std::string_view name) {
  // The real command has to be registered already, as the result of find is used at once.
  const CommandDef* real = registry.find(name);
  return Signature{real->args, real->answer, real->event};
}

void add_stand_in_commands(CommandRegistry& registry, std::shared_ptr<Started> started) {
  registry.add(
      task_command("diag_ping", declared_by(registry, "diag_ping"), [started](Invocation& call) {
        return diag_ping_start(call, stand_in(started, &Started::ping));
      }));
  registry.add(task_command(
      "diag_traceroute", declared_by(registry, "diag_traceroute"), [started](Invocation& call) {
        return diag_traceroute_start(call, stand_in(started, &Started::traceroute));
      }));
}

class DiagStart : public ::testing::Test {
 protected:
  // Starts a run and gives the registry record it lists, then cancels it and waits for its end.
  json start_and_list(const std::string& command, json args) {
    auto [channel, reference] = app_.host().new_channel();
    args["onEvent"] = reference;
    auto answer = app_.call(command, args);
    EXPECT_TRUE(answer.ok()) << answer.error_message();
    // Without a run there is no id to cancel and no done event to wait for, so the helper gives up
    // with a JSON null.
    if (!answer.ok()) return nullptr;
    auto runs = json::parse(app_.call("diag_runs").value.dump());
    EXPECT_EQ(runs.size(), 1u);
    EXPECT_TRUE(app_.call("diag_cancel", {{"runId", answer.value}}).ok());
    // Waiting for the end keeps the runs of successive calls apart, which the expected count of
    // one relies on.
    EXPECT_TRUE(test::wait_for_event(*channel, "done"));
    return runs.empty() ? json(nullptr) : runs[0];
  }
  std::string refusal(const std::string& command, json args) {
    args["onEvent"] = "$channel";
    auto answer = app_.call(command, args);
    EXPECT_FALSE(answer.ok());
    return answer.error_message();
  }

  // Declared before app_, whose callback copies it: members are initialised in the order of their
  // declaration.
  std::shared_ptr<Started> started_ = std::make_shared<Started>();
  test::TestApp app_{true, nullptr, [this](CommandRegistry& registry) {
                       add_stand_in_commands(registry, started_);
                     }};
};

TEST_F(DiagStart, PingTakesItsCountIntervalAndNotifyOptions) {
  auto run = start_and_list("diag_ping", {{"target", " 192.0.2.1 "}});
  EXPECT_EQ(run["kind"], "ping");
  EXPECT_EQ(run["target"], "192.0.2.1");
  EXPECT_EQ(run["port"], nullptr);
  EXPECT_EQ(run["notify"], json::parse(R"({"onUp":false,"onDown":false,"stopOnUp":false})"));
  // Here notify is an array, taken by position as onUp, onDown, stopOnUp; the third is left out
  // and comes back as false.
  run = start_and_list(
      "diag_ping",
      {{"target", "web"}, {"count", 0}, {"intervalMs", 5000}, {"notify", {true, true}}});
  EXPECT_EQ(run["notify"], json::parse(R"({"onUp":true,"onDown":true,"stopOnUp":false})"));
  {
    std::lock_guard lock(started_->lock);
    // An ASSERT, because the lines below index the list. The first entry shows the defaults, 10
    // probes 1000 ms apart, and the second shows that a count of 0 reaches the body unchanged.
    ASSERT_EQ(started_->ping.size(), 2u);
    EXPECT_EQ(started_->ping[0].count, 10u);
    EXPECT_EQ(started_->ping[0].interval, 1000ms);
    EXPECT_EQ(started_->ping[1].count, 0u);
    EXPECT_EQ(started_->ping[1].interval, 5000ms);
  }
  EXPECT_EQ(refusal("diag_ping", {{"target", "web"}, {"count", 10001}}),
            "invalid name: count: 1..=10000, or 0 for a continuous run");
  EXPECT_EQ(refusal("diag_ping", {{"target", "-web"}, {"intervalMs", 200}}),
            "invalid name: diagnostics target: a host alias, host name or IP address, got "
            "\"-web\"");
}

TEST_F(DiagStart, TracerouteTakesItsHopLimitAndNeverNotifies) {
  // A notify option is accepted without an error but has no effect: the record lists all three
  // flags as false.
  auto run = start_and_list("diag_traceroute", {{"target", "web"}, {"notify", {true}}});
  EXPECT_EQ(run["kind"], "traceroute");
  EXPECT_EQ(run["port"], nullptr);
  EXPECT_EQ(run["notify"], json::parse(R"({"onUp":false,"onDown":false,"stopOnUp":false})"));
  start_and_list("diag_traceroute", {{"target", "web"}, {"maxHops", 64}});
  start_and_list("diag_traceroute", {{"target", "web"}, {"maxHops", 1}});
  {
    std::lock_guard lock(started_->lock);
    ASSERT_EQ(started_->traceroute.size(), 3u);
    // 30 is the default; 64 and 1 are the two ends of the accepted range, and the loop below tries
    // the values just outside them, 0 and 65.
    EXPECT_EQ(started_->traceroute[0].max_hops, 30);
    EXPECT_EQ(started_->traceroute[1].max_hops, 64);
    EXPECT_EQ(started_->traceroute[2].max_hops, 1);
  }
  for (int hops : {0, 65}) {
    EXPECT_EQ(refusal("diag_traceroute", {{"target", "-x"}, {"maxHops", hops}}),
              "invalid name: maxHops: 1..=64")
        << "the hop limit is checked before the target";
  }
}

TEST_F(DiagStart, TcpWithoutAPortProbesTheTargetsOwnPort) {
  test::SilentListener listener;
  std::filesystem::create_directories(app_.home() / ".ssh");
  test::write_text(app_.home() / ".ssh" / "config", "Host box\n  HostName 127.0.0.1\n  Port " +
                                                        std::to_string(listener.port()) + "\n");
  const json lasting = {{"count", 0}, {"intervalMs", 5000}};
  struct Case {
    json args;
    json port;
  };
  // A null port means the same as no port: the one from the config block. A target without a block
  // falls back to 22, and a port given in the call wins over the config, even where nothing needs
  // to listen.
  const Case cases[] = {
      {{{"target", "box"}}, listener.port()},
      {{{"target", "box"}, {"port", nullptr}}, listener.port()},
      {{{"target", "127.0.0.1"}}, 22},
      {{{"target", "box"}, {"port", 65535}}, 65535},
  };
  for (const auto& c : cases) {
    json args = c.args;
    args.update(lasting);
    EXPECT_EQ(start_and_list("diag_tcp", args)["port"], c.port) << c.args.dump();
  }
}

}  // namespace
}  // namespace pel
