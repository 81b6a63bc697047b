// Times whole sync runs against a vault of 5,000 items on the fake service on loopback: a new
// device's first run (pull, decode, collect, plan, write 5,000 files, save) and an idle run of
// a device that is in step. Beside them, in the same process, the floor of each: for the
// first run its pull and decode alone plus atomic_write of the same 5,000 texts; for the idle
// run its requests alone (the header and one empty page) and the collection of the local files.
//
//   pellmora_bench_sync_cycle [ITEMS] [RUNS]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "api/account_file.h"
#include "api/tokens.h"
#include "bench_timing.h"
#include "fs/atomic_write.h"
#include "lib/language.h"
#include "support/fake_accounts.h"
#include "support/fake_service.h"
#include "support/fake_vault.h"
#include "support/memory_secret_store.h"
#include "support/temp_dir.h"
#include "sync/api/items_api.h"
#include "sync/api/vault_api.h"
#include "sync/crypto/sealing.h"
#include "sync/item_exchange.h"
#include "sync/local_sources.h"
#include "sync/local_writers.h"
#include "sync/sync_cycle.h"
#include "sync_bench_device.h"
#include "util/base64.h"
#include "util/ids.h"
#include "util/runtime.h"

namespace {

using namespace pel;

using pel::bench::Device;
using pel::bench::make_bench_vault;
using pel::bench::make_device;
using pel::bench::report;
using pel::bench::time_runs;
using pel::bench::Timing;

std::string host_text(int n) {
  std::string text;
  for (int host = 0; host < 4; ++host) {
    text += "Host server-" + std::to_string(n) + "-" + std::to_string(host) + "\n  HostName 10.0." +
            std::to_string(n % 250) + "." + std::to_string(host) +
            "\n  User deploy\n  IdentityFile ~/.ssh/id_ed25519\n\n";
  }
  return text;
}

void run_once(const std::shared_ptr<SyncEngine>& engine) {
  block_on(sync_run(engine));
}

}  // namespace

int main(int argc, char** argv) {
  const int items = argc > 1 ? std::atoi(argv[1]) : 5000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  set_messages_in_english(true);

  // The vault, made on the service.
  bench::BenchVault world;
  auto& [dir, service, accounts, vault, key, made, header, filler, keys] = world;

  bench::fill_config_items(filler, keys, header.vault_id, items, host_text);

  // A new device's first run, each time on fresh folders.
  int fresh = 0;
  std::shared_ptr<SyncEngine> last;
  report("first run of a new device (sync_run)", time_runs(runs, [&] {
           auto device = make_device(
               accounts, service, dir.path() / ("new-" + std::to_string(fresh)),
               "9b2e6d4a-1c3f-4e5a-8b7c-6d5e4f3a" + std::to_string(1000 + fresh), header, key);
           ++fresh;
           run_once(device.engine);
           last = device.engine;
         }));
  std::size_t applied = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator(last->home / ".ssh" / "conf.d"))
    ++applied;
  std::printf(
      "the new device holds %zu include files and %zu records\n", applied,
      read_state_file(sync_user_dir(last->app_data, account_user(*last->api)->id)).records.size());
  int floors = 0;
  report("floor: pull + decode + atomic_write of the texts", time_runs(runs, [&] {
           Mirror mirror{0, header.vault_id, 0, {}};
           block_on(pull_changes(*last, keys, mirror));
           const auto remote = decode_remote_items(keys, mirror);
           const auto folder = dir.path() / ("floor-" + std::to_string(floors++));
           std::filesystem::create_directories(folder);
           int n = 0;
           for (const auto& [id, item] : remote.items) {
             atomic_write(folder / std::to_string(n++),
                          item.plaintext->data.at("text").get<std::string>());
           }
         }));

  report("idle run of a device in step (sync_run)", time_runs(runs, [&] { run_once(last); }));
  report("floor: header request + one empty page", time_runs(runs, [&] {
           block_on(api_call(*last->api, "GET", std::string(kVaultPath)));
           Mirror mirror = read_mirror(sync_user_dir(last->app_data, account_user(*last->api)->id),
                                       header.vault_id);
           block_on(fetch_changes_page(*last->api, keys.scope, mirror.cursor, kChangePageLimit));
         }));
  report("floor: collect_local_items",
         time_runs(runs, [&] { collect_local_items(sync_places(*last)); }));
  return 0;
}
