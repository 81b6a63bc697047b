// Times the vault commands whose cost is the password key derivation, with the default
// parameters (Argon2id, 64 MiB, 3 passes): unlocking with the password (one derivation, the
// header request, state.json and the credential store) and a password change (two derivations,
// the header request and upload, state.json). Beside them, in the same process, their floor:
// the derivation alone with the same parameters.
//
//   pellmora_bench_vault_commands [RUNS]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "api/account_file.h"
#include "bench_timing.h"
#include "lib/language.h"
#include "support/fake_accounts.h"
#include "support/fake_service.h"
#include "support/fake_vault.h"
#include "support/memory_secret_store.h"
#include "support/temp_dir.h"
#include "sync/vault_commands.h"
#include "util/runtime.h"
#include "util/unbounded_channel.h"

namespace {

using namespace pel;

using pel::bench::report;
using pel::bench::time_runs;

// One device: an engine on its own folders behind a runtime whose background task is not
// started, signed in to the shared fake service.
struct Device {
  std::shared_ptr<SyncRuntime> runtime;
  std::optional<ChannelReceiver<WakeReason>> wakes;
};

Device make_device(test::FakeAccounts& accounts, const test::FakeService& service,
                   const std::filesystem::path& root, const std::string& device_id) {
  auto store = std::make_shared<test::MemorySecretStore>();
  std::filesystem::create_directories(root / "data");
  std::filesystem::create_directories(root / "home");
  const auto account_path = root / "data" / "account.json";
  test::seed_signed_in_session(accounts, service, account_path, *store, device_id);
  auto api = std::make_shared<ApiClient>(account_file_read(test::read_text(account_path)),
                                         account_path, store);
  auto engine = std::make_shared<SyncEngine>(root / "home", root / "data", device_id, store, api);
  auto [wake, wakes] = make_unbounded_channel<WakeReason>();
  Device device;
  device.runtime = std::make_shared<SyncRuntime>(
      std::move(wake), engine, SyncTaskOptions{.start_task = false, .watch_folders = false});
  device.wakes.emplace(std::move(wakes));
  return device;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
  set_messages_in_english(true);
  test::TempDir dir;
  test::FakeService service;
  test::FakeAccounts accounts{service};
  test::FakeVault vault{service, accounts};
  auto a = make_device(accounts, service, dir.path() / "a", "3f2504e0-4f89-41d3-9a0c-0305e82c3301");
  auto b = make_device(accounts, service, dir.path() / "b", "9b2e6d4a-1c3f-4e5a-8b7c-6d5e4f3a2b1c");

  const std::string first = "lantern-orbit-quietly-91";
  const std::string second = "copper Tundra wakes 7 hollow";
  block_on(sync_setup(a.runtime, SecretText(first)));
  std::printf("%s, m %u KiB, t %u, p %u; %d runs each\n", default_kdf_params().alg.c_str(),
              default_kdf_params().m, default_kdf_params().t, default_kdf_params().p, runs);

  const auto salt = new_salt16();
  report("floor: one derivation (kdf_derive)",
         time_runs(runs, [&] { kdf_derive(first, salt, default_kdf_params()); }));
  report("sync_unlock with the password", time_runs(runs, [&] {
           block_on(sync_unlock(b.runtime, SecretText(first), std::optional<SecretText>()));
         }));
  report("floor: two derivations", time_runs(runs, [&] {
           kdf_derive(first, salt, default_kdf_params());
           kdf_derive(second, salt, default_kdf_params());
         }));
  bool flip = false;
  report("sync_change_password", time_runs(runs, [&] {
           const auto& current = flip ? second : first;
           const auto& next = flip ? first : second;
           block_on(sync_change_password(b.runtime, SecretText(current), SecretText(next)));
           flip = !flip;
         }));
  return 0;
}
