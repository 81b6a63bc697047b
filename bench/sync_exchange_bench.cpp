// Times a new device's first pull and decode of a 5,000-item vault from the fake service on
// loopback, beside the floor the same run measures: the bare page requests (no checks, no
// mirror) and bare opening of the same 5,000 ciphertexts. Then the writes of state.json and
// remote.json at that size beside atomic_write of the same bytes. Peak memory (max RSS) is
// given after each stage.
//
//   pellmora_bench_sync_exchange [ITEMS] [RUNS]
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "bench_engine.h"
#include "bench_timing.h"
#include "fs/atomic_write.h"
#include "sync/digest.h"
#include "sync/item_exchange.h"
#include "util/runtime.h"

namespace {

using namespace pel;

using pel::bench::report;
using pel::bench::time_runs;
using pel::bench::Timing;

// A Host block of a few lines per item, so that documents are of a usual size.
SyncDocument config_document(int n) {
  std::string text;
  for (int host = 0; host < 4; ++host) {
    text += "Host server-" + std::to_string(n) + "-" + std::to_string(host) + "\n  HostName 10.0." +
            std::to_string(n % 250) + "." + std::to_string(host) +
            "\n  User deploy\n  IdentityFile ~/.ssh/id_ed25519\n\n";
  }
  return SyncDocument{{"text", text}};
}

}  // namespace

int main(int argc, char** argv) {
  const int items = argc > 1 ? std::atoi(argv[1]) : 5000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;

  bench::BenchEngine bench;
  auto& api = bench.api;
  auto& engine = bench.engine;
  auto& dir = bench.dir;
  const VaultKeys keys = bench::bench_vault_keys();

  Mirror pushed{0, uuid_text(keys.vault_id), 0, {}};
  const auto fill_start = std::chrono::steady_clock::now();
  for (int n = 0; n < items; ++n) {
    block_on(push_item(*engine, keys, "ssh_config", "conf.d/host-" + std::to_string(n),
                       config_document(n), 0, pushed));
  }
  std::printf("%d items pushed in %.1f s (one request each)\n\n", items,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - fill_start).count());

  // The floor: the same pages fetched and read, nothing checked or kept.
  report("pages only (fetch_changes_page, limit 200)",
         time_runs(runs, [&] { bench::fetch_all_pages(*api, keys.scope); }));
  Mirror pulled;
  report("first pull (pull_changes into an empty mirror)", time_runs(runs, [&] {
           pulled = Mirror{0, uuid_text(keys.vault_id), 0, {}};
           block_on(pull_changes(*engine, keys, pulled));
         }));

  report("open only (open_item of every ciphertext)", time_runs(runs, [&] {
           for (const auto& [id, blob] : pulled.items)
             open_item(keys, id, blob.revision, blob.key_version, blob.ciphertext);
         }));
  report("decode (open, read, check, digest)", time_runs(runs, [&] {
           auto decoded = decode_remote_items(keys, pulled);
           if (decoded.items.size() != static_cast<std::size_t>(items)) std::abort();
         }));

  StateFile state;
  for (const auto& [id, blob] : pulled.items) {
    auto decoded = parse_plaintext(
        open_item(keys, id, blob.revision, blob.key_version, blob.ciphertext).span());
    state.records[id] = {decoded.kind, decoded.name, blob.revision,
                         document_digest(ItemKind::sshConfig, decoded.data), decoded.data};
  }
  const auto sync_dir = dir.path() / "sync";
  const auto state_bytes = state_file_text(state);
  const auto mirror_bytes = mirror_text(pulled);
  std::printf("\nstate.json %zu bytes, remote.json %zu bytes\n", state_bytes.size(),
              mirror_bytes.size());
  report("write_state_file", time_runs(runs, [&] { write_state_file(state, sync_dir); }));
  report("atomic_write of the same bytes",
         time_runs(runs, [&] { atomic_write(sync_dir / "state-peer.json", state_bytes); }));
  report("read_state_file", time_runs(runs, [&] { read_state_file(sync_dir); }));
  report("write_mirror", time_runs(runs, [&] { write_mirror(pulled, sync_dir); }));
  report("atomic_write of the same bytes",
         time_runs(runs, [&] { atomic_write(sync_dir / "remote-peer.json", mirror_bytes); }));
  report("read_mirror", time_runs(runs, [&] { read_mirror(sync_dir, pulled.vault_id); }));
  return 0;
}
