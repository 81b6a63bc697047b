// The organisation list through the dispatcher on the fake service: the service's order, the
// organisations left out silently or with a warning, failures that fail the whole list, the key
// count of a vault opened here and of one that is not, and the members waiting for the key.
#include "sync/orgs/org_views.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/language.h"
#include "sync/crypto/fingerprint.h"
#include "sync/item_exchange.h"
#include "sync/orgs/org_fixture.h"
#include "sync/orgs/org_ssh_keys.h"
#include "sync/orgs/org_vault_keys.h"
#include "sync/sync_fixtures.h"
#include "util/runtime.h"

namespace pel {
namespace {

using test::FakeResponse;
using ::testing::ElementsAre;

const Uuid kViewsOrg = *parse_uuid(test::kOrgId);
const std::string kOrgItemsPath =
    "/api/organizations/" + std::string(test::kOrgId) + "/desktop-vault/items";

OrgMember member_of(std::string id, std::string name, Bytes key) {
  return {std::move(id), std::move(name), std::move(key), false};
}

// A key document that passes the checks of a shared key.
SyncDocument key_document(const std::string& comment) {
  return SyncDocument{{"private", test::kPrivateKeyText},
                      {"public", test::kPublicKeyText + " " + comment}};
}

TEST(PendingMemberView, StatusAgainstTheRememberedDigest) {
  const Bytes key(32, 7);
  const std::string digest = sha256_hex(key);
  const std::string own = test::org_editor().id;
  const std::string other = "A8098C1A-F86E-41DA-BD6A-0800200C9A66";
  const std::string canonical = test::org_member().id;
  struct Case {
    const char* what;
    std::string user_id;
    std::map<std::string, std::string> remembered;
    std::optional<PendingMember> expected;
  };
  const std::string fingerprint = fingerprint_groups(digest);
  const std::string old_digest(64, 'b');
  const Case cases[] = {
      {"the signed-in account", own, {}, std::nullopt},
      {"not a UUID", "max", {}, std::nullopt},
      {"never approved", other, {}, PendingMember{canonical, "Max", fingerprint, "new", {}}},
      {"approved with this key",
       other,
       {{canonical, digest}},
       PendingMember{canonical, "Max", fingerprint, "known", {}}},
      {"approved with another key",
       other,
       {{canonical, old_digest}},
       PendingMember{canonical, "Max", fingerprint, "changed",
                     "bbbb bbbb bbbb bbbb bbbb bbbb bbbb bbbb"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pending_member_view(own, c.remembered, member_of(c.user_id, "Max", key)), c.expected)
        << c.what;
  }
}

class OrgViews : public ::testing::Test, public test::OrgFixture {
 protected:
  OrgViews() { set_messages_in_english(true); }

  static ojson list(test::SyncTestDevice& device) {
    auto answer = device.app.call("org_list");
    EXPECT_TRUE(answer.ok()) << answer.error_kind() << ": " << answer.error_message();
    return answer.value;
  }
  static std::string list_failure(test::SyncTestDevice& device) {
    auto answer = device.app.call("org_list");
    return answer.ok() ? "none" : answer.error_kind() + ": " + answer.error_message();
  }
  static std::vector<std::string> names(const ojson& views) {
    std::vector<std::string> out;
    for (const auto& view : views) out.push_back(view["name"]);
    return out;
  }
  // Another organisation of which the editor is a member.
  void add_org(const std::string& id, const std::string& name, bool member_too = false) {
    orgs.add_organization(id, name, name);
    orgs.add_member(id,
                    {test::org_editor().id, "Eve", editor_vault.header.identity_public_key, true});
    if (member_too)
      orgs.add_member(id, {test::org_member().id, "Max", member_vault.header.identity_public_key});
  }
  VaultKeys editor_org_keys() { return block_on(org_vault_open(editor.engine, kViewsOrg)).keys; }
  // Writes the next revision of an item into the organisation vault.
  std::string write(const VaultKeys& keys, const std::string& kind, const std::string& name,
                    SyncDocument document) {
    const auto id = uuid_text(item_id_for(keys, kind, name));
    const auto found = written.items.find(id);
    const std::int64_t base = found == written.items.end() ? 0 : found->second.revision;
    block_on(push_item(*editor.engine, keys, kind, name, std::move(document), base, written));
    return id;
  }
  void remove(const VaultKeys& keys, const std::string& id) {
    block_on(delete_item(*editor.api, keys.scope, id, written.items.at(id).revision));
  }

  Mirror written;
};

TEST_F(OrgViews, ListKeepsTheServicesOrderAndLeavesOutWhatIsOutOfReach) {
  const std::string zeta = "0b8c1d2e-3f40-4152-8364-758697a8b9ca";
  const std::string upper = "C4D5E6F7-0819-4A2B-9C3D-4E5F60718293";
  const std::string forbidden = "11111111-2222-4333-8444-555555555555";
  const std::string missing = "66666666-7777-4888-9999-aaaaaaaaaaaa";
  add_org(zeta, "Zeta");
  add_org("not-a-uuid", "Broken id");
  add_org(forbidden, "Forbidden");
  add_org(missing, "Missing");
  add_org(upper, "Alpha");
  service.script("GET", "/api/organizations/" + forbidden + "/desktop-vault",
                 FakeResponse::error(403, "FORBIDDEN", "no"));
  service.script("GET", "/api/organizations/" + missing + "/desktop-vault",
                 FakeResponse::error(404, "ORG_NOT_FOUND", "no"));

  const auto views = list(editor);
  EXPECT_THAT(names(views), ElementsAre("Acme Ops", "Zeta", "Alpha"));
  EXPECT_EQ(views[2]["orgId"], "c4d5e6f7-0819-4a2b-9c3d-4e5f60718293");
  // A vault that does not exist yet: nothing opened, counted or read.
  EXPECT_EQ(views[1].dump(),
            R"({"orgId":")" + zeta +
                R"(","name":"Zeta","slug":"Zeta","exists":false,"joined":false,"unlocked":false,)"
                R"("canEdit":true,"keyCount":0,"pendingMembers":[],"keyChanged":false,)"
                R"("keyHolders":null})");
  EXPECT_TRUE(warnings(editor).empty());
}

TEST_F(OrgViews, FailuresOfOneOrganisation) {
  const std::string vault_path =
      "/api/organizations/" + std::string(test::kOrgId) + "/desktop-vault";
  struct Case {
    const char* what;
    std::string method, path;
    std::vector<FakeResponse> answers;
    std::string failure;              // of the whole list
    std::vector<std::string> logged;  // when the list succeeds
    ojson key_holders;                // of the organisation, when listed
  };
  const Case cases[] = {
      {"vault information from a failing service",
       "GET",
       vault_path,
       {FakeResponse::error(500, "BOOM", "down")},
       "serviceUnavailable: Ternwick is unavailable: HTTP 500",
       {},
       nullptr},
      {"vault information that does not read",
       "GET",
       vault_path,
       {FakeResponse::json(200, {{"exists", "yes"}})},
       "none",
       {"Organization Acme Ops: unexpected response from the server (Data error at line 1, "
        "column 15)"},
       nullptr},
      {"members refused",
       "GET",
       vault_path + "/members",
       {FakeResponse::error(403, "FORBIDDEN", "no")},
       "none",
       {},
       nullptr},
      {"members refused to a session that refreshes and is refused again",
       "GET",
       vault_path + "/members",
       {FakeResponse::error(401, "UNAUTHORIZED", "no"),
        FakeResponse::error(401, "UNAUTHORIZED", "no")},
       "unauthorized: the Ternwick session has expired or was revoked",
       {},
       nullptr},
  };
  block_on(create_org_vault(editor.engine, kViewsOrg, editor.keys()));
  for (const auto& c : cases) {
    service.reset();
    for (const auto& answer : c.answers) service.script(c.method, c.path, answer);
    const auto before = warnings(editor).size();
    auto answer = editor.app.call("org_list");
    const std::string failure =
        answer.ok() ? "none" : answer.error_kind() + ": " + answer.error_message();
    EXPECT_EQ(failure, c.failure) << c.what;
    const auto logged = warnings(editor);
    EXPECT_EQ(std::vector<std::string>(logged.begin() + before, logged.end()), c.logged) << c.what;
    if (answer.ok() && c.logged.empty()) {
      ASSERT_EQ(answer.value.size(), 1u) << c.what;
      EXPECT_EQ(answer.value[0]["keyHolders"], c.key_holders) << c.what;
      EXPECT_TRUE(answer.value[0]["unlocked"]) << c.what;
    }
  }
  // Without them the editor's own wrap counts.
  service.reset();
  EXPECT_EQ(list(editor)[0]["keyHolders"], 1);
}

TEST_F(OrgViews, KeyCountOpenedHereAndNot) {
  block_on(create_org_vault(editor.engine, kViewsOrg, editor.keys()));
  const auto keys = editor_org_keys();
  vault.set_page_cap(2);
  const auto first = write(keys, std::string(kOrgKeyKind), "id_one", key_document("one"));
  write(keys, std::string(kOrgKeyKind), "id_one", key_document("one again"));
  const auto gone = write(keys, std::string(kOrgKeyKind), "id_gone", key_document("gone"));
  remove(keys, gone);
  write(keys, "snippet", "deploy", SyncDocument{{"command", "make deploy"}});
  write(keys, std::string(kOrgKeyKind), "id_two", key_document("two"));

  // Opened here: the keys that open and pass the checks.
  EXPECT_EQ(list(editor)[0]["keyCount"], 2);
  // Not opened: every live item, whatever its kind; the rewritten one once, the deleted not.
  ASSERT_TRUE(member.app.call("org_vault_join", {{"orgId", test::kOrgId}}).ok());
  const auto views = list(member);
  EXPECT_FALSE(views[0]["unlocked"]);
  EXPECT_EQ(views[0]["keyCount"], 3);
  EXPECT_EQ(views[0]["keyHolders"], nullptr);  // not an editor
  EXPECT_TRUE(warnings(member).empty());

  // A page out of reach counts nothing.
  service.script("GET", kOrgItemsPath, FakeResponse::error(404, "ORG_NOT_FOUND", "no"));
  EXPECT_EQ(list(member)[0]["keyCount"], 0);

  // A cursor that stays put ends the count with what was read.
  service.route("GET", "/api/organizations/{org}/desktop-vault/items", [&](const auto&) {
    return FakeResponse::json(
        200, {{"items", {*vault.item(test::kOrgId, first)}}, {"nextSeq", 0}, {"hasMore", true}});
  });
  EXPECT_EQ(list(member)[0]["keyCount"], 1);

  // A list that never ends stops at the page cap; the organisation is left out and logged.
  std::int64_t seq = 0;
  service.route("GET", "/api/organizations/{org}/desktop-vault/items", [&](const auto&) {
    return FakeResponse::json(
        200, {{"items", nlohmann::json::array()}, {"nextSeq", ++seq}, {"hasMore", true}});
  });
  member.engine->max_change_pages = 5;
  EXPECT_TRUE(list(member).empty());
  EXPECT_EQ(seq, 5);
  EXPECT_THAT(warnings(member),
              ElementsAre("Organization Acme Ops: the server's change list does not end"));
}

TEST_F(OrgViews, PendingMembersOfAnEditorWithTheVaultOpen) {
  const std::string same_name = "00000000-1111-4222-8333-444455556666";
  const Bytes key(32, 9);
  for (const auto& [id, name, member_key] :
       std::vector<std::tuple<std::string, std::string, Bytes>>{
           {"33333333-1111-4222-8333-444455556666", "Carol", key},
           {"0f0f0f0f-1111-4222-8333-444455556666", "bob", key},
           {"not-a-uuid", "Dan", key},
           {"44444444-1111-4222-8333-444455556666", "Erin", Bytes(31, 1)},
           {"55555555-1111-4222-8333-444455556666", "Frank", {}},
           {"BBBBBBBB-1111-4222-8333-444455556666", "ALICE", key},
           {same_name, "alice", key},
       }) {
    orgs.add_member(test::kOrgId, {id, name, member_key, false});
  }
  ASSERT_TRUE(editor.app.call("org_vault_create", {{"orgId", test::kOrgId}}).ok());
  auto view = list(editor)[0];
  ASSERT_TRUE(view["unlocked"]);
  EXPECT_EQ(view["keyHolders"], 1);
  std::vector<std::string> order;
  for (const auto& pending : view["pendingMembers"]) order.push_back(pending["name"]);
  // Full lower-casing, then the user id; the account itself, keys that are not 32 bytes and ids
  // that are no UUID never wait.
  EXPECT_THAT(order, ElementsAre("alice", "ALICE", "bob", "Carol", "Max"));
  EXPECT_EQ(view["pendingMembers"][0]["userId"], same_name);
  EXPECT_EQ(view["pendingMembers"][1]["userId"], "bbbbbbbb-1111-4222-8333-444455556666");

  // A wrap that does not open here: the members are still counted, none is listed as waiting.
  orgs.set_wrap(test::kOrgId, test::org_editor().id, 1, Bytes(104, 0));
  view = list(editor)[0];
  EXPECT_FALSE(view["unlocked"]);
  EXPECT_EQ(view["keyHolders"], 1);
  EXPECT_EQ(view["pendingMembers"], ojson::array());
}

}  // namespace
}  // namespace pel
