// The devices of the sync benchmarks: an engine on its own folders, signed in to the shared fake
// service, with the vault key in its credential store and the header in its state.json; and a
// vault made on the service.
#pragma once

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "api/account_file.h"
#include "support/fake_accounts.h"
#include "support/fake_service.h"
#include "support/fake_vault.h"
#include "support/memory_secret_store.h"
#include "support/temp_dir.h"
#include "sync/api/vault_api.h"
#include "sync/crypto/sealing.h"
#include "sync/item_exchange.h"
#include "sync/sync_engine.h"
#include "util/base64.h"
#include "util/ids.h"
#include "util/runtime.h"

namespace pel::bench {

struct Device {
  std::shared_ptr<SyncEngine> engine;
  std::shared_ptr<ApiClient> api;
};

inline Device make_device(test::FakeAccounts& accounts, const test::FakeService& service,
                          const std::filesystem::path& root, const std::string& device_id,
                          const VaultHeader& header, const SecretBytes& key,
                          const AccountUser& user = test::FakeAccounts::sample_user()) {
  auto store = std::make_shared<test::MemorySecretStore>();
  std::filesystem::create_directories(root / "data");
  const auto account_path = root / "data" / "account.json";
  test::seed_signed_in_session(accounts, service, account_path, *store, device_id, user);
  auto api = std::make_shared<ApiClient>(account_file_read(test::read_text(account_path)),
                                         account_path, store);
  std::filesystem::create_directories(root / "home");
  auto engine = std::make_shared<SyncEngine>(root / "home", root / "data", device_id, store, api);
  const auto user_id = account_user(*api)->id;
  store->set(vault_key_entry(user_id, header.vault_id), base64_encode(key.span()));
  StateFile state;
  set_vault_header(state, header);
  write_state_file(state, sync_user_dir(engine->app_data, user_id));
  refresh_sync_context_now(*engine);
  return {engine, api};
}

// A vault under `key`, created on the service through a first device. Answers the header as
// the service keeps it, and a second device that holds it unlocked.
inline std::pair<VaultHeader, Device> make_bench_vault(
    test::FakeAccounts& accounts, const test::FakeService& service,
    const std::filesystem::path& root, const SecretBytes& key,
    const AccountUser& user = test::FakeAccounts::sample_user()) {
  const auto identity = new_identity_keys();
  VaultHeader header;
  header.vault_id = new_uuid_v4();
  header.key_version = 1;
  header.kdf_params = default_kdf_params();
  header.kdf_salt = Bytes(16, 0x11);
  header.identity_public_key = identity.public_key;
  header.wrapped_identity_secret = wrap_identity_secret(key.span(), *parse_uuid(header.vault_id),
                                                        header.key_version, identity.secret.span());
  auto maker = make_device(accounts, service, root / "filler",
                           "3f2504e0-4f89-41d3-9a0c-0305e82c3301", header, key, user);
  header = std::get<VaultHeader>(block_on(put_vault(*maker.api, VaultUpload{header, 0})));
  auto filler = make_device(accounts, service, root / "filler2",
                            "3f2504e0-4f89-41d3-9a0c-0305e82c3302", header, key, user);
  return {header, filler};
}

// One fake service holding a vault under a fixed key, and the device that made it, unlocked.
struct BenchVault {
  test::TempDir dir;
  test::FakeService service;
  test::FakeAccounts accounts{service};
  test::FakeVault vault{service, accounts};
  SecretBytes key{Bytes(kKeySize, 0x42)};
  std::pair<VaultHeader, Device> made = make_bench_vault(accounts, service, dir.path(), key);
  VaultHeader& header = made.first;
  Device& filler = made.second;
  VaultKeys keys = unlocked_vault_opt(*filler.engine)->keys;
};

// Fills the vault with "config" (which includes conf.d/*) and items - 1 include files
// "conf.d/host-{n}" holding text_of(n), one upload each, and says how long that took.
inline void fill_config_items(const Device& filler, const VaultKeys& keys,
                              const std::string& vault_id, int items,
                              const std::function<std::string(int)>& text_of) {
  Mirror pushed{0, vault_id, 0, {}};
  const auto start = std::chrono::steady_clock::now();
  block_on(push_item(*filler.engine, keys, "ssh_config", "config",
                     SyncDocument{{"text", "Include conf.d/*\n"}}, 0, pushed));
  for (int n = 1; n < items; ++n) {
    block_on(push_item(*filler.engine, keys, "ssh_config", "conf.d/host-" + std::to_string(n),
                       SyncDocument{{"text", text_of(n)}}, 0, pushed));
  }
  std::printf("%d items pushed in %.1f s (one request each)\n\n", items,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}

}  // namespace pel::bench
