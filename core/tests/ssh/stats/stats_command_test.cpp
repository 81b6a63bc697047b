// ssh_host_stats against a real sshd on loopback: a real snapshot of this host, one request per
// session at a time, and the time limit against a server whose command never answers.
#include <gtest/gtest.h>

#include <future>

#include "ssh/ssh_state.h"
#include "support/ssh_session_app.h"
#include "support/wait.h"
#include "util/time.h"

namespace pel {
namespace {

using namespace std::chrono_literals;

class HostStatsCommand : public ::testing::Test, public test::SshSessionApp {
 public:
  CallAnswer stats(std::uint32_t session_id) {
    return app.call("ssh_host_stats", {{"sessionId", session_id}});
  }
};

TEST_F(HostStatsCommand, ReadsThisLinuxHost) {
  test::SshdServer server;
  const auto session = connect(server, "box");
  const auto before = now_ms();
  auto answer = stats(session);
  ASSERT_TRUE(answer.ok()) << answer.error_message();
  const auto& record = answer.value;
  std::vector<std::string> keys;
  for (const auto& item : record.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"os", "supported", "cpu", "memory", "network",
                                            "uptimeSecs", "sessions", "disk", "sampledAtMs"}));
  EXPECT_EQ(record["os"], "Linux");
  EXPECT_EQ(record["supported"], true);
  EXPECT_GT(record["cpu"]["total"].get<std::uint64_t>(),
            record["cpu"]["idle"].get<std::uint64_t>());
  const auto total_kb = record["memory"]["totalKb"].get<std::uint64_t>();
  const auto meminfo = test::read_text("/proc/meminfo");
  const auto total_line = meminfo.substr(0, meminfo.find('\n'));
  EXPECT_NE(total_line.find(" " + std::to_string(total_kb) + " kB"), std::string::npos)
      << total_line;
  EXPECT_LE(record["memory"]["availableKb"].get<std::uint64_t>(), total_kb);
  EXPECT_TRUE(record["network"].is_object());
  EXPECT_GT(record["uptimeSecs"].get<double>(), 0.0);
  EXPECT_TRUE(record["sessions"].is_array());
  EXPECT_EQ(record["disk"]["mount"], "/");
  EXPECT_LE(record["disk"]["usePercent"].get<int>(), 100);
  EXPECT_GE(record["sampledAtMs"].get<std::int64_t>(), before);
  EXPECT_LE(record["sampledAtMs"].get<std::int64_t>(), now_ms());

  // Each request has its own channel: a second one on the same session works as well.
  EXPECT_TRUE(stats(session).ok());
}

TEST_F(HostStatsCommand, ASilentServerIsCutOffAndOneRequestRunsAtATime) {
  // The server accepts the exec but its command never reads, prints or ends.
  test::SshdServer server({.extra_config = {"ForceCommand exec sleep 600"}});
  const auto session = connect(server, "box");
  app.app().state<SshState>()->set_metrics_time_limit(1500ms);

  auto slow = std::async(std::launch::async, [&] { return stats(session); });
  // The first request holds the session's metrics lock from its start until it answers.
  auto lock = app.app().state<SshState>()->lookup_session(session).metrics_lock;
  test::wait_until([&] { return lock->is_locked(); });
  auto refused = stats(session);
  EXPECT_EQ(refused.error_kind(), "busy");
  EXPECT_EQ(refused.error_message(),
            "still reading the server metrics of SSH session " + std::to_string(session));

  auto timed_out = slow.get();
  EXPECT_EQ(timed_out.error_kind(), "timeout");
  EXPECT_EQ(timed_out.error_message(), "the server metrics did not arrive within 5 seconds");
  EXPECT_FALSE(lock->is_locked()) << "the lock outlived the request";
  EXPECT_EQ(stats(session).error_kind(), "timeout") << "a later request runs again";
}

TEST_F(HostStatsCommand, SessionsThatAreNotOpen) {
  test::SshdServer server;
  const auto session = connect(server, "box");
  ASSERT_TRUE(app.call("ssh_disconnect", {{"sessionId", session}}).ok());
  for (std::uint32_t id : {session, 99u}) {
    auto answer = stats(id);
    EXPECT_EQ(answer.error_kind(), "notConnected");
    EXPECT_EQ(answer.error_message(), "SSH session " + std::to_string(id) + " is not connected");
  }
}

}  // namespace
}  // namespace pel
