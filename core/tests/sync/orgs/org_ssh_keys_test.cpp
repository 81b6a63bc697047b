// Shared SSH keys between two accounts of one organisation on the fake service: the editor
// creates the vault and shares a key pair, the member sees it once a wrap is handed to it and
// installs it; removal, re-adding over the tombstone, a revoked device, and items that must not
// be listed.
#include "sync/orgs/org_ssh_keys.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "lib/language.h"
#include "support/failure.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "sync/api/vault_api.h"
#include "sync/item_exchange.h"
#include "sync/orgs/org_fixture.h"
#include "sync/orgs/org_vault_keys.h"
#include "sync/reach_homes.h"
#include "sync/sync_devices.h"
#include "sync/sync_fixtures.h"
#include "util/base64.h"
#include "util/runtime.h"

namespace pel {
namespace {

using test::failure_of;
using test::FakeResponse;
using ::testing::ElementsAre;

const Uuid kOrg = *parse_uuid(test::kOrgId);

std::vector<std::string> names(const std::vector<OrgKeyView>& keys) {
  std::vector<std::string> out;
  for (const auto& key : keys) out.push_back(key.name);
  return out;
}

class OrgSshKeys : public ::testing::Test, public test::OrgFixture {
 protected:
  OrgSshKeys() { set_messages_in_english(true); }

  void create_vault() { block_on(create_org_vault(editor.engine, kOrg, editor.keys())); }
  VaultKeys editor_org_keys() { return block_on(org_vault_open(editor.engine, kOrg)).keys; }
  // The editor hands the current organisation key to the member.
  void share_with_member() {
    const auto keys = editor_org_keys();
    orgs.set_wrap(test::kOrgId, test::org_member().id, keys.key_version,
                  wrap_org_key(kOrg, keys.key_version, *parse_uuid(test::org_member().id),
                               member_vault.header.identity_public_key, keys.key.span()));
  }
  static std::string keygen(const test::SyncTestDevice& device, const std::string& name) {
    const auto path = device.app.home() / ".ssh" / name;
    std::filesystem::create_directories(path.parent_path());
    const auto made = test::run_process({"/usr/bin/ssh-keygen", "-q", "-N", "", "-C", "team key",
                                         "-t", "ed25519", "-f", path.string()});
    EXPECT_EQ(made.exit_code, 0) << made.err;
    return test::read_text(path.string() + ".pub");
  }
  std::vector<OrgKeyView> list(test::SyncTestDevice& device) {
    return block_on(org_keys(device.runtime, test::kOrgId));
  }
  std::vector<OrgKeyView> add(const std::string& name) {
    return block_on(org_key_add(editor.runtime, test::kOrgId, name));
  }
  std::vector<OrgKeyView> remove(const std::string& item_id) {
    return block_on(org_key_remove(editor.runtime, test::kOrgId, item_id));
  }
  std::string install(const std::string& item_id) {
    return block_on(org_key_install(member.runtime, test::kOrgId, item_id));
  }
  std::string items_path(const std::string& item_id) {
    return "/api/organizations/" + std::string(test::kOrgId) + "/desktop-vault/items/" + item_id;
  }
  std::size_t registrations() const {
    std::size_t count = 0;
    for (const auto& request : service.requests())
      count += request.method == "POST" && request.path == "/api/desktop/devices";
    return count;
  }
};

TEST_F(OrgSshKeys, EditorSharesAKeyAndTheMemberInstallsIt) {
  EXPECT_EQ(failure_of([&] { list(editor); }), "noVault: this account has no sync vault yet");
  create_vault();
  ASSERT_TRUE(orgs.vault(test::kOrgId));
  EXPECT_EQ((*orgs.vault(test::kOrgId))["keyVersion"], 1);
  const auto pins = org_pins_load(editor.sync_dir());
  EXPECT_EQ(pins.version, 1u);
  ASSERT_TRUE(pins.orgs.at(test::kOrgId).key);
  EXPECT_EQ(pins.orgs.at(test::kOrgId).key->vault_id, (*orgs.vault(test::kOrgId))["vaultId"]);
  const std::string pinned = test::read_text(editor.sync_dir() / "orgs.json");
  struct stat before {};
  ::stat((editor.sync_dir() / "orgs.json").c_str(), &before);
  EXPECT_TRUE(list(editor).empty());
  struct stat after {};
  ::stat((editor.sync_dir() / "orgs.json").c_str(), &after);
  EXPECT_EQ(before.st_ino, after.st_ino);

  const std::string public_text = keygen(editor, "id_team");
  EXPECT_EQ(failure_of([&] { add("id_missing"); }),
            "invalidName: invalid name: no private key named id_missing in ~/.ssh");
  const auto added = add("id_team");
  ASSERT_EQ(added.size(), 1u);
  const OrgKeyView key = added[0];
  EXPECT_EQ(key.name, "id_team");
  EXPECT_EQ(key.added_by, test::org_editor().id);
  EXPECT_EQ(key.algorithm, "ssh-ed25519");
  EXPECT_EQ(key.comment, "team key");
  EXPECT_FALSE(key.installed_as);
  EXPECT_EQ(failure_of([&] { add("id_team"); }), "alreadyExists: already exists: id_team");

  EXPECT_EQ(failure_of([&] { list(member); }), "vaultLocked: the sync vault is locked");
  share_with_member();
  EXPECT_THAT(names(list(member)), ElementsAre("id_team"));
  bool progress = false;
  for (const auto& event : member.events()) progress |= event["type"] == "progress";
  EXPECT_TRUE(progress);  // the listing's pull is shown like a sync run's
  const std::string path = install(key.item_id);
  const auto expected = member.app.home() / ".ssh" / "acme-ops_id_team";
  EXPECT_EQ(path, expected.string());
  EXPECT_EQ(std::filesystem::status(expected).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(test::read_text(expected.string() + ".pub"), public_text);
  EXPECT_EQ(list(member)[0].installed_as, expected.string());
  EXPECT_EQ(failure_of([&] { install(key.item_id); }),
            "alreadyExists: already exists: " + expected.string());

  // Removal leaves a tombstone and the member's files; adding again writes over the tombstone.
  EXPECT_TRUE(remove(key.item_id).empty());
  EXPECT_EQ((*vault.item(test::kOrgId, key.item_id))["deleted"], true);
  EXPECT_TRUE(std::filesystem::exists(expected));
  EXPECT_TRUE(list(member).empty());
  EXPECT_EQ(failure_of([&] { remove(key.item_id); }), "other: no such organization key");
  EXPECT_THAT(names(add("id_team")), ElementsAre("id_team"));
  EXPECT_EQ((*vault.item(test::kOrgId, key.item_id))["revision"], 3);
  EXPECT_EQ(list(member)[0].installed_as, expected.string());

  // A device the service says was revoked registers again, once, and the removal goes through.
  const auto registered = registrations();
  service.script("DELETE", items_path(key.item_id),
                 FakeResponse::error(403, "DEVICE_REVOKED", "revoked"));
  EXPECT_TRUE(remove(key.item_id).empty());
  EXPECT_EQ(registrations(), registered + 1);
  EXPECT_EQ((*vault.item(test::kOrgId, key.item_id))["revision"], 4);
  EXPECT_EQ(test::read_text(editor.sync_dir() / "orgs.json"), pinned);
}

// An installed key is weighed as sync weighs a key pair it writes: a name the member's own
// vault knows as a config file (one this PC's config may include in a version yet to come) is
// no place for it, though the file is gone here.
TEST_F(OrgSshKeys, InstallIsWeighedWithWhatThePersonalVaultKnows) {
  create_vault();
  keygen(editor, "id_team");
  const auto key = add("id_team").at(0);
  share_with_member();

  auto put = put_vault(*member.api, VaultUpload{member_vault.header, 0});
  ASSERT_TRUE(std::holds_alternative<VaultHeader>(block_on(std::move(put))));
  Mirror scratch;
  block_on(push_item(*member.engine, member.keys().keys, "ssh_config", "acme-ops_id_team",
                     SyncDocument{{"text", "Host team\n"}}, 0, scratch));
  block_on(test::locked_run(member.engine));
  const auto path = member.app.home() / ".ssh" / "acme-ops_id_team";
  ASSERT_EQ(test::read_text(path), "Host team\n");
  std::filesystem::remove(path);

  EXPECT_EQ(failure_of([&] { install(key.item_id); }),
            "invalidName: acme-ops_id_team: ssh on this PC reads this file as configuration "
            "(~/.ssh/acme-ops_id_team)");
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_FALSE(std::filesystem::exists(path.string() + ".pub"));
}

// An install where this PC's config reaches the install name only through a file the Include
// reach must read whole (a large included file, a large config, a FIFO, a file this user cannot
// read) is refused with the reason, and the member's files stay byte for byte as they were.
class OrgKeyInstallReach : public OrgSshKeys,
                           public ::testing::WithParamInterface<test::ReachHome> {};

TEST_P(OrgKeyInstallReach, IsRefusedAndWritesNothing) {
  create_vault();
  keygen(editor, "id_team");
  const auto key = add("id_team")[0];
  share_with_member();
  const std::string file = "acme-ops_id_team";
  test::make_reach_home(GetParam(), member.app.home(), {file});
  const auto before = test::files_under(member.app.home());
  std::string failure;
  if (!test::as_receiver(GetParam(), member.app.dir().path(),
                         [&] { failure = failure_of([&] { install(key.item_id); }); }))
    GTEST_SKIP() << "a file this user cannot read needs another user (root)";
  const auto because = test::held_because(GetParam(), file);
  EXPECT_EQ(failure,
            because.unread_config.empty()
                ? "invalidName: " + file + ": ssh on this PC reads this file as configuration (" +
                      because.read_as_config[0] + ")"
                : "invalidName: " + file +
                      ": ssh on this PC reads configuration files that could not be read here (" +
                      because.unread_config[0] + ")");
  EXPECT_EQ(test::files_under(member.app.home()), before);
}

INSTANTIATE_TEST_SUITE_P(Homes, OrgKeyInstallReach, ::testing::ValuesIn(test::kReachHomes),
                         [](const auto& info) { return test::reach_home_label(info.param); });

TEST_F(OrgSshKeys, ItemsThatFailTheChecksAreLoggedOnEveryListingAndLeftOut) {
  create_vault();
  keygen(editor, "id_good");
  add("id_good");
  const auto keys = editor_org_keys();
  const SyncDocument document{{"private", test::kPrivateKeyText}, {"public", ""}};
  Mirror scratch;
  // Sealed correctly, under a name that would lead out of ~/.ssh once joined to the install
  // name; the place it would name exists, so a listing that built the path would report it.
  block_on(push_item(*editor.engine, keys, "org_ssh_key", "../../x", document, 0, scratch));
  const auto home = editor.app.home();
  std::filesystem::create_directories(home / ".ssh" / "acme-ops_..");
  test::write_text(home / "x", "outside");
  const auto escaping = uuid_text(item_id_for(keys, "org_ssh_key", "../../x"));
  // Another kind, and one whose ciphertext was damaged on the service.
  block_on(push_item(*editor.engine, keys, "ssh_key", "id_kind", document, 0, scratch));
  const auto other_kind = uuid_text(item_id_for(keys, "ssh_key", "id_kind"));
  block_on(push_item(*editor.engine, keys, "org_ssh_key", "id_damaged", document, 0, scratch));
  const auto damaged = uuid_text(item_id_for(keys, "org_ssh_key", "id_damaged"));
  vault.replace_ciphertext(test::kOrgId, damaged, base64_encode(std::string(60, 'z')));

  for (int round = 1; round <= 2; ++round) {
    EXPECT_THAT(names(list(editor)), ElementsAre("id_good"));
    std::size_t logged = 0;
    for (const auto& text : warnings(editor)) {
      for (const auto& id : {escaping, other_kind, damaged})
        logged += text == "Organization key " + id + " failed verification";
    }
    EXPECT_EQ(logged, 3u * round);
  }
}

TEST_F(OrgSshKeys, CreationThatExistsOrCannotBePinned) {
  create_vault();
  const std::string pinned = test::read_text(editor.sync_dir() / "orgs.json");
  EXPECT_EQ(failure_of([&] { create_vault(); }),
            "orgVaultExists: this organization already has a shared vault");
  EXPECT_EQ(test::read_text(editor.sync_dir() / "orgs.json"), pinned);
  service.script("POST", "/api/organizations/" + std::string(test::kOrgId) + "/desktop-vault",
                 FakeResponse::error(409, "CONFLICT", "busy"));
  EXPECT_EQ(failure_of([&] { create_vault(); }), "http: the server answered 409 CONFLICT: busy");

  // A vault made while orgs.json cannot be written: created, the failure only logged.
  std::filesystem::remove_all(editor.sync_dir() / "orgs.json");
  std::filesystem::create_directories(editor.sync_dir() / "orgs.json");
  orgs.add_organization(test::kOrgId, "Acme Ops", "Acme Ops");
  orgs.add_member(test::kOrgId,
                  {test::org_editor().id, "Eve", editor_vault.header.identity_public_key, true});
  create_vault();
  const auto logged = warnings(editor);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_THAT(logged[0], ::testing::StartsWith("The key of the new organization vault was not "
                                               "remembered: "));
}

TEST_F(OrgSshKeys, NamesDifferingInCaseAreTwoKeysListedInItemIdOrder) {
  create_vault();
  for (const char* name : {"id", "ID", "beta", "Alpha"}) {
    keygen(editor, name);
    add(name);
  }
  const auto keys = editor_org_keys();
  const bool upper_first = uuid_text(item_id_for(keys, "org_ssh_key", "ID")) <
                           uuid_text(item_id_for(keys, "org_ssh_key", "id"));
  EXPECT_THAT(names(list(editor)), upper_first ? ElementsAre("Alpha", "beta", "ID", "id")
                                               : ElementsAre("Alpha", "beta", "id", "ID"));
}

TEST_F(OrgSshKeys, OrganisationFoundByIdInAnyCaseFirstMatchFirst) {
  const std::string upper = "6F1C2D3E-4A5B-4C6D-8E7F-901A2B3C4D5E";
  service.script("GET", "/api/organizations",
                 FakeResponse::json(200, {{"organizations",
                                           {{{"id", "00000000-0000-4000-8000-000000000001"}},
                                            {{"id", upper}, {"name", "First"}},
                                            {{"id", test::kOrgId}, {"name", "Second"}}}}}),
                 2);
  EXPECT_EQ(block_on(find_organization(*editor.api, kOrg)).name, "First");
  EXPECT_EQ(failure_of([&] {
              block_on(find_organization(*editor.api, *parse_uuid(test::org_member().id)));
            }),
            "other: no such organization");
}

}  // namespace
}  // namespace pel
