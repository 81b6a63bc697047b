// Times the organisation list over 20 organisations whose vaults hold 500 shared keys each, from
// the fake service on loopback: once with every vault opened here (each list read, every key
// opened and checked) and once with none opened (the items counted from the raw change lists).
// Beside them, in the same run, the floor: the bare page requests of the same change lists.
//
//   pellmora_bench_org_list [ORGS] [KEYS] [RUNS]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_engine.h"
#include "bench_timing.h"
#include "support/fake_orgs.h"
#include "support/fake_vault.h"
#include "sync/api/items_api.h"
#include "sync/orgs/org_ssh_keys.h"
#include "sync/orgs/org_vault_keys.h"
#include "sync/orgs/org_views.h"
#include "sync_bench_device.h"
#include "util/runtime.h"

namespace {

using namespace pel;

using pel::bench::report;
using pel::bench::time_runs;

std::string org_id_of(int n) {
  char text[40];
  std::snprintf(text, sizeof text, "6f1c2d3e-4a5b-4c6d-8e7f-%012d", n);
  return text;
}

void expect_views(const std::vector<OrgView>& views, int orgs, int keys, bool unlocked) {
  if (views.size() != static_cast<std::size_t>(orgs)) std::abort();
  for (const auto& view : views) {
    if (view.unlocked != unlocked || view.key_count != static_cast<std::uint64_t>(keys))
      std::abort();
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int org_count = argc > 1 ? std::atoi(argv[1]) : 20;
  const int key_count = argc > 2 ? std::atoi(argv[2]) : 500;
  const int runs = argc > 3 ? std::atoi(argv[3]) : 5;

  test::TempDir dir;
  test::FakeService service;
  test::FakeAccounts accounts{service};
  test::FakeVault vault{service, accounts};
  test::FakeOrgs orgs{service, accounts};
  SecretBytes personal_key{Bytes(kKeySize, 0x24)};
  // Organisation keys are wrapped for the account's id, which must be a UUID.
  const AccountUser account{"1b4e28ba-2fa1-4d2b-883f-0016d3cca427", "eve@example.com", "Eve",
                            "eve"};
  auto [header, opened] =
      bench::make_bench_vault(accounts, service, dir.path(), personal_key, account);
  const auto user = account_user(*opened.api)->id;
  // A device of the same account whose personal vault is locked: it opens no organisation key.
  auto locked =
      bench::make_device(accounts, service, dir.path() / "locked",
                         "3f2504e0-4f89-41d3-9a0c-0305e82c3303", header, personal_key, account);
  locked.engine->with_state([](SyncEngineState& state) { state.unlocked.reset(); });

  const auto fill_start = std::chrono::steady_clock::now();
  for (int n = 0; n < org_count; ++n) {
    const auto id = org_id_of(n);
    orgs.add_organization(id, "Team " + std::to_string(n), "team-" + std::to_string(n));
    orgs.add_member(id, {user, "Bench", header.identity_public_key, true});
    const Uuid org = *parse_uuid(id);
    block_on(create_org_vault(opened.engine, org, *unlocked_vault_opt(*opened.engine)));
    const VaultKeys keys = block_on(org_vault_open(opened.engine, org)).keys;
    Mirror pushed{0, uuid_text(keys.vault_id), 0, {}};
    for (int k = 0; k < key_count; ++k) {
      block_on(push_item(*opened.engine, keys, std::string(kOrgKeyKind),
                         "id_team_" + std::to_string(k), bench::org_key_document(k), 0, pushed));
    }
  }
  std::printf("%d organisations of %d keys pushed in %.1f s (one request each)\n\n", org_count,
              key_count,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - fill_start).count());

  report("pages only (every change list, limit 500)", time_runs(runs, [&] {
           for (int n = 0; n < org_count; ++n) {
             const auto scope = VaultScope::organization(*parse_uuid(org_id_of(n)));
             std::int64_t since = 0;
             for (;;) {
               auto page = block_on(fetch_changes_page(*opened.api, scope, since, 500));
               since = page.next_seq;
               if (!page.has_more) break;
             }
           }
         }));
  report("org_list, vaults not opened (count the lists)", time_runs(runs, [&] {
           expect_views(block_on(org_list(locked.engine)), org_count, key_count, false);
         }));
  report("org_list, vaults opened (read, open, check)", time_runs(runs, [&] {
           expect_views(block_on(org_list(opened.engine)), org_count, key_count, true);
         }));
  return 0;
}
