// The background task on a clock the test moves by hand: when it runs, how it gathers bursts
// of wakes into one run, what a forced wake or a sign-out changes, and the vault probe.
#include "sync/sync_background.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "lib/language.h"
#include "support/fake_accounts.h"
#include "support/fake_service.h"
#include "support/fake_task_clock.h"
#include "support/fake_vault.h"
#include "support/sync_device.h"
#include "support/wait.h"
#include "sync/api/vault_api.h"
#include "sync/sync_devices.h"
#include "sync/sync_items.h"
#include "util/runtime.h"

namespace pel {
namespace {

using namespace std::chrono_literals;

constexpr const char* kDevice = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";

// A status read as a new subscription makes one; counts itself done.
asio::awaitable<void> read_status(std::shared_ptr<SyncEngine> engine,
                                  std::shared_ptr<std::atomic<int>> done) {
  auto reading = sync_status(std::move(engine));
  co_await std::move(reading);
  ++*done;
}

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

// The vault exists on the service; devices that know nothing of it find it by probing. A probe
// that could not reach the service is asked again soon, each time later; one the service
// refused waits for the tick or an account change, and a found vault is asked for once per
// loaded user.
TEST_F(SyncBackground, FailedProbeIsAskedAgainSoonOnlyWhenTheServiceWasOutOfReach) {
  auto made = test::make_test_vault();
  auto put = put_vault(*device.api, VaultUpload{made.header, 0});
  const auto stored = std::get<VaultHeader>(block_on(std::move(put)));

  struct Case {
    const char* name;
    const char* device_id;
    std::function<void()> fail;
    std::function<void()> recover;
    // When the probe is asked again without a wake (ms on the task clock), failing each time
    // but the last; none: only the tick or a wake asks again.
    std::vector<std::chrono::milliseconds> repeats;
  };
  const auto vault_path = std::string(kVaultPath);
  const std::vector<Case> cases = {
      {"service down twice",
       "0d6f3a52-7b1e-4c2d-9e8f-1a2b3c4d5e6f",
       [&] { service.script("GET", vault_path, test::FakeResponse::error(503, "DOWN", "x"), 2); },
       [] {},
       {5s, 15s}},
      {"no connection",
       "1e7a4b63-8c2f-4d3e-af90-2b3c4d5e6f70",
       [&] { service.stop_listening(); },
       [&] { service.listen_again(); },
       {5s}},
      {"refused",
       "2f8b5c74-9d3a-4e4f-b0a1-3c4d5e6f7081",
       [&] { service.script("GET", vault_path, test::FakeResponse::error(403, "NOPE", "x")); },
       [] {},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto own_clock = std::make_shared<test::FakeTaskClock>();
    test::SyncTestDevice other{
        accounts, service, c.device_id, c.name,
        SyncTaskOptions{.clock = own_clock, .start_task = false, .watch_folders = false}};
    const auto probed = [&] {
      return other.engine->with_state([](SyncEngineState& state) { return state.probed; });
    };
    c.fail();
    start_sync_task(other.runtime);
    for (std::size_t i = 0; i < c.repeats.size(); ++i) {
      ASSERT_TRUE(own_clock->wait_for_timer(c.repeats[i])) << own_clock->armed();
      EXPECT_FALSE(probed()) << "a failed probe leaves no trace";
      if (i + 1 == c.repeats.size()) c.recover();
      own_clock->advance(c.repeats[i] - own_clock->now());
    }
    if (c.repeats.empty()) {
      ASSERT_TRUE(own_clock->wait_for_timer(300s)) << own_clock->armed();
      EXPECT_FALSE(probed());
      other.runtime->wake_sender.send(WakeReason::accountChanged);
    }
    ASSERT_TRUE(test::wait_until(probed));
    ASSERT_TRUE(own_clock->wait_for_timer(300s)) << own_clock->armed();
    EXPECT_EQ(read_state_file(other.sync_dir()).header, stored);
    ASSERT_FALSE(other.events().empty());
    const auto status = other.events().back()["state"];
    EXPECT_EQ(status["status"], "locked");
    EXPECT_EQ(status["vault"]["vaultId"], stored.vault_id);

    const auto requests = vault_requests();
    other.runtime->wake_sender.send(WakeReason::accountChanged);
    own_clock->advance(300s - own_clock->now());
    ASSERT_TRUE(own_clock->wait_for_timer(600s)) << own_clock->armed();
    EXPECT_EQ(vault_requests(), requests) << "probed once per loaded user";
  }
}

// A second device signs in after the first one made the vault: the sign-in's reload of the state
// and the probe it wakes start together, and a status read starts while they load. That read
// must not put the view it began with (no header) back over the header the probe stored since,
// which would leave the device at "noVault" until the tick. The first reload to read the files
// waits until the others (the background task's and the read's) have started too.
TEST_F(SyncBackground, StatusReadDuringTheSignInKeepsTheHeaderTheProbeFound) {
  auto made = test::make_test_vault();
  auto put = put_vault(*device.api, VaultUpload{made.header, 0});
  const auto stored = std::get<VaultHeader>(block_on(std::move(put)));

  test::SyncTestDevice later{
      accounts, service, test::kDeviceB, "laptop",
      SyncTaskOptions{.clock = clock, .start_task = false, .watch_folders = false}};
  struct Reloads {
    std::mutex lock;
    std::condition_variable changed;
    bool watching = false;
    int started = 0;
    bool paused = false;
    bool released = false;
    // A reload that read the files while the paused one held the view it had read: the two
    // would put their views in place in either order.
    bool overlapped = false;
  };
  auto reloads = std::make_shared<Reloads>();
  later.engine->reload_hook = [reloads](SyncEngine::ReloadStep step) {
    std::unique_lock lock(reloads->lock);
    if (!reloads->watching) return;
    if (step == SyncEngine::ReloadStep::started) {
      ++reloads->started;
    } else if (!reloads->paused) {
      reloads->paused = true;
      reloads->changed.notify_all();
      reloads->changed.wait(lock, [&] { return reloads->released; });
    } else if (!reloads->released) {
      reloads->overlapped = true;
    }
    reloads->changed.notify_all();
  };
  const auto wait_for = [&](auto condition) {
    std::unique_lock lock(reloads->lock);
    return reloads->changed.wait_for(lock, 20s, [&] { return condition(*reloads); });
  };
  const auto user = account_user(*later.api);
  const auto set_user = [&](std::optional<AccountUser> who) {
    later.api->with_account([&](AccountFile& account, const auto&) { account.user = who; });
  };
  set_user(std::nullopt);
  start_sync_task(later.runtime);
  await_tick_at(300s);

  {
    std::lock_guard lock(reloads->lock);
    reloads->watching = true;
  }
  set_user(user);
  on_account_changed(later.app.app());
  ASSERT_TRUE(wait_for([](const Reloads& seen) { return seen.paused; }))
      << "no reload read the files after the sign-in";
  auto reads_done = std::make_shared<std::atomic<int>>(0);
  spawn_detached(read_status(later.engine, reads_done));
  const bool all_started = wait_for([](const Reloads& seen) { return seen.started >= 3; });
  {
    std::lock_guard lock(reloads->lock);
    reloads->released = true;
  }
  reloads->changed.notify_all();
  ASSERT_TRUE(all_started) << "the background task's and the read's reloads never started";
  {
    std::lock_guard lock(reloads->lock);
    EXPECT_FALSE(reloads->overlapped) << "a reload read the files while another held its view";
  }
  ASSERT_TRUE(test::wait_until([&] { return *reads_done == 1; }));

  const auto status = [&] {
    return later.engine->with_state(
        [](SyncEngineState& state) { return status_of_state(state).status; });
  };
  const auto locked_event_sent = [&] {
    const auto events = later.events();
    return std::any_of(events.begin(), events.end(),
                       [](const auto& event) { return event["state"]["status"] == "locked"; });
  };
  EXPECT_TRUE(test::wait_until([&] {
    return status() == SyncStatusKind::locked && locked_event_sent();
  })) << "status "
      << static_cast<int>(status());
  EXPECT_EQ(read_state_file(later.sync_dir()).header, stored);
}

}  // namespace
}  // namespace pel
