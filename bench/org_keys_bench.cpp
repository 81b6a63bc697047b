// Times the listing of an organisation vault of 500 shared SSH keys from the fake service on
// loopback: the whole change list read, every item opened and checked, and the list built with
// each key's install path looked up. Beside it, in the same run, the floor: the bare page
// requests of the same change list and bare opening of the same ciphertexts.
//
//   pellmora_bench_org_keys [KEYS] [RUNS]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_engine.h"
#include "bench_timing.h"
#include "sync/item_exchange.h"
#include "sync/orgs/org_ssh_keys.h"
#include "util/runtime.h"

namespace {

using namespace pel;

using pel::bench::report;
using pel::bench::time_runs;

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 500;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;

  bench::BenchEngine bench;
  auto& api = bench.api;
  auto& engine = bench.engine;
  std::filesystem::create_directories(engine->home / ".ssh");
  const VaultKeys keys = bench::bench_vault_keys(
      VaultScope::organization(*parse_uuid("6f1c2d3e-4a5b-4c6d-8e7f-901a2b3c4d5e")));

  Mirror pushed{0, uuid_text(keys.vault_id), 0, {}};
  const auto fill_start = std::chrono::steady_clock::now();
  for (int n = 0; n < count; ++n) {
    block_on(push_item(*engine, keys, std::string(kOrgKeyKind), "id_team_" + std::to_string(n),
                       bench::org_key_document(n), 0, pushed));
  }
  std::printf("%d keys pushed in %.1f s (one request each)\n\n", count,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - fill_start).count());

  report("pages only (fetch_changes_page, limit 200)",
         time_runs(runs, [&] { bench::fetch_all_pages(*api, keys.scope); }));
  report("open only (open_item of every ciphertext)", time_runs(runs, [&] {
           for (const auto& [id, blob] : pushed.items)
             open_item(keys, id, blob.revision, blob.key_version, blob.ciphertext);
         }));
  report("org key list (fetch, open, check, views, JSON)", time_runs(runs, [&] {
           const auto entries = block_on(org_keys_fetch(engine, keys));
           const auto views = installed_org_keys(*engine, "Acme Ops", entries);
           if (views.size() != static_cast<std::size_t>(count)) std::abort();
           org_key_list_json(views).dump();
         }));
  return 0;
}
