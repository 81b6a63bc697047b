// The background task on a clock the test moves by hand: when it runs, how it gathers bursts
// of wakes into one run, what a forced wake or a sign-out changes, and the vault probe.
#include "sync/sync_background.h"

#include <gtest/gtest.h>

#include "lib/language.h"
#include "support/fake_accounts.h"
#include "support/fake_service.h"
#include "support/fake_task_clock.h"
#include "support/fake_vault.h"
#include "support/sync_device.h"
#include "support/wait.h"
#include "sync/api/vault_api.h"
#include "util/runtime.h"

namespace pel {
namespace {

using namespace std::chrono_literals;

constexpr const char* kDevice = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";

class SyncBackground : public ::testing::Test {
 protected:
  void SetUp() override { set_messages_in_english(true); }

  // Runs make exactly one header request each; probes make one too, but only without a
  // stored header.
  std::size_t vault_requests() const {
    std::size_t count = 0;
    for (const auto& request : service.requests())
      count += request.method == "GET" && request.path == kVaultPath;
    return count;
  }
  void create_vault_and_unlock() {
    auto made = test::make_test_vault();
    auto put = put_vault(*device.api, VaultUpload{made.header, 0});
    made.header = std::get<VaultHeader>(block_on(std::move(put)));
    device.unlock(made);
  }
  // Waits until the task waits for its tick at `at` (so everything before it is done).
  void await_tick_at(std::chrono::milliseconds at) {
    ASSERT_TRUE(clock->wait_for_timer(at))
        << "the task never waited for " << at.count() << " ms; " << clock->armed();
  }
  void send(WakeReason reason) { device.runtime->wake_sender.send(reason); }

  test::FakeService service;
  test::FakeAccounts accounts{service};
  test::FakeVault fake_vault{service, accounts};
  std::shared_ptr<test::FakeTaskClock> clock = std::make_shared<test::FakeTaskClock>();
  test::SyncTestDevice device{
      accounts, service, kDevice, "desk",
      SyncTaskOptions{.clock = clock, .start_task = false, .watch_folders = false}};
};

TEST_F(SyncBackground, StoredKeyRunsAtStartThenEveryFiveMinutesAndBurstsMakeOneRun) {
  create_vault_and_unlock();
  const auto before = vault_requests();
  start_sync_task(device.runtime);
  await_tick_at(300s);
  EXPECT_EQ(vault_requests(), before + 1) << "one run at start";

  clock->advance(299s);
  clock->advance(1s);
  await_tick_at(600s);
  EXPECT_EQ(vault_requests(), before + 2) << "one run on the tick";

  // Ten local changes within the settle time: one run after it.
  send(WakeReason::localChange);
  ASSERT_TRUE(clock->wait_for_timer(303s));
  for (int more = 0; more < 9; ++more) send(WakeReason::localChange);
  clock->advance(3s);
  await_tick_at(600s);
  EXPECT_EQ(vault_requests(), before + 3) << clock->armed();

  // Automatic sync off: a local change runs nothing, unless a forced wake joins it.
  device.engine->with_state([](SyncEngineState& state) { state.auto_sync = false; });
  send(WakeReason::localChange);
  ASSERT_TRUE(clock->wait_for_timer(306s));
  clock->advance(3s);
  await_tick_at(600s);
  EXPECT_EQ(vault_requests(), before + 3);
  send(WakeReason::localChange);
  ASSERT_TRUE(clock->wait_for_timer(309s));
  send(WakeReason::forced);
  clock->advance(3s);
  await_tick_at(600s);
  EXPECT_EQ(vault_requests(), before + 4);
  send(WakeReason::forced);
  await_tick_at(600s);
  test::wait_until([&] { return vault_requests() == before + 5; });
  EXPECT_EQ(vault_requests(), before + 5);

  // A tick that falls due while the task is busy (here: long overdue) fires once, and the
  // next one comes a period after it.
  device.engine->with_state([](SyncEngineState& state) { state.auto_sync = true; });
  clock->advance(900s);
  await_tick_at(1509s);
  EXPECT_EQ(vault_requests(), before + 6);
}

TEST_F(SyncBackground, SignedOutTicksAndWakesSendNothing) {
  create_vault_and_unlock();
  start_sync_task(device.runtime);
  await_tick_at(300s);
  device.api->with_account([](AccountFile& account, const auto&) { account.user.reset(); });
  const auto requests = service.requests().size();
  const auto events = device.events().size();
  clock->advance(300s);
  await_tick_at(600s);
  for (auto reason : {WakeReason::accountChanged, WakeReason::forced, WakeReason::fileChanged})
    send(reason);
  // The wakes queued before the tick are handled first.
  clock->advance(300s);
  await_tick_at(900s);
  EXPECT_EQ(service.requests().size(), requests);
  // The tick's reload of the signed-out context is the one state event.
  const auto all = device.events();
  ASSERT_EQ(all.size(), events + 1);
  EXPECT_EQ(all.back()["state"]["status"], "signedOut");
}

TEST_F(SyncBackground, AccountChangeProbesOnceForAVaultMadeElsewhere) {
  // The vault exists on the service; this device knows nothing of it.
  auto made = test::make_test_vault();
  auto put = put_vault(*device.api, VaultUpload{made.header, 0});
  const auto stored = std::get<VaultHeader>(block_on(std::move(put)));

  service.script("GET", std::string(kVaultPath),
                 test::FakeResponse::error(503, "DOWN", "maintenance"));
  start_sync_task(device.runtime);
  await_tick_at(300s);
  EXPECT_FALSE(device.engine->with_state([](SyncEngineState& state) { return state.probed; }))
      << "a failed probe leaves no trace";

  send(WakeReason::accountChanged);
  test::wait_until([&] {
    return device.engine->with_state([](SyncEngineState& state) { return state.probed; });
  });
  await_tick_at(300s);
  EXPECT_EQ(read_state_file(device.sync_dir()).header, stored);
  const auto status = device.events().back()["state"];
  EXPECT_EQ(status["status"], "locked");
  EXPECT_EQ(status["vault"]["vaultId"], stored.vault_id);

  const auto requests = vault_requests();
  send(WakeReason::accountChanged);
  clock->advance(300s);
  await_tick_at(600s);
  EXPECT_EQ(vault_requests(), requests) << "probed once per loaded user";
}

}  // namespace
}  // namespace pel
