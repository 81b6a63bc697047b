// Local items between two devices through the fake service: what device A collects from its
// own stores and pushes lands, once pulled and applied, in device B's stores and files.
#include <gtest/gtest.h>

#include "stores/snippets.h"
#include "support/fake_accounts.h"
#include "support/fake_service.h"
#include "support/fake_vault.h"
#include "support/sync_device.h"
#include "support/temp_dir.h"
#include "sync/item_exchange.h"
#include "sync/local_writers.h"
#include "sync/sync_fixtures.h"
#include "util/runtime.h"

namespace pel {
namespace {

TEST(LocalItemsExchange, ItemMadeOnOneDeviceLandsInTheOthersStore) {
  test::FakeService service;
  test::FakeAccounts accounts{service};
  test::FakeVault fake_vault{service, accounts};
  test::SyncTestDevice a{accounts, service, "3f2504e0-4f89-41d3-9a0c-0305e82c3301", "desk"};
  test::SyncTestDevice b{accounts, service, "9b2e6d4a-1c3f-4e5a-8b7c-6d5e4f3a2b1c", "laptop"};
  const auto vault = test::make_test_vault();
  a.unlock(vault);
  b.unlock(vault);

  Snippet made{"s1", "Disk", "df -h", "space left", {"web"}, 1700000000123};
  snippets_store(a.engine->app_data).replace({made});
  test::write_text(a.engine->app_data / "known_hosts", test::known_host("web") + "\n");

  const auto collected = block_on(collect_engine_items(*a.engine));
  ASSERT_TRUE(collected.warnings.empty());
  Mirror mirror_a{0, vault.header.vault_id, 0, {}};
  const auto keys_a = a.keys();
  for (const auto& [key, item] : collected.items) {
    const auto outcome =
        block_on(push_item(*a.engine, keys_a.keys, std::string(kind_wire_name(key.first)),
                           key.second, item.document, 0, mirror_a));
    EXPECT_FALSE(outcome.conflict) << key.second;
  }

  Mirror mirror_b{0, vault.header.vault_id, 0, {}};
  const auto keys_b = b.keys();
  block_on(pull_changes(*b.engine, keys_b.keys, mirror_b));
  const auto remote = decode_remote_items(keys_b.keys, mirror_b);
  ASSERT_EQ(remote.items.size(), collected.items.size());
  for (const auto& [id, item] : remote.items) {
    ASSERT_TRUE(item.is_live()) << id;
    // Written as the user's choice: the synced config includes files, which a version from the
    // vault alone would not do.
    const auto hold = block_on(apply_engine_document(*b.engine, *item.kind, item.plaintext->name,
                                                     item.plaintext->data, std::nullopt, false,
                                                     {.approved = item.digest}));
    EXPECT_TRUE(hold.empty()) << id;
  }

  EXPECT_EQ(snippets_store(b.engine->app_data).read(), SnippetList{made});
  EXPECT_EQ(test::read_text(b.engine->app_data / "known_hosts"), test::known_host("web") + "\n");
  const auto on_b = block_on(collect_engine_items(*b.engine));
  for (const auto& [key, item] : collected.items)
    EXPECT_EQ(on_b.items.at(key).digest, item.digest) << key.second;
}

}  // namespace
}  // namespace pel
