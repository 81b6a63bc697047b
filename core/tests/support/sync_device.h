// One device of a sync test: an app on its own temporary home and data folder, its own device
// id, computer name and in-memory credential store, signed in to the shared fake service, with
// the sync runtime built as start-up builds it and a recording channel subscribed to its
// events. Several of them on one fake service are several devices of one account.
#pragma once

#include <memory>
#include <string>

#include "lib/memory_host.h"
#include "support/fake_accounts.h"
#include "support/memory_secret_store.h"
#include "support/test_app.h"
#include "sync/crypto/key_hierarchy.h"
#include "sync/sync_runtime.h"

namespace pel::test {

// A vault made on the spot: its header and vault key.
struct TestVault {
  VaultHeader header;
  SecretBytes key;
};
TestVault make_test_vault();

class SyncTestDevice {
 public:
  // `options` as start-up finds them; by default the background task is not started and the
  // test drives the engine itself.
  SyncTestDevice(FakeAccounts& accounts, const FakeService& service, const std::string& device_id,
                 const std::string& computer_name,
                 SyncTaskOptions options = {.start_task = false, .watch_folders = false},
                 const AccountUser& user = FakeAccounts::sample_user());

  // The user's sync folder (that of FakeAccounts::sample_user unless told).
  std::filesystem::path sync_dir() const;
  // Stores the header in state.json and the key in the credential store, as unlocking does,
  // and puts the opened keys in the engine state.
  void unlock(const TestVault& vault);
  // The keys the engine holds; fails the test when locked.
  UnlockedVault keys();
  // The events sent so far, as JSON.
  std::vector<nlohmann::ordered_json> events() const;

  TestApp app{false};
  std::shared_ptr<MemorySecretStore> store = std::make_shared<MemorySecretStore>();
  std::shared_ptr<ApiClient> api;
  std::shared_ptr<SyncRuntime> runtime;
  std::shared_ptr<SyncEngine> engine;
  std::shared_ptr<MemoryChannel> channel = std::make_shared<MemoryChannel>(1);
};

}  // namespace pel::test
