// The status commands through the real dispatcher: subscriptions and their limit, a run on
// demand, the status following the account, the activity log, and a program without an
// engine.
#include "sync/sync_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fs/private_dir.h"
#include "lib/language.h"
#include "ssh/keys/key_fixtures.h"
#include "support/fake_accounts.h"
#include "support/fake_service.h"
#include "support/fake_vault.h"
#include "support/held_call.h"
#include "support/sync_device.h"
#include "support/test_app.h"
#include "sync/api/vault_api.h"
#include "util/runtime.h"

namespace pel {
namespace {

constexpr const char* kCommandsDevice = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";

class SyncCommands : public ::testing::Test {
 protected:
  // Empties the subscriber list first, so the counts and the order of dropping in these tests
  // depend only on the channels each test adds itself.
  void SetUp() override {
    set_messages_in_english(true);
    std::lock_guard hold(device.runtime->subscribers->lock);
    device.runtime->subscribers->channels.clear();
  }
  std::size_t subscribers() {
    std::lock_guard hold(device.runtime->subscribers->lock);
    return device.runtime->subscribers->channels.size();
  }
  // Takes the queued wakes out until none is left, so a second call shows only what was sent since
  // the first.
  std::vector<WakeReason> wakes() {
    std::vector<WakeReason> taken;
    while (auto reason = device.runtime->unstarted_wakes->try_receive()) taken.push_back(*reason);
    return taken;
  }

  // The order of these members matters: the accounts and the vault are built on the service, and
  // the device on the accounts and the service, so each must be declared after what it uses and is
  // destroyed before it.
  test::FakeService service;
  test::FakeAccounts accounts{service};
  test::FakeVault fake_vault{service, accounts};
  test::SyncTestDevice device{accounts, service, kCommandsDevice, "desk"};
};

TEST_F(SyncCommands, NineSubscriptionsDropTheFirstAndAClosedChannelIsNotRegistered) {
  std::vector<std::shared_ptr<MemoryChannel>> channels;
  // Nine is one more than the list holds: the ninth registration pushes out channel 0 and leaves
  // channels 1 to 8.
  for (int n = 0; n < 9; ++n) {
    auto [channel, argument] = device.app.host().new_channel();
    const auto answer = device.app.call("sync_subscribe", {{"onEvent", argument}});
    ASSERT_TRUE(answer.ok()) << answer.error_message();
    EXPECT_TRUE(answer.value.is_null());
    const auto messages = channel->messages();
    // A subscription is answered with the current state at once, so the channel holds exactly one
    // message before any event is emitted.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].json["type"], "state");
    EXPECT_EQ(messages[0].json["state"]["status"], "noVault");
    channels.push_back(channel);
  }
  EXPECT_EQ(subscribers(), kMaxSyncSubscribers);
  // The remaining eight now hold two messages each, their first state and this progress, while
  // channel 0 stays at one.
  emit_sync_event(*device.engine, SyncProgress{SyncStage::pull, 1, 1});
  EXPECT_EQ(channels[0]->messages().size(), 1u) << "the oldest was dropped";
  for (std::size_t n = 1; n < channels.size(); ++n)
    EXPECT_EQ(channels[n]->messages().size(), 2u) << n;

  auto [closed, argument] = device.app.host().new_channel();
  // Closed before the call, so the subscription has to fail without taking a place in the full
  // list.
  closed->close();
  const auto answer = device.app.call("sync_subscribe", {{"onEvent", argument}});
  EXPECT_EQ(answer.error_kind(), "other");
  EXPECT_EQ(subscribers(), kMaxSyncSubscribers);
  emit_sync_event(*device.engine, SyncProgress{SyncStage::pull, 2, 2});
  // Channel 1 is now the oldest, the one a wrongly registered channel would push out. Its three
  // messages are the state and both progress events.
  EXPECT_EQ(channels[1]->messages().size(), 3u) << "nothing was pushed out by the failed one";
}

TEST_F(SyncCommands, StateFollowsTheAccountAndWakesTheEngineOnlyOnAChange) {
  // The device's context was loaded at start; a sign-out is a change.
  device.api->with_account([](AccountFile& account, const auto&) { account.user.reset(); });
  // This call notices that the user is gone and queues the one wake; the next call finds nothing
  // changed and queues none.
  auto answer = device.app.call("sync_state");
  ASSERT_TRUE(answer.ok()) << answer.error_message();
  EXPECT_EQ(answer.value["status"], "signedOut");
  EXPECT_THAT(wakes(), ::testing::ElementsAre(WakeReason::accountChanged));
  answer = device.app.call("sync_state");
  EXPECT_EQ(answer.value["status"], "signedOut");
  EXPECT_THAT(wakes(), ::testing::IsEmpty());
}

TEST_F(SyncCommands, RunOnDemandAndTheActivityLog) {
  // Without a vault header the run is refused as noVault, before the question of keys comes up.
  auto answer = device.app.call("sync_now");
  EXPECT_EQ(answer.error_kind(), "noVault");
  answer = device.app.call("sync_log");
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(answer.value, ojson::array()) << "a refused run logs nothing";

  auto made = test::make_test_vault();
  auto put = put_vault(*device.api, VaultUpload{made.header, 0});
  // Keeps the header as the service returned it, so the device is unlocked with what is stored
  // there. If the upload gave another result, std::get throws and the test fails here.
  made.header = std::get<VaultHeader>(block_on(std::move(put)));
  device.unlock(made);
  // Drops only the unlocked part and leaves the header, so the refusal changes from noVault to
  // vaultLocked.
  device.engine->with_state([](SyncEngineState& state) { state.unlocked.reset(); });
  answer = device.app.call("sync_now");
  EXPECT_EQ(answer.error_kind(), "vaultLocked");

  device.unlock(made);
  // The only local item of this test, which is why the run lists one item and logs 1 sent.
  test::write_text(device.engine->app_data / "known_hosts", "web ssh-ed25519 AAAA\n");
  answer = device.app.call("sync_now");
  ASSERT_TRUE(answer.ok()) << answer.error_message();
  EXPECT_EQ(answer.value["status"], "idle");
  EXPECT_TRUE(answer.value["lastSyncAt"].is_number());
  ASSERT_EQ(answer.value["items"].size(), 1u);
  EXPECT_EQ(answer.value["items"][0]["status"], "synced");

  answer = device.app.call("sync_log");
  ASSERT_TRUE(answer.ok());
  // One entry for three runs: the run refused for the locked vault left no line either.
  ASSERT_EQ(answer.value.size(), 1u);
  const auto& entry = answer.value[0];
  EXPECT_TRUE(entry["at"].is_number());
  EXPECT_EQ(entry["level"], "info");
  EXPECT_EQ(entry["message"], "Sync finished: 0 received, 1 sent");
  // Position 0 of the dumped text is the opening brace, so finding the quoted key at 1 means it
  // comes first.
  EXPECT_EQ(entry.dump().find("\"at\""), 1u) << "keys in the order at, level, message";
}

// The page decides on a new key and at once asks for a run: the run carries the decision,
// however the two calls' tasks are scheduled. The decision is held back at its start until the
// run has answered or waits for it.
TEST_F(SyncCommands, ARunAskedForRightAfterADecisionCarriesIt) {
  auto made = test::make_test_vault();
  auto put = put_vault(*device.api, VaultUpload{made.header, 0});
  made.header = std::get<VaultHeader>(block_on(std::move(put)));
  device.unlock(made);
  const auto ssh = device.app.home() / ".ssh";
  ensure_private_dir(ssh);
  test::make_openssh_fixture(ssh, "id_shared", {.type = "ed25519"});

  test::HeldCall held("sync_set_policy");
  // The hook has to be in place before the decision is started, or its task could run through
  // without being held.
  device.app.dispatcher().set_task_hook(held.hook());
  auto decided = start_call(device.app.dispatcher(), "sync_set_policy",
                            {{"kind", "sshKey"}, {"name", "id_shared"}, {"policy", "sync"}});
  auto run = start_call(device.app.dispatcher(), "sync_now", nlohmann::json::object());
  // The run is awaited before the decision is let go. A run that waits for the decision ends the
  // hold itself; one that does not would answer here without the key and fail the status check
  // below. Letting go afterwards lets the decision finish in that case too.
  ASSERT_EQ(run.wait_for(std::chrono::seconds(120)), std::future_status::ready);
  const auto ran = run.get();
  held.let_go();
  ASSERT_EQ(decided.wait_for(std::chrono::seconds(120)), std::future_status::ready);
  ASSERT_TRUE(decided.get().ok());
  ASSERT_TRUE(ran.ok()) << ran.error_message();
  // A start value no item carries, so a failure tells a key missing from the list from one listed
  // with another status.
  std::string status = "absent";
  for (const auto& item : ran.value["items"])
    if (item["kind"] == "sshKey" && item["name"] == "id_shared") status = item["status"];
  EXPECT_EQ(status, "synced");
}

TEST(SyncCommandsWithoutEngine, EveryCommandIsRefused) {
  // Clearing the home folder before the program starts leaves it without a sync engine.
  test::TestApp app(true, [](Places& places) { places.home.reset(); });
  auto [channel, argument] = app.host().new_channel();
  for (const auto& [name, args] : std::vector<std::pair<std::string, nlohmann::json>>{
           {"sync_state", nlohmann::json::object()},
           {"sync_subscribe", {{"onEvent", argument}}},
           {"sync_now", nlohmann::json::object()},
           {"sync_log", nlohmann::json::object()}}) {
    const auto answer = app.call(name, args);
    EXPECT_EQ(answer.error_kind(), "other") << name;
    EXPECT_EQ(answer.error_message(), "sync is unavailable: no home or app data folder") << name;
  }
  // The refused subscription must not have sent a first state to its channel.
  EXPECT_TRUE(channel->messages().empty());
}

}  // namespace
}  // namespace pel
