// Many sessions at once on one machine, each with an SFTP channel, a metrics channel and a
// terminal: every connection's thread must take up its work as soon as it is queued or the
// server has answered, however busy the others are.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "lib/call.h"
#include "ssh/ssh_state.h"
#include "support/ssh_session_app.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace pel {
namespace {

using nlohmann::json;

constexpr int kServers = 4;
constexpr int kSessions = 32;

// How long the metrics may keep a session waiting while no session gets an answer to anything.
constexpr auto kStandstill = std::chrono::seconds(20);

// What one session saw going wrong; empty when everything answered. `answered` counts the
// answers of every session: the work of all of them moving on.
std::vector<std::string> exercise_session(test::SshSessionApp& session_app, int index,
                                          const std::string& folder,
                                          std::atomic<std::uintmax_t>& answered,
                                          std::chrono::milliseconds& metrics_took) {
  auto& app = session_app.app;
  std::vector<std::string> faults;
  const auto note = [&](const std::string& step, const CallAnswer& answer) {
    ++answered;
    if (!answer.ok()) faults.push_back(step + ": " + answer.error_message());
    return answer.ok();
  };
  auto events = app.host().new_channel();
  auto connected = app.call("ssh_connect",
                            {{"alias", "box" + std::to_string(index)}, {"onEvent", events.second}});
  if (!note("connect", connected)) return faults;
  const auto id = connected.value["sessionId"].get<std::uint32_t>();

  auto output = session_app.recorded_channel();
  auto opened =
      app.call("ssh_terminal_open",
               {{"sessionId", id}, {"cols", 80}, {"rows", 24}, {"onOutput", output.second}});
  for (int listing = 0; listing < 3; ++listing) {
    auto listed = app.call("sftp_list", {{"sessionId", id}, {"path", folder}});
    if (note("sftp_list", listed) && listed.value["entries"].size() != 8) {
      faults.push_back("sftp_list: " + listed.value.dump());
    }
  }
  // The metrics take their time on a busy machine (a shell and its script per session, on
  // the same cores as the servers): they may take as long as the sessions around them keep
  // getting answers. A wake-up lost holds them while everything else has finished.
  const auto asked = std::chrono::steady_clock::now();
  auto stats = start_call(app.dispatcher(), "ssh_host_stats", {{"sessionId", id}});
  const bool arrived = test::wait_while_moving(
      [&] { return stats.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
      [&] { return answered.load(); }, kStandstill);
  if (arrived) {
    metrics_took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - asked);
    note("ssh_host_stats", stats.get());
  } else {
    faults.push_back("ssh_host_stats: no answer, and no session got one for 20 seconds");
  }
  if (note("ssh_terminal_open", opened)) {
    const auto terminal = opened.value.get<std::uint32_t>();
    const auto marker = "session-" + std::to_string(index) + "-says-$((6*7))";
    note("ssh_terminal_write",
         app.call("ssh_terminal_write", {{"id", terminal}, {"data", "echo " + marker + "\n"}}));
    const auto expected = "session-" + std::to_string(index) + "-says-42";
    if (output.first->wait_for_output(expected) == std::string::npos) {
      faults.push_back("terminal output: " + output.first->output());
    }
    note("ssh_terminal_write",
         app.call("ssh_terminal_write", {{"id", terminal}, {"data", "exit\n"}}));
    if (!output.first->wait_ended()) faults.push_back("the terminal never ended");
  }
  note("ssh_disconnect", app.call("ssh_disconnect", {{"sessionId", id}}));
  return faults;
}

TEST(ConcurrentSessions, ThirtyTwoSessionsListMeasureAndTypeAtOnce) {
  std::vector<std::unique_ptr<test::SshdServer>> servers;
  for (int i = 0; i < kServers; ++i) {
    servers.push_back(std::make_unique<test::SshdServer>(
        test::SshdOptions{.sftp = test::SftpSubsystem::sftp_server}));
  }
  test::TempDir folder;
  for (int i = 0; i < 8; ++i) test::write_text(folder.path() / ("file-" + std::to_string(i)), "x");

  test::SshSessionApp session_app;
  // No timer moves the connections' loops: a wake-up lost or data left in libssh's buffers
  // would hold its work until a time-out.
  ConnectTimings timings;
  timings.default_keepalive_interval = std::chrono::hours(1);
  timings.idle_wake = std::chrono::hours(1);
  session_app.app.app().state<SshState>()->set_timings(timings);
  session_app.app.app().state<SshState>()->set_metrics_time_limit(std::chrono::hours(1));
  std::string config;
  std::string known_hosts;
  // An alias of its own per session: a connect to an alias that is already open answers with
  // that session, and then one session's disconnect would end another's work.
  for (int i = 0; i < kSessions; ++i) {
    config += servers[i % kServers]->config_block("box" + std::to_string(i));
  }
  for (int i = 0; i < kServers; ++i) {
    known_hosts += "[127.0.0.1]:" + std::to_string(servers[i]->port()) + " " +
                   servers[i]->host_key_algorithm() + " " + servers[i]->host_key_base64() + "\n";
  }
  test::write_ssh_config(session_app.app.home(), config);
  std::filesystem::create_directories(session_app.app.app_data());
  test::write_text(session_app.app.app_data() / "known_hosts", known_hosts);

  std::atomic<std::uintmax_t> answered = 0;
  std::vector<std::chrono::milliseconds> metrics_took(kSessions);
  std::vector<std::future<std::vector<std::string>>> sessions;
  for (int index = 0; index < kSessions; ++index) {
    sessions.push_back(std::async(std::launch::async, [&, index] {
      return exercise_session(session_app, index, folder.path().string(), answered,
                              metrics_took[index]);
    }));
  }
  for (int index = 0; index < kSessions; ++index) {
    for (const auto& fault : sessions[index].get()) {
      ADD_FAILURE() << "session " << index << ": " << fault;
    }
  }
  // How late the metrics came, for the log: past the product's five seconds on a busy machine.
  RecordProperty("slowest_metrics_ms", std::to_string(std::ranges::max(metrics_took).count()));
}

}  // namespace
}  // namespace pel
