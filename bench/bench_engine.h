// A sync engine for the benchmarks: its own folders, signed in to a fake service on loopback
// that serves a vault, and a vault key set made on the spot.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "api/account_file.h"
#include "support/fake_accounts.h"
#include "support/fake_service.h"
#include "support/fake_vault.h"
#include "support/memory_secret_store.h"
#include "support/temp_dir.h"
#include "sync/api/items_api.h"
#include "sync/item_exchange.h"
#include "sync/sync_engine.h"
#include "util/runtime.h"

namespace pel::bench {

struct BenchEngine {
  BenchEngine() {
    const auto account_path = dir.path() / "account.json";
    test::seed_signed_in_session(accounts, service, account_path, *store,
                                 "3f2504e0-4f89-41d3-9a0c-0305e82c3301");
    api = std::make_shared<ApiClient>(account_file_read(test::read_text(account_path)),
                                      account_path, store);
    engine =
        std::make_shared<SyncEngine>(dir.path() / "home", dir.path() / "data", "bench", store, api);
  }

  test::TempDir dir;
  test::FakeService service;
  test::FakeAccounts accounts{service};
  test::FakeVault vault{service, accounts};
  std::shared_ptr<test::MemorySecretStore> store = std::make_shared<test::MemorySecretStore>();
  std::shared_ptr<ApiClient> api;
  std::shared_ptr<SyncEngine> engine;
};

// Keys of a new vault (fixed key bytes) in `scope`.
inline VaultKeys bench_vault_keys(VaultScope scope = VaultScope::personal()) {
  VaultKeys keys;
  keys.vault_id = *parse_uuid(new_uuid_v4());
  keys.key_version = 1;
  keys.key = SecretBytes(Bytes(kKeySize, 0x42));
  keys.item_id_key = SecretBytes(Bytes(kKeySize, 0x43));
  keys.scope = scope;
  return keys;
}

// A shared key document of a usual size: an ed25519 private key's armour and a public line.
inline SyncDocument org_key_document(int n) {
  std::string body;
  for (int line = 0; line < 6; ++line) body += std::string(70, 'A' + (n + line) % 26) + "\n";
  return SyncDocument{
      {"private",
       "-----BEGIN OPENSSH PRIVATE KEY-----\n" + body + "-----END OPENSSH PRIVATE KEY-----\n"},
      {"public", "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAI" + std::to_string(n) + " team"},
      {"algorithm", "ssh-ed25519"},
      {"fingerprint", "SHA256:" + std::string(43, 'f')},
      {"comment", "team"},
      {"addedBy", "1b4e28ba-2fa1-4d2b-883f-0016d3cca427"}};
}

// The floor of a pull: every page of the change list fetched and read, nothing checked or kept.
inline void fetch_all_pages(ApiClient& api, const VaultScope& scope) {
  std::int64_t since = 0;
  for (;;) {
    auto page = block_on(fetch_changes_page(api, scope, since, kChangePageLimit));
    since = page.next_seq;
    if (!page.has_more) break;
  }
}

}  // namespace pel::bench
