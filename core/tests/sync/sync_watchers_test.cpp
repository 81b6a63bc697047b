// The sync engine's folder watchers on real inotify: what an outside edit, the engine's own
// apply, a folder made later, a deletion and lost events do to the wake channel.
#include "sync/sync_watchers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "fs/private_dir.h"
#include "support/fake_accounts.h"
#include "support/fake_service.h"
#include "support/fake_vault.h"
#include "support/sync_device.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "sync/local_writers.h"
#include "sync/sync_runtime.h"
#include "util/runtime.h"

namespace pel {
namespace {

using namespace std::chrono_literals;

constexpr auto kWindow = 200ms;

class SyncWatchers : public ::testing::Test {
 protected:
  SyncWatchers() {
    ensure_private_dir(ssh_dir);
    test::write_text(ssh_dir / "config", "Include conf.d/*\nHost web\n");
    start_sync_watchers(*device.runtime);
    drain();
  }

  // The fileChanged wakes received by now.
  std::size_t drain() {
    std::size_t count = 0;
    while (auto reason = device.runtime->unstarted_wakes->try_receive()) {
      EXPECT_EQ(*reason, WakeReason::fileChanged);
      ++count;
    }
    return count;
  }
  // Wakes after the batch of whatever the test just did has surely been delivered.
  std::size_t wakes_after_batch() {
    std::this_thread::sleep_for(kWindow * 4);
    return drain();
  }
  std::size_t wait_for_wake() {
    std::size_t count = 0;
    test::wait_until([&] {
      count += drain();
      return count > 0;
    });
    return count + wakes_after_batch();
  }
  void apply_config(const std::string& name, const std::string& text) {
    const auto expected =
        read_local_document(sync_places(*device.engine), ItemKind::sshConfig, name);
    std::optional<std::string> digest;
    if (expected) digest = expected->digest;
    const SyncDocument document{{"text", text}};
    const auto hold = block_on(
        apply_engine_document(*device.engine, ItemKind::sshConfig, name, document, digest, false,
                              {.approved = document_digest(ItemKind::sshConfig, document)}));
    ASSERT_TRUE(hold.empty());
  }

  test::FakeService service;
  test::FakeAccounts accounts{service};
  test::FakeVault fake_vault{service, accounts};
  test::SyncTestDevice device{
      accounts, service, "3f2504e0-4f89-41d3-9a0c-0305e82c3301", "desk",
      SyncTaskOptions{.start_task = false, .watch_folders = true, .watch_window = kWindow}};
  std::filesystem::path ssh_dir = device.engine->home / ".ssh";
};

TEST_F(SyncWatchers, OutsideEditsWakeOncePerBatchAndTheEnginesOwnWritesDoNot) {
  // An editor's save: a temporary beside the file, then a rename over it.
  test::write_text(ssh_dir / ".config.swp", "Host web\n  User me\n");
  std::filesystem::rename(ssh_dir / ".config.swp", ssh_dir / "config");
  EXPECT_EQ(wait_for_wake(), 1u);

  // The engine's apply: a backup, a temporary and a rename, all its own.
  apply_config("config", "Include conf.d/*\nHost web\n  User deploy\n");
  ASSERT_TRUE(std::filesystem::exists(ssh_dir / ".pel-backup"));
  EXPECT_EQ(wakes_after_batch(), 0u);
  apply_config("config", "Include conf.d/*\nHost web\n  User ci\n");
  EXPECT_EQ(wakes_after_batch(), 0u);

  // A folder made after the start is watched too; the backup folder never is.
  std::filesystem::create_directories(ssh_dir / "conf.d");
  EXPECT_EQ(wait_for_wake(), 1u);
  test::write_text(ssh_dir / "conf.d" / "work", "Host build\n");
  EXPECT_EQ(wait_for_wake(), 1u);
  test::write_text(ssh_dir / ".pel-backup" / "note", "x");
  EXPECT_EQ(wakes_after_batch(), 0u);

  // The engine wrote it; deleting it is not the engine's doing.
  apply_config("conf.d/work", "Host build\n  User ci\n");
  EXPECT_EQ(wakes_after_batch(), 0u);
  std::filesystem::remove(ssh_dir / "conf.d" / "work");
  EXPECT_EQ(wait_for_wake(), 1u);
}

TEST_F(SyncWatchers, TheAppDataFolderWakesOnlyForKnownHosts) {
  const auto app_data = device.engine->app_data;
  test::write_text(app_data / "snippets.json", "{}");
  EXPECT_EQ(wakes_after_batch(), 0u);
  test::write_text(app_data / "known_hosts", "web ssh-ed25519 AAAA\n");
  EXPECT_EQ(wait_for_wake(), 1u);
}

TEST_F(SyncWatchers, LostEventsCountAsAChangeAndWatchersStartOnce) {
  SyncWatchCallback callback{nullptr, device.engine->own_writes, device.runtime->wake_sender};
  WatchReport own;
  own.paths = {ssh_dir / ".config.pel-tmp-1-1", ssh_dir / ".pel-backup" / "config-1"};
  on_sync_watch_events(callback, own);
  EXPECT_EQ(drain(), 0u);
  own.unknown = true;
  on_sync_watch_events(callback, own);
  EXPECT_EQ(drain(), 1u);
  WatchReport error;
  error.is_error = true;
  error.message = "gone";
  on_sync_watch_events(callback, error);
  EXPECT_EQ(drain(), 0u);

  auto* ssh_watcher = device.runtime->ssh_watcher.get();
  auto* app_watcher = device.runtime->app_data_watcher.get();
  ASSERT_NE(ssh_watcher, nullptr);
  ASSERT_NE(app_watcher, nullptr);
  std::vector<std::thread> starters;
  for (int n = 0; n < 4; ++n) starters.emplace_back([&] { start_sync_watchers(*device.runtime); });
  for (auto& starter : starters) starter.join();
  EXPECT_EQ(device.runtime->ssh_watcher.get(), ssh_watcher);
  EXPECT_EQ(device.runtime->app_data_watcher.get(), app_watcher);
  EXPECT_THAT(ssh_watcher->watched_folders(), ::testing::ElementsAre(ssh_dir));
}

TEST(SyncWatcherStart, AFolderMissingAtOneCallIsWatchedFromTheNext) {
  test::FakeService service;
  test::FakeAccounts accounts{service};
  test::SyncTestDevice device{
      accounts, service, "3f2504e0-4f89-41d3-9a0c-0305e82c3301", "desk",
      SyncTaskOptions{.start_task = false, .watch_folders = true, .watch_window = kWindow}};
  const auto ssh_dir = device.engine->home / ".ssh";
  std::filesystem::remove_all(ssh_dir);
  start_sync_watchers(*device.runtime);
  EXPECT_FALSE(device.runtime->ssh_watcher);
  EXPECT_TRUE(device.runtime->app_data_watcher);
  std::filesystem::create_directories(ssh_dir / "conf.d");
  start_sync_watchers(*device.runtime);
  ASSERT_TRUE(device.runtime->ssh_watcher);
  EXPECT_THAT(device.runtime->ssh_watcher->watched_folders(),
              ::testing::UnorderedElementsAre(ssh_dir, ssh_dir / "conf.d"));
}

}  // namespace
}  // namespace pel
