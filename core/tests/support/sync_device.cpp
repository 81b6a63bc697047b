/*
 * Builds a signed-in device around a fake service and lets a test hand it a vault. The constructor
 * fills the app's states step by step: credential store, task options, seeded session, API client
 * and then the sync runtime, whose engine unlock() and keys() work through. unlock() puts the
 * vault in the state file, the credential store and the engine, while keys() reads back only what
 * the engine holds.
 */
#include "support/sync_device.h"

#include <gtest/gtest.h>

#include "api/account_file.h"
#include "support/temp_dir.h"
#include "util/base64.h"
#include "util/ids.h"

namespace pel::test {

TestVault make_test_vault() {
  TestVault vault;
  vault.key = SecretBytes(Bytes(kKeySize));
  secure_random_bytes(vault.key.bytes());
  const auto identity = new_identity_keys();
  auto& header = vault.header;
  header.vault_id = new_uuid_v4();
  header.key_version = 1;
  header.header_revision = 1;
  header.kdf_params = default_kdf_params();
  header.kdf_salt = Bytes(16, 0x11);
  header.identity_public_key = identity.public_key;
  // The wrapping takes the vault id and key version as inputs, so both must be set in the header
  // by now.
  header.wrapped_identity_secret = wrap_identity_secret(
      vault.key.span(), *parse_uuid(header.vault_id), header.key_version, identity.secret.span());
  header.created_at = "2026-01-02T03:04:05Z";
  return vault;
}

SyncTestDevice::SyncTestDevice(FakeAccounts& accounts, const FakeService& service,
                               const std::string& device_id, const std::string& computer_name,
                               SyncTaskOptions options, const AccountUser& user) {
  app.app().states().manage<SecretStore>(store);
  // The test app put options that keep the task from starting in place; these take their place.
  *app.app().states().try_get<SyncTaskOptions>() = std::move(options);
  std::filesystem::create_directories(app.app_data());
  const auto account_path = app.app_data() / "account.json";
  // The client below is built from the account file read back from disk, so the session has to be
  // seeded first.
  seed_signed_in_session(accounts, service, account_path, *store, device_id, user);
  api =
      std::make_shared<ApiClient>(account_file_read(read_text(account_path)), account_path, store);
  app.app().states().manage(api);
  install_sync_runtime(app.app(), computer_name);
  runtime = app.app().states().try_get<SyncRuntime>();
  engine = runtime->engine;
  std::lock_guard lock(runtime->subscribers->lock);
  runtime->subscribers->channels.push_back(channel);
}

std::filesystem::path SyncTestDevice::sync_dir() const {
  auto user = account_user(*api);
  // Without a signed-in user in the client, the path falls back to the sample user's folder.
  return sync_user_dir(app.app_data(), user ? user->id : FakeAccounts::sample_user().id);
}

void SyncTestDevice::unlock(const TestVault& vault) {
  refresh_sync_context_now(*engine);
  auto state = read_state_file(sync_dir());
  set_vault_header(state, vault.header);
  save_state_file(*engine, sync_dir(), state);
  // The user id is dereferenced unchecked, so the device must be signed in when this runs.
  const auto user = *current_user_id(*engine);
  store->set(vault_key_entry(user, vault.header.vault_id), base64_encode(vault.key.span()));
  // The caller's vault is const; working on a copy leaves it usable for unlocking further devices.
  SecretBytes key = vault.key;
  auto unlocked = unlock_vault_keys(user, vault.header, key);
  engine->with_state([&](SyncEngineState& current) { current.unlocked = std::move(unlocked); });
}

UnlockedVault SyncTestDevice::keys() {
  auto keys = unlocked_vault_opt(*engine);
  // ADD_FAILURE does not stop the test, so a locked engine still yields an empty UnlockedVault to
  // the caller.
  if (!keys) ADD_FAILURE() << "the vault is locked";
  return keys ? std::move(*keys) : UnlockedVault{};
}

std::vector<nlohmann::ordered_json> SyncTestDevice::events() const {
  std::vector<nlohmann::ordered_json> events;
  for (const auto& message : channel->messages()) events.push_back(message.json);
  return events;
}

}  // namespace pel::test
