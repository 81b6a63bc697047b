// Times the conflict view and a resolution of one item in a vault of 5,000 items on the fake
// service on loopback, beside their floors in the same process: for the view, reading
// state.json and remote.json and decoding the mirror; for the resolution, that plus one empty
// page of changes, one sealed upload and the writes of both files.
//
//   pellmora_bench_sync_item_commands [ITEMS] [RUNS]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_timing.h"
#include "lib/language.h"
#include "support/fake_accounts.h"
#include "support/fake_service.h"
#include "support/fake_vault.h"
#include "support/temp_dir.h"
#include "sync/api/items_api.h"
#include "sync/item_commands.h"
#include "sync/item_exchange.h"
#include "sync/sync_cycle.h"
#include "sync/sync_runtime.h"
#include "sync_bench_device.h"
#include "util/unbounded_channel.h"

namespace {

using namespace pel;

using pel::bench::Device;
using pel::bench::report;
using pel::bench::time_runs;

}  // namespace

int main(int argc, char** argv) {
  const int items = argc > 1 ? std::atoi(argv[1]) : 5000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  set_messages_in_english(true);

  // The vault, made on the service.
  bench::BenchVault world;
  auto& [dir, service, accounts, vault, key, made, header, filler, keys] = world;

  bench::fill_config_items(filler, keys, header.vault_id, items,
                           [](int n) { return "Host host-" + std::to_string(n) + "\n  User a\n"; });

  const Device device = bench::make_device(accounts, service, dir.path() / "device",
                                           "9b2e6d4a-1c3f-4e5a-8b7c-6d5e4f3a2b1c", header, key);
  block_on(sync_run(device.engine));
  auto wakes = make_unbounded_channel<WakeReason>();
  auto runtime = std::make_shared<SyncRuntime>(std::move(wakes.first), device.engine);
  const auto user = account_user(*device.api)->id;
  const auto sync_dir = sync_user_dir(device.engine->app_data, user);
  const auto id = uuid_text(item_id_for(keys, "ssh_config", "conf.d/host-1"));
  // The item this PC changed, so that each resolution uploads a new revision.
  test::write_text(device.engine->home / ".ssh" / "conf.d" / "host-1", "Host host-1\n  User b\n");
  std::printf("state.json %ju bytes, remote.json %ju bytes\n",
              static_cast<std::uintmax_t>(std::filesystem::file_size(sync_dir / "state.json")),
              static_cast<std::uintmax_t>(std::filesystem::file_size(sync_dir / "remote.json")));

  report("sync_conflict", time_runs(runs, [&] { block_on(sync_conflict(runtime, id)); }));
  report("floor: read state.json + remote.json, decode", time_runs(runs, [&] {
           read_state_file(sync_dir);
           const auto mirror = read_mirror(sync_dir, header.vault_id);
           decode_remote_items(keys, mirror);
         }));
  // Each resolution uploads the revision after the one it was shown.
  auto shown = block_on(sync_conflict(runtime, id))["revision"].get<std::uint64_t>();
  report("sync_resolve (local)", time_runs(runs, [&] {
           block_on(sync_resolve(runtime, id, ResolveChoice::local, std::nullopt, shown++));
         }));
  report("floor: the reads and decode, one page, one upload, both writes", time_runs(runs, [&] {
           auto state = read_state_file(sync_dir);
           auto mirror = read_mirror(sync_dir, header.vault_id);
           block_on(fetch_changes_page(*device.api, keys.scope, mirror.cursor, kChangePageLimit));
           const auto remote = decode_remote_items(keys, mirror);
           const auto& entry = remote.items.at(id);
           block_on(push_item(*device.engine, keys, "ssh_config", "conf.d/host-1",
                              SyncDocument{{"text", "Host host-1\n  User c\n"}}, entry.revision,
                              mirror));
           write_mirror(mirror, sync_dir);
           write_state_file(state, sync_dir);
         }));
  return 0;
}
