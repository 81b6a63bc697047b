// Ping runs: real echoes to loopback through the ICMP socket, and runs that go through the
// system ping, with stand-in tools (shell scripts) and stand-in sockets for the failures:
// the limit of running probes, cancellation, a socket failing mid-run, missing tools.
#include "diag/ping/ping_run.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "diag/diag_fixture.h"
#include "support/fake_task_clock.h"
#include "support/temp_dir.h"
#include "support/test_app.h"
#include "support/wait.h"
#include "util/runtime.h"

namespace pel {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The live children of this process, zombies included (a zombie is a child not yet reaped).
std::size_t child_count() {
  std::size_t count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream children(task.path() / "children");
    for (std::string pid; children >> pid;) ++count;
  }
  return count;
}

TEST(PingRun, LoopbackAnswersEveryEchoWithoutATtl) {
  for (const char* target : {"127.0.0.1", "::1"}) {
    SCOPED_TRACE(target);
    test::TestApp app;
    auto [channel, reference] = app.host().new_channel();
    auto answer =
        app.call("diag_ping",
                 {{"target", target}, {"count", 4}, {"intervalMs", 200}, {"onEvent", reference}});
    ASSERT_TRUE(answer.ok()) << answer.error_message();
    ASSERT_TRUE(test::wait_for_event(*channel, "done"));
    auto messages = test::channel_messages(*channel);
    EXPECT_EQ(test::event_types(messages),
              (std::vector<std::string>{"probe", "probe", "state:up", "probe", "probe", "done"}));
    auto probes = test::of_type(messages, "probe");
    ASSERT_EQ(probes.size(), 4u);
    for (std::size_t i = 0; i < probes.size(); ++i) {
      EXPECT_EQ(probes[i]["seq"], i + 1);
      EXPECT_TRUE(probes[i]["rttMs"].is_number()) << probes[i];
      EXPECT_EQ(probes[i]["ttl"], nullptr) << "an echo through the socket never reports a TTL";
      EXPECT_EQ(probes[i]["address"], target);
    }
    EXPECT_EQ(test::of_type(messages, "state")[0]["initial"], true);
    const auto& summary = messages.back()["summary"];
    EXPECT_EQ(summary["sent"], 4);
    EXPECT_EQ(summary["received"], 4);
    EXPECT_EQ(summary["lossPct"], 0.0);
  }
}

TEST(PingRun, LabelsAndUnavailableMessages) {
  EXPECT_EQ(ping_label("10.0.0.1", "10.0.0.1"), "10.0.0.1");
  EXPECT_EQ(ping_label("web", "10.0.0.1"), "web (10.0.0.1)");
  auto bare = ping_unavailable_error(std::nullopt);
  EXPECT_EQ(bare.kind(), "toolUnavailable");
  EXPECT_EQ(bare.message(),
            "ping (no ICMP socket, no system ping) is not available on this computer");
  EXPECT_EQ(ping_unavailable_error("gone").message(),
            "ping (no ICMP socket, no system ping: gone) is not available on this computer");
}

// A socket that answers every echo in 1 ms, except that it fails at the seqs given.
class StandInPinger : public Pinger {
 public:
  explicit StandInPinger(std::set<std::uint32_t> failing) : failing_(std::move(failing)) {}
  asio::awaitable<ProbeOutcome> echo(std::uint32_t seq, ProbeControl&) override {
    {
      std::lock_guard lock(lock_);
      asked_.push_back(seq);
    }
    if (failing_.count(seq)) co_return probe_outcome::IcmpFailed{};
    co_return probe_outcome::Answered{1.0, std::nullopt};
  }
  std::vector<std::uint32_t> asked() {
    std::lock_guard lock(lock_);
    return asked_;
  }

 private:
  std::set<std::uint32_t> failing_;
  std::mutex lock_;
  std::vector<std::uint32_t> asked_;
};

class PingTool : public ::testing::Test {
 protected:
  // A stand-in for the system ping: a shell script with `body`, which notes each start.
  std::filesystem::path tool(const std::string& body) {
    auto path = dir_.path() / "ping";
    std::ofstream(path) << "#!/bin/sh\necho started >> '" << starts_.string() << "'\n" << body;
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
  }
  PingTools tools(std::shared_ptr<Pinger> pinger, std::optional<std::filesystem::path> program) {
    return PingTools{
        [pinger](const asio::any_io_executor&, const asio::ip::address&) { return pinger; },
        [program](const asio::ip::address& address) -> std::optional<ToolCommand> {
          if (!program) return std::nullopt;
          return ToolCommand{*program, {address.to_string()}, 2s};
        }};
  }
  std::future<RunOutcome> start(PingSettings settings, PingTools tools) {
    return std::async(std::launch::async, [this, settings, tools = std::move(tools)] {
      return block_on(ping_run(fixture_.context(), settings, tools));
    });
  }
  std::size_t starts() {
    std::ifstream file(starts_);
    std::size_t count = 0;
    for (std::string line; std::getline(file, line);) ++count;
    return count;
  }
  void cancel() { diag_cancel(*fixture_.diag, fixture_.context().run_id); }

  test::TempDir dir_;
  std::filesystem::path starts_ = dir_.path() / "starts";
  test::DiagFixture fixture_{NotifyOptions{}, DiagTarget{"127.0.0.1", "127.0.0.1", 22}};
};

TEST_F(PingTool, SixteenHangingToolsHoldBackTheTicksUntilOneIsKilled) {
  // Each tool outlives its 3.5 s limit. The clock moves one interval each time the run has
  // taken a tick and armed the next, and stops once the seventeenth is due: only a freed place
  // can let that one go, and a tick that waited for the next interval would wait for good.
  constexpr TaskClock::Duration interval = 1s;
  auto program = tool("exec sleep 5\n");
  auto clock = std::make_shared<test::FakeTaskClock>();
  auto clocked = tools(nullptr, program);
  clocked.clock = clock;
  std::atomic<bool> sampling{true};
  std::atomic<std::size_t> most_children{0};
  std::thread sampler([&] {
    while (sampling) {
      most_children = std::max<std::size_t>(most_children, child_count());
      std::this_thread::sleep_for(2ms);
    }
  });
  struct Loss {
    Clock::time_point at;
    TaskClock::Duration clock_at;
    std::size_t children = 0;
  };
  std::mutex loss_lock;
  std::optional<Loss> first_loss;
  // Called on the run's strand as the probe goes out, before the run looks at its ticks again.
  fixture_.channel->set_observer([&](const MemoryChannel::Message& message) {
    std::lock_guard lock(loss_lock);
    if (!first_loss && message.json.value("type", "") == "probe")
      first_loss = Loss{Clock::now(), clock->now(), child_count()};
  });
  const auto began = Clock::now();
  auto run = start(PingSettings{0, interval}, clocked);
  bool sixteen = true;
  for (int tick = 1; tick <= 16 && sixteen; ++tick) {
    sixteen = clock->wait_for_timer(tick * interval, 20s);
    clock->advance(interval);
  }
  const bool seventeen = sixteen && test::wait_until([&] { return starts() >= 17; }, 20s);
  cancel();
  auto outcome = run.get();
  sampling = false;
  sampler.join();
  ASSERT_TRUE(sixteen) << clock->armed();
  EXPECT_TRUE(seventeen) << "the waiting tick fires as soon as a place is freed";

  EXPECT_LE(most_children, 16u);
  EXPECT_EQ(child_count(), 0u) << "every tool killed and reaped before the run ended";
  std::lock_guard lock(loss_lock);
  ASSERT_TRUE(first_loss);
  EXPECT_EQ(first_loss->clock_at, 16 * interval) << "the seventeenth tick was due and waiting";
  EXPECT_EQ(first_loss->children, 15u) << "the seventeenth starts only after the first loss";
  EXPECT_GE(first_loss->at - began, 3400ms) << "the first tool is given 2 s + 1.5 s";
  auto probes = test::of_type(fixture_.messages(), "probe");
  ASSERT_FALSE(probes.empty());
  EXPECT_EQ(probes[0]["seq"], 1);
  EXPECT_EQ(probes[0]["rttMs"], nullptr);
  EXPECT_FALSE(outcome.error);
}

TEST_F(PingTool, CancellingWithSixteenRunningReportsNoneOfThem) {
  auto program = tool("exec sleep 5\n");
  // Ticks 20 ms apart fill the sixteen places long before the first tool's 3.5 s are up, even
  // on a loaded machine.
  auto run = start(PingSettings{0, 20ms}, tools(nullptr, program));
  ASSERT_TRUE(test::wait_until([&] { return child_count() == 16; }, 20s));
  cancel();
  auto outcome = run.get();
  EXPECT_EQ(child_count(), 0u);
  EXPECT_EQ(test::event_types(fixture_.messages()), std::vector<std::string>{});
  EXPECT_EQ(outcome.summary.sent, 0u);
  EXPECT_FALSE(outcome.error);
}

TEST_F(PingTool, ASocketFailingMidRunHandsItsSeqToTheTool) {
  auto program = tool("echo '64 bytes from 127.0.0.1: icmp_seq=1 ttl=64 time=0.5 ms'\n");
  auto pinger = std::make_shared<StandInPinger>(std::set<std::uint32_t>{3});
  auto outcome = start(PingSettings{4, 200ms}, tools(pinger, program)).get();
  EXPECT_EQ(pinger->asked(), (std::vector<std::uint32_t>{1, 2, 3}));
  EXPECT_EQ(starts(), 2u);
  auto probes = test::of_type(fixture_.messages(), "probe");
  ASSERT_EQ(probes.size(), 4u);
  // A later probe may finish first (the tool's two runs overlap on a busy machine).
  std::sort(probes.begin(), probes.end(),
            [](const json& a, const json& b) { return a["seq"] < b["seq"]; });
  for (std::size_t i = 0; i < probes.size(); ++i) {
    EXPECT_EQ(probes[i]["seq"], i + 1);
    EXPECT_EQ(probes[i]["ttl"], i < 2 ? json(nullptr) : json(64)) << probes[i];
    EXPECT_EQ(probes[i]["rttMs"], i < 2 ? 1.0 : 0.5);
  }
  EXPECT_FALSE(outcome.error);
  EXPECT_EQ(outcome.summary.sent, 4u);
  EXPECT_EQ(outcome.summary.received, 4u);
}

TEST_F(PingTool, MissingToolsEndTheRun) {
  struct Case {
    const char* name;
    std::shared_ptr<Pinger> pinger;
    std::optional<std::filesystem::path> program;
    std::uint64_t sent;
    std::string message;
  };
  const std::string missing = (dir_.path() / "missing").string();
  const std::vector<Case> cases = {
      {"no socket, no tool", nullptr, std::nullopt, 0,
       "ping (no ICMP socket, no system ping) is not available on this computer"},
      {"socket fails, no tool", std::make_shared<StandInPinger>(std::set<std::uint32_t>{3}),
       std::nullopt, 2, "ping (no ICMP socket, no system ping) is not available on this computer"},
      {"tool file gone", nullptr, dir_.path() / "missing", 0,
       "ping (no ICMP socket, no system ping: " + missing +
           ": No such file or directory) is not available on this computer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::DiagFixture fixture{NotifyOptions{}, DiagTarget{"127.0.0.1", "127.0.0.1", 22}};
    auto outcome =
        block_on(ping_run(fixture.context(), PingSettings{4, 200ms}, tools(c.pinger, c.program)));
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->kind(), "toolUnavailable");
    EXPECT_EQ(outcome.error->message(), c.message);
    EXPECT_EQ(outcome.summary.sent, c.sent);
    EXPECT_EQ(test::of_type(fixture.messages(), "probe").size(), c.sent);
  }
}

}  // namespace
}  // namespace pel
