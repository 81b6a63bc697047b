// A refusal quotes what the caller sent by its first characters only: a huge value never comes
// back as a huge message, whichever command's own check refuses it.
#include <gtest/gtest.h>

#include "support/fake_accounts.h"
#include "support/fake_service.h"
#include "support/fake_vault.h"
#include "support/sshd_server.h"
#include "support/sync_device.h"
#include "support/test_app.h"
#include "sync/api/vault_api.h"
#include "sync/sync_devices.h"
#include "util/runtime.h"

namespace pel {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// A device signed in to the fake service with its vault unlocked, and an SSH session to a real
// sshd whose SFTP side is OpenSSH's own: so that the sync and SFTP commands reach the checks
// that quote the value, past their sign-in and connection checks.
class LongValues : public ::testing::Test {
 protected:
  void SetUp() override {
    auto vault = test::make_test_vault();
    block_on(put_vault(*device.api, VaultUpload{vault.header, 0}));
    device.unlock(vault);

    test::SshdOptions options;
    options.sftp = test::SftpSubsystem::sftp_server;
    server.emplace(options);
    test::write_ssh_config(app().home(), server->config_block("box"));
    test::write_text(app().app_data() / "known_hosts",
                     "[127.0.0.1]:" + std::to_string(server->port()) + " " +
                         server->host_key_algorithm() + " " + server->host_key_base64() + "\n");
    auto answer = app().call("ssh_connect", {{"alias", "box"}, {"onEvent", channel().second}});
    ASSERT_TRUE(answer.ok()) << answer.error_message();
    session = answer.value["sessionId"].get<std::uint32_t>();
  }

  test::TestApp& app() { return device.app; }
  std::pair<std::shared_ptr<MemoryChannel>, json> channel() { return app().host().new_channel(); }

  test::FakeService service;
  test::FakeAccounts accounts{service};
  test::FakeVault fake_vault{service, accounts};
  test::SyncTestDevice device{accounts, service, test::kDeviceA, "desk"};
  std::optional<test::SshdServer> server;
  std::uint32_t session = 0;
};

TEST_F(LongValues, EveryRefusalQuotesAnExcerptOfTheValue) {
  const std::string letters(1 << 20, 'a');
  const std::string absolute = "/" + letters;
  const std::string home = app().home().string();
  test::write_text(app().home() / "item.txt", "kept");
  const auto on_event = [this] { return channel().second; };
  const json sftp = {{"kind", "sftp"}, {"sessionId", session}};
  const json local = {{"kind", "local"}};
  const auto transfer = [&](const json& from, const json& to, const std::string& source,
                            const std::string& dest) {
    json request = {
        {"from", from}, {"to", to}, {"sources", {source}}, {"destDir", dest}, {"mode", "copy"}};
    return json{{"request", request}};
  };
  struct Case {
    std::string command;
    json args;
    // The command answers at once and streams its failure on its channel, as the last event.
    bool streams_failure = false;
  };
  const Case cases[] = {
      {"fs_open", {{"path", absolute}}},
      {"fs_open", {{"path", letters}}},
      {"fs_list", {{"path", absolute}}},
      {"fs_list", {{"path", letters}}},
      {"fs_create_dir", {{"parent", absolute}, {"name", "x"}}},
      {"fs_create_dir", {{"parent", home}, {"name", letters}}},
      {"fs_rename", {{"path", absolute}, {"newName", "x"}}},
      {"fs_rename", {{"path", home + "/item.txt"}, {"newName", letters}}},
      {"fs_reveal", {{"path", absolute}}},
      {"fs_reveal", {{"path", letters}}},
      {"fs_watch", {{"path", absolute}, {"onEvent", on_event()}}},
      {"fs_watch", {{"path", letters}, {"onEvent", on_event()}}},
      {"diag_ping", {{"target", letters}, {"onEvent", on_event()}}},
      {"diag_traceroute", {{"target", letters}, {"onEvent", on_event()}}},
      {"diag_tcp", {{"target", letters}, {"onEvent", on_event()}}},
      {"diag_resolve", {{"target", letters}}},
      {"ssh_connect", {{"alias", letters}, {"onEvent", on_event()}}},
      {"ssh_key_delete", {{"name", letters}}},
      {"sync_conflict", {{"itemId", letters}}},
      {"sync_missing", {{"itemId", letters}, {"action", "restore"}}},
      {"sync_resolve", {{"itemId", letters}, {"choice", "local"}}},
      {"sync_set_policy", {{"kind", "sshConfig"}, {"name", letters}, {"policy", "sync"}}},
      {"sftp_list", {{"sessionId", session}, {"path", absolute}}},
      {"sftp_delete", {{"sessionId", session}, {"paths", {absolute}}}},
      {"sftp_chmod", {{"sessionId", session}, {"path", absolute}, {"mode", 0600}}},
      {"transfer_start", transfer(sftp, local, absolute, home), true},
      {"transfer_start", transfer(local, sftp, home + "/item.txt", absolute), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    std::string message;
    if (c.streams_failure) {
      auto [events, argument] = channel();
      json args = c.args;
      args["onEvent"] = argument;
      auto answer = app().call(c.command, args);
      ASSERT_TRUE(answer.ok()) << answer.error_message().substr(0, 300);
      ASSERT_TRUE(events->wait_until([](const auto&, bool ended) { return ended; }, 30s));
      const auto last = events->messages().back().json;
      EXPECT_EQ(last["type"], "failed");
      message = last["error"]["message"].get<std::string>();
    } else {
      auto answer = app().call(c.command, c.args);
      EXPECT_FALSE(answer.ok());
      message = answer.error_message();
    }
    EXPECT_LT(message.size(), 1000u) << message.substr(0, 300);
    if (message.find("aaaa") != std::string::npos)
      EXPECT_NE(message.find("…"), std::string::npos) << message;
  }
  EXPECT_EQ(test::read_text(app().home() / "item.txt"), "kept");
}

}  // namespace
}  // namespace pel
