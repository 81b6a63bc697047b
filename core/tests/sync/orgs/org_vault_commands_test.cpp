// The organisation vault commands through the dispatcher on the fake service, with an editor
// and a member on devices of their own: creating, joining, approving members against the
// fingerprints the editor confirmed, a member's new identity key, a swapped organisation key
// and its trust, re-creation, and the input the commands refuse before sending anything.
#include "sync/orgs/org_vault_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "lib/language.h"
#include "support/process.h"
#include "sync/crypto/fingerprint.h"
#include "sync/orgs/org_fixture.h"
#include "sync/orgs/org_vault_keys.h"
#include "util/runtime.h"

namespace pel {
namespace {

using test::FakeResponse;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Dereferenced without a check, so the fixture's id must be in a form parse_uuid accepts. The
// binary form is needed where a test builds a wrap or a commitment itself.
const Uuid kVaultOrg = *parse_uuid(test::kOrgId);
// The tests append "/wraps", "/members" and "/join" to this, and compare it as a whole with the
// paths the fake recorded.
const std::string kVaultPath = "/api/organizations/" + std::string(test::kOrgId) + "/desktop-vault";

// The fingerprint as someone types it: capitals, no blanks.
std::string typed(std::string fingerprint) {
  // "ab12 cd34" becomes "AB12CD34". A UUID has no blanks, so for an id just the letters change.
  std::erase(fingerprint, ' ');
  // The cast to unsigned char matters because std::toupper is undefined for negative char values.
  for (auto& c : fingerprint) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return fingerprint;
}

// Editor and member are separate devices talking to one fake service, so what one of them uploads
// is what the other reads next. Tests call commands by name, as a front end would, then look at
// three things: the answer, the requests the service recorded and the new log lines.
class OrgVaultCommands : public ::testing::Test, public test::OrgFixture {
 protected:
  // The expected errors and log lines are English text, so the language is fixed before any
  // command runs.
  OrgVaultCommands() { set_messages_in_english(true); }

  // Folds the three shapes of an answer into one comparable string: "ok", the bare text when the
  // arguments could not be decoded, or kind and message, such as "orgVaultExists: this
  // organization already has a shared vault".
  static std::string outcome(const CallAnswer& answer) {
    if (answer.ok()) return "ok";
    if (answer.kind == CallAnswer::Kind::rejectedText) return answer.text;
    return answer.error_kind() + ": " + answer.error_message();
  }
  // Uses EXPECT, so a failed call is reported with its outcome and the test runs on with whatever
  // value the answer holds. Commands that take no organisation, such as org_list, must pass an
  // empty object in place of the default arguments.
  static ojson ok(test::SyncTestDevice& device, const std::string& name,
                  nlohmann::json args = {{"orgId", test::kOrgId}}) {
    auto answer = device.app.call(name, std::move(args));
    EXPECT_TRUE(answer.ok()) << name << ": " << outcome(answer);
    return answer.value;
  }
  static nlohmann::json approve(std::string user_id, std::string fingerprint) {
    return {{"userId", std::move(user_id)}, {"fingerprint", std::move(fingerprint)}};
  }
  // Callers pass approvals in braces. A record is a JSON object and not a key and value pair, so
  // the braces build an array, even around a single record.
  CallAnswer sync(test::SyncTestDevice& device, nlohmann::json approvals) {
    return device.app.call("org_vault_sync", {{"orgId", test::kOrgId}, {"approve", approvals}});
  }
  // Computed from the vault the fixture made for the member. It keeps giving the old fingerprint
  // after a test unlocks the member with another vault, which the changed key check relies on.
  std::string member_fingerprint() const {
    return key_fingerprint(member_vault.header.identity_public_key);
  }
  // The organisation requests sent since the last reset, as "METHOD path" for those other than
  // GETs.
  std::vector<std::string> changes() const {
    std::vector<std::string> out;
    // GETs are dropped because views may read freely; what the tests pin down is what gets altered
    // on the service, in the order it was sent. Requests outside the organisation paths are left
    // out too.
    for (const auto& request : service.requests()) {
      if (request.method != "GET" && request.path.starts_with("/api/organizations/"))
        out.push_back(request.method + " " + request.path);
    }
    return out;
  }
  // Matches the whole path with any method, GETs included, which changes() does not show. A longer
  // path below it does not count.
  bool any_request_to(const std::string& path) const {
    for (const auto& request : service.requests())
      if (request.path == path) return true;
    return false;
  }
  std::vector<std::string> log_texts(test::SyncTestDevice& device) const {
    std::vector<std::string> texts;
    // The lambda returns the log by value, so the loop walks a copy and not the engine's live
    // state.
    for (const auto& entry : device.engine->with_state([](SyncEngineState& s) { return s.log; }))
      texts.push_back(entry.message);
    return texts;
  }
  // Takes the log's size from before a command and joins the entries added since, each ended by a
  // newline. With 4 entries before and 5 after, the result is the fifth plus "\n"; an empty string
  // means nothing was logged.
  std::string new_log(test::SyncTestDevice& device, std::size_t before) const {
    const auto texts = log_texts(device);
    std::string out;
    for (auto at = before; at < texts.size(); ++at) out += texts[at] + "\n";
    return out;
  }
  // A key pair shared by the editor through the organisation vault.
  void share_key(const std::string& name) {
    // The key pair goes into the editor app's own home, where org_key_add looks it up by name. The
    // organisation vault must already exist and be open to the editor.
    const auto path = editor.app.home() / ".ssh" / name;
    std::filesystem::create_directories(path.parent_path());
    // The empty -N gives a key without a passphrase, so ssh-keygen does not stop to ask for one.
    const auto made = test::run_process(
        {"/usr/bin/ssh-keygen", "-q", "-N", "", "-t", "ed25519", "-f", path.string()});
    // A fatal assertion leaves just this helper: the key is not added, but the calling test
    // continues and reports its own failures as well.
    ASSERT_EQ(made.exit_code, 0) << made.err;
    ok(editor, "org_key_add", {{"orgId", test::kOrgId}, {"keyName", name}});
  }
};

// Follows one member through each state the editor can see: new after joining, a holder after
// approval, then changed once the identity key is replaced. Each step builds on the service state
// and the pins left by the one before.
TEST_F(OrgVaultCommands, EditorCreatesMemberJoinsEditorApprovesMemberReadsTheKeys) {
  auto view = ok(editor, "org_vault_create");
  EXPECT_TRUE(view["exists"]);
  EXPECT_TRUE(view["unlocked"]);
  EXPECT_TRUE(view["canEdit"]);
  EXPECT_EQ(view["keyHolders"], 1);
  share_key("id_team");

  // Joining merely files a request. The member can see that one key is stored, but holds no wrap
  // yet and so cannot open it.
  const auto joined = ok(member, "org_vault_join");
  EXPECT_TRUE(joined["joined"]);
  EXPECT_FALSE(joined["unlocked"]);
  EXPECT_EQ(joined["keyCount"], 1);
  EXPECT_TRUE(orgs.join_requests(test::kOrgId).count(test::org_member().id));

  // org_list answers an array; the fixture's organisation is its first entry.
  view = ok(editor, "org_list", nlohmann::json::object())[0];
  ASSERT_EQ(view["pendingMembers"].size(), 1u);
  // Comparing the dumped text also fixes the order of the fields, which the ordered JSON type
  // keeps. An absent old fingerprint is written as null and not left out.
  EXPECT_EQ(view["pendingMembers"][0].dump(),
            R"({"userId":")" + test::org_member().id + R"(","name":"Max","fingerprint":")" +
                member_fingerprint() + R"(","status":"new","oldFingerprint":null})");

  // Clears the requests of the setup so that changes() shows the approval's upload alone.
  service.reset();
  const auto before = log_texts(editor).size();
  // The member's id in capitals still names the member.
  auto answer = sync(editor, {approve(typed(test::org_member().id), typed(member_fingerprint()))});
  ASSERT_TRUE(answer.ok()) << outcome(answer);
  EXPECT_EQ(answer.value["keyHolders"], 2);
  EXPECT_EQ(answer.value["pendingMembers"], ojson::array());
  EXPECT_THAT(changes(), ElementsAre("PUT " + kVaultPath + "/wraps"));
  EXPECT_EQ(new_log(editor, before), "Organization key granted to approved members: 1\n");
  // The approval is remembered on the editor's PC as the SHA-256 of the full identity key, filed
  // under the member's id in its usual spelling although the request gave it in capitals. This
  // digest is what later tells "known" from "changed".
  const auto pins = org_pins_load(editor.sync_dir());
  EXPECT_EQ(pins.orgs.at(test::kOrgId).members,
            (std::map<std::string, std::string>{
                {test::org_member().id, sha256_hex(member_vault.header.identity_public_key)}}));
  ASSERT_TRUE(pins.orgs.at(test::kOrgId).key);  // the key pin stays

  // The member does nothing further after the approval: the next listing fetches the wrap and
  // opens the vault.
  const auto member_view = ok(member, "org_list", nlohmann::json::object())[0];
  EXPECT_TRUE(member_view["unlocked"]);
  EXPECT_EQ(member_view["keyCount"], 1);
  const auto keys = ok(member, "org_keys");
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0]["name"], "id_team");

  // An approval for someone who now holds the key sends nothing and logs nothing.
  service.reset();
  const auto quiet = log_texts(editor).size();
  EXPECT_EQ(outcome(sync(editor, {approve(test::org_member().id, member_fingerprint())})), "ok");
  EXPECT_THAT(changes(), IsEmpty());
  EXPECT_EQ(new_log(editor, quiet), "");

  // A new personal vault gives the member a new identity key; the service drops the old wrap.
  const auto old_digest = sha256_hex(member_vault.header.identity_public_key);
  const auto renewed = test::make_test_vault();
  member.unlock(renewed);
  // Unlocking changes the member's device alone. The service has to be told the new public key
  // separately, or the editor would still be shown the old one.
  orgs.set_identity_key(test::kOrgId, test::org_member().id, renewed.header.identity_public_key);
  view = ok(editor, "org_list", nlohmann::json::object())[0];
  EXPECT_EQ(view["keyHolders"], 1);
  ASSERT_EQ(view["pendingMembers"].size(), 1u);
  EXPECT_EQ(view["pendingMembers"][0]["status"], "changed");
  EXPECT_EQ(view["pendingMembers"][0]["fingerprint"],
            key_fingerprint(renewed.header.identity_public_key));
  // The pin holds just a digest, and grouping that digest is enough to show the editor the
  // fingerprint approved earlier.
  EXPECT_EQ(view["pendingMembers"][0]["oldFingerprint"], fingerprint_groups(old_digest));
  // The fingerprint confirmed before no longer matches the member's key.
  EXPECT_EQ(outcome(sync(editor, {approve(test::org_member().id, member_fingerprint())})),
            "memberKeyChanged: the identity key of member Max changed since it was checked");
}

// Approvals are checked as a whole before the one upload, so a single bad entry stops the good
// ones beside it. Entries that need no grant, for a non-member or a holder, are skipped and the
// call succeeds.
TEST_F(OrgVaultCommands, ApprovalsThatFailOrSkipSendNothing) {
  const std::string outsider = "99999999-8888-4777-8666-555544443333";
  const std::string keyless = "77777777-8888-4777-8666-555544443333";
  const std::string nameless = "12121212-8888-4777-8666-555544443333";
  // Kim's key is 16 bytes where 32 are needed, and the other member has a valid key but an empty
  // name, so messages must fall back to the id.
  orgs.add_member(test::kOrgId, {keyless, "Kim", Bytes(16, 3), false});
  orgs.add_member(test::kOrgId, {nameless, "", Bytes(32, 4), false});
  ok(editor, "org_vault_create");
  const std::string max = test::org_member().id;
  const std::string right = member_fingerprint();
  const std::string warning =
      "Max: the member's key changed after it was checked — access not granted\n";
  struct Case {
    const char* what;
    nlohmann::json approve;
    std::string outcome;
    std::string logged;
  };
  // A mismatch gives the same error whether the text is wrong, empty or one character too long,
  // and logs one warning. The 16 byte key fails even with its own correct fingerprint, and without
  // a warning. A malformed id or a value that is no record refuses the whole call, also when a
  // valid approval precedes it.
  const Case cases[] = {
      {"a wrong fingerprint",
       {approve(max, "0000 0000")},
       "memberKeyChanged: the identity key of member Max changed since it was checked",
       warning},
      {"an empty fingerprint",
       {approve(max, "")},
       "memberKeyChanged: the identity key of member Max changed since it was checked",
       warning},
      {"a second approval with a wrong fingerprint",
       {approve(nameless, key_fingerprint(Bytes(32, 4))), approve(max, right + "0")},
       "memberKeyChanged: the identity key of member Max changed since it was checked",
       warning},
      {"a member without a name is named by id",
       {approve(nameless, right)},
       "memberKeyChanged: the identity key of member " + nameless + " changed since it was checked",
       nameless + ": the member's key changed after it was checked — access not granted\n"},
      {"a key that is not 32 bytes",
       {approve(keyless, key_fingerprint(Bytes(16, 3)))},
       "memberKeyChanged: the identity key of member Kim changed since it was checked",
       ""},
      {"a member id that is no UUID, after a valid approval",
       {approve(max, right), approve("max", right)},
       "invalidName: invalid name: member id must be a UUID",
       ""},
      {"someone who is no member", {approve(outsider, right)}, "ok", ""},
      {"the editor, who holds the key", {approve(test::org_editor().id, "x")}, "ok", ""},
      {"an approval that is not a record",
       {"max"},
       "invalid args `approve` for command `org_vault_sync`: invalid type: string \"max\", "
       "expected struct MemberApproval",
       ""},
  };
  // The cases share one vault. That works because none of them grants anything, so each starts
  // with the same holders.
  for (const auto& c : cases) {
    service.reset();
    const auto before = log_texts(editor).size();
    EXPECT_EQ(outcome(sync(editor, c.approve)), c.outcome) << c.what;
    EXPECT_THAT(changes(), IsEmpty()) << c.what;
    EXPECT_EQ(new_log(editor, before), c.logged) << c.what;
  }
  // The approvals that were valid but shared a call with a bad one must not be pinned either. The
  // organisation's entry itself exists, because creating the vault pinned its key.
  EXPECT_EQ(org_pins_load(editor.sync_dir()).orgs.at(test::kOrgId).members.size(), 0u);
}

// Covers the checks made ahead of the member list: argument types, the organisation id, whether a
// vault exists and whether the caller may edit it.
TEST_F(OrgVaultCommands, RefusedBeforeAnyMemberIsRead) {
  const std::string other_org = "3a3a3a3a-4b4b-4c4c-8d8d-5e5e5e5e5e5e";
  // A second organisation where the editor has editing rights but no vault was created, so the
  // missing vault is the one reason for refusal.
  orgs.add_organization(other_org, "Empty", "empty");
  orgs.add_member(other_org,
                  {test::org_editor().id, "Eve", editor_vault.header.identity_public_key, true});
  ok(editor, "org_vault_create");
  ok(member, "org_vault_join");
  const auto approval =
      nlohmann::json::array({approve(test::org_member().id, member_fingerprint())});
  struct Case {
    const char* what;
    test::SyncTestDevice* device;
    nlohmann::json args;
    std::string outcome;
  };
  // Missing and null approvals mean a plain sync. That is allowed to a non-editor and to an
  // organisation without a vault, so the role and vault checks apply just when there is something
  // to approve.
  const Case cases[] = {
      {"a non-editor",
       &member,
       {{"orgId", test::kOrgId}, {"approve", approval}},
       "other: only an editor of the organization vault can grant access"},
      {"no vault",
       &editor,
       {{"orgId", other_org}, {"approve", approval}},
       "noVault: this account has no sync vault yet"},
      {"an organisation id that is no UUID",
       &editor,
       {{"orgId", "acme"}, {"approve", approval}},
       "invalidName: invalid name: organization id must be a UUID"},
      {"no approvals for a vault that does not exist", &editor, {{"orgId", other_org}}, "ok"},
      {"null approvals by a non-editor",
       &member,
       {{"orgId", test::kOrgId}, {"approve", nullptr}},
       "ok"},
      {"approvals of the wrong type",
       &editor,
       {{"orgId", test::kOrgId}, {"approve", "all"}},
       "invalid args `approve` for command `org_vault_sync`: invalid type: string \"all\", "
       "expected a sequence"},
  };
  for (const auto& c : cases) {
    service.reset();
    EXPECT_EQ(outcome(c.device->app.call("org_vault_sync", c.args)), c.outcome) << c.what;
    // Reading the list is a GET, which changes() leaves out, so it is looked for by path.
    EXPECT_FALSE(any_request_to(kVaultPath + "/members")) << c.what;
    EXPECT_THAT(changes(), IsEmpty()) << c.what;
  }
  // The id here is 32 hex digits without hyphens. The commands refuse it before any request at
  // all, which is why the full request list is checked and not just the changes.
  for (const char* command :
       {"org_vault_create", "org_vault_join", "org_vault_recreate", "org_vault_trust_key"}) {
    service.reset();
    EXPECT_EQ(outcome(editor.app.call(command, {{"orgId", "6F1C2D3E4A5B4C6D8E7F901A2B3C4D5E"}})),
              "invalidName: invalid name: organization id must be a UUID")
        << command;
    EXPECT_THAT(service.requests(), IsEmpty()) << command;
  }
}

TEST_F(OrgVaultCommands, UploadAnswersCountTheStoredWraps) {
  ok(editor, "org_vault_create");
  struct Case {
    FakeResponse answer;
    std::string logged;
  };
  // The logged number is the service's count and not the number of approvals: one approval
  // answered with 3 logs 3. A missing, negative or fractional count becomes 0, and so does 1e0,
  // which equals 1 but is written as a floating point number. None of these turns the sync into an
  // error.
  const Case cases[] = {
      {FakeResponse::json(200, {{"stored", 3}}), "3"},
      {FakeResponse::json(200, nlohmann::json::object()), "0"},
      {FakeResponse::json(200, {{"stored", -1}}), "0"},
      {FakeResponse::json(200, {{"stored", 1.5}}), "0"},
      {FakeResponse::text(200, R"({"stored": 1e0})", "application/json"), "0"},
      {FakeResponse::json(200, nlohmann::json::array()), "0"},
  };
  for (const auto& c : cases) {
    // The scripted answer stands in for the service's own handling, so no wrap is stored. The
    // member stays pending and the same approval can be sent again in the next round.
    service.script("PUT", kVaultPath + "/wraps", c.answer);
    const auto before = log_texts(editor).size();
    EXPECT_EQ(outcome(sync(editor, {approve(test::org_member().id, member_fingerprint())})), "ok");
    EXPECT_EQ(new_log(editor, before),
              "Organization key granted to approved members: " + c.logged + "\n");
  }
  // Two approvals of one member: two wraps in the one upload.
  service.reset();
  ASSERT_EQ(outcome(sync(editor, {approve(test::org_member().id, member_fingerprint()),
                                  approve(test::org_member().id, member_fingerprint())})),
            "ok");
  // Keeps the list in a local, because the iterator found below points into it.
  const auto requests = service.requests();
  const auto put = std::find_if(requests.begin(), requests.end(),
                                [](const auto& r) { return r.method == "PUT"; });
  ASSERT_NE(put, requests.end());
  const auto body = nlohmann::json::parse(put->body);
  EXPECT_EQ(body["keyVersion"], 1);
  // Repeated approvals are not merged: each one yields its own wrap for the same member.
  ASSERT_EQ(body["wraps"].size(), 2u);
  EXPECT_EQ(body["wraps"][1]["userId"], test::org_member().id);
  // Base64 writes 4 characters for each started group of 3 bytes: 104 bytes make 35 groups, hence
  // 140 characters.
  EXPECT_EQ(body["wraps"][1]["wrappedKey"].get<std::string>().size(), 140u);  // 104 bytes
}

// A key that opens correctly but differs from the pinned one must stay unused until the editor
// accepts it. Accepting replaces the key pin and keeps the member approvals.
TEST_F(OrgVaultCommands, SwappedKeyIsRefusedUntilTrusted) {
  ok(editor, "org_vault_create");
  ASSERT_TRUE(sync(editor, {approve(test::org_member().id, member_fingerprint())}).ok());
  // Kept to show later that trusting another key leaves the approved members as they were.
  const auto members_before = org_pins_load(editor.sync_dir()).orgs.at(test::kOrgId).members;

  // The service hands the editor a wrap of another key for the same vault and version.
  SecretBytes other_key{Bytes(kKeySize, 0x5a)};
  // The wrap is well formed and made for the editor's own identity key, so it does open. Just the
  // comparison with the pinned commitment can reveal the swap.
  orgs.set_wrap(test::kOrgId, test::org_editor().id, 1,
                wrap_org_key(kVaultOrg, 1, *parse_uuid(test::org_editor().id),
                             editor_vault.header.identity_public_key, other_key.span()));
  auto view = ok(editor, "org_list", nlohmann::json::object())[0];
  EXPECT_TRUE(view["keyChanged"]);
  EXPECT_FALSE(view["unlocked"]);
  EXPECT_EQ(outcome(editor.app.call("org_keys", {{"orgId", test::kOrgId}})),
            "orgKeyChanged: the organization vault key differs from the one this PC trusted");
  // Approving is refused as well; otherwise the editor would pass the unconfirmed key on to the
  // members.
  EXPECT_EQ(outcome(sync(editor, {approve(test::org_member().id, member_fingerprint())})),
            "orgKeyChanged: the organization vault key differs from the one this PC trusted");
  // The member still holds a wrap of the current key: no re-creation, nothing deleted.
  service.reset();
  EXPECT_EQ(outcome(editor.app.call("org_vault_recreate", {{"orgId", test::kOrgId}})),
            "orgVaultExists: this organization already has a shared vault");
  EXPECT_THAT(changes(), IsEmpty());

  const auto before = log_texts(editor).size();
  view = ok(editor, "org_vault_trust_key");
  EXPECT_TRUE(view["unlocked"]);
  EXPECT_FALSE(view["keyChanged"]);
  EXPECT_EQ(new_log(editor, before),
            "Acme Ops: the new organization vault key is accepted on this PC\n");
  // The vault id and version are unchanged, so the new commitment differs from the old one through
  // the key alone.
  const auto pins = org_pins_load(editor.sync_dir()).orgs.at(test::kOrgId);
  EXPECT_EQ(pins.key->commitment,
            org_key_commitment(other_key.span(), kVaultOrg, *parse_uuid(pins.key->vault_id), 1));
  EXPECT_EQ(pins.members, members_before);

  // Nothing pinned any more: trusting writes nothing and answers the view; no warning while
  // the key does not open.
  const auto path = editor.sync_dir() / "orgs.json";
  std::filesystem::remove(path);
  // 104 zero bytes have the length of a wrap but do not open, so there is no key that could be
  // pinned.
  orgs.set_wrap(test::kOrgId, test::org_editor().id, 1, Bytes(104, 0));
  const auto quiet = log_texts(editor).size();
  view = ok(editor, "org_vault_trust_key");
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_FALSE(view["unlocked"]);
  // Searches for the acceptance text and does not demand an empty log, since a wrap that fails to
  // open may log a warning of its own.
  EXPECT_EQ(new_log(editor, quiet).find("accepted"), std::string::npos);
}

// The fake's own swap: a new vault under a new key that only the holders named can open, the
// old vault's keys gone with it.
TEST_F(OrgVaultCommands, VaultSwappedOnTheServiceOpensForItsHoldersOnlyOnceTrusted) {
  ok(editor, "org_vault_create");
  ASSERT_TRUE(sync(editor, {approve(test::org_member().id, member_fingerprint())}).ok());
  share_key("id_team");
  // Taken before the swap, so that the vault ids can be compared afterwards.
  const auto old_vault = orgs.vault(test::kOrgId).value();

  orgs.swap_vault_key(test::kOrgId, {test::org_editor().id});
  // The stored key records live in a separate fake from the organisation's vault state, so they
  // are cleared on their own. The count of 0 below depends on it.
  vault.clear_scope(test::kOrgId);
  const auto swapped = orgs.vault(test::kOrgId).value();
  EXPECT_NE(swapped["vaultId"], old_vault["vaultId"]);
  // The version is 1 as for a first vault, so the version number alone would not give the swap
  // away.
  EXPECT_EQ(swapped["keyVersion"], 1);

  auto view = ok(editor, "org_list", nlohmann::json::object())[0];
  EXPECT_TRUE(view["keyChanged"]);
  EXPECT_FALSE(view["unlocked"]);
  view = ok(editor, "org_vault_trust_key");
  EXPECT_TRUE(view["unlocked"]);
  EXPECT_EQ(view["keyCount"], 0);
  EXPECT_EQ(view["keyHolders"], 1);
  ASSERT_EQ(view["pendingMembers"].size(), 1u);
  // "known" means the identity key still matches the digest pinned at the earlier approval, while
  // the member holds no wrap of the current key.
  EXPECT_EQ(view["pendingMembers"][0]["status"], "known");

  // The member pinned the old key but holds no wrap of the new one: waiting, not changed.
  const auto member_view = ok(member, "org_list", nlohmann::json::object())[0];
  EXPECT_FALSE(member_view["unlocked"]);
  EXPECT_FALSE(member_view["keyChanged"]);
  EXPECT_EQ(member_view["keyCount"], 0);
}

// Re-creating deletes the vault and then creates another under a new key. It is refused while the
// present key can still be opened, here or by another holder.
TEST_F(OrgVaultCommands, Recreate) {
  // Not an editor: refused even without a vault.
  EXPECT_EQ(outcome(member.app.call("org_vault_recreate", {{"orgId", test::kOrgId}})),
            "other: only an editor of the organization vault can re-create it");
  // No vault: created without a deletion.
  service.reset();
  auto before = log_texts(editor).size();
  auto view = ok(editor, "org_vault_recreate");
  EXPECT_TRUE(view["unlocked"]);
  EXPECT_THAT(changes(), ElementsAre("POST " + kVaultPath));
  EXPECT_EQ(new_log(editor, before),
            "The organization vault was re-created with a new key: the keys of the old vault are "
            "lost\n");
  // The key opens here: nothing to re-create.
  EXPECT_EQ(outcome(editor.app.call("org_vault_recreate", {{"orgId", test::kOrgId}})),
            "orgVaultExists: this organization already has a shared vault");

  struct Case {
    const char* what;
    std::optional<FakeResponse> deletion;  // scripted; nothing: the service's own
    std::string outcome;
  };
  // 404 and 405 to the deletion do not stop the re-creation, which goes on to the POST. A 409 does
  // stop it: ORG_KEY_HELD is reported as an existing vault, and another code is passed on with the
  // server's status, code and text.
  const Case cases[] = {
      {"deleted", std::nullopt, "ok"},
      {"already gone", FakeResponse::error(404, "ORG_VAULT_NOT_FOUND", "no"), "ok"},
      {"not deletable", FakeResponse::error(405, "METHOD_NOT_ALLOWED", "no"), "ok"},
      {"a key still held", FakeResponse::error(409, "ORG_KEY_HELD", "held"),
       "orgVaultExists: this organization already has a shared vault"},
      {"another conflict", FakeResponse::error(409, "BUSY", "later"),
       "http: the server answered 409 BUSY: later"},
  };
  for (const auto& c : cases) {
    // A key lost to this account: its wrap no longer opens.
    orgs.set_wrap(test::kOrgId, test::org_editor().id, 7, Bytes(104, 0));
    // Read before the command, so a successful case can show that a different vault took its
    // place.
    const auto old_vault = orgs.vault(test::kOrgId);
    service.reset();
    if (c.deletion) {
      // The scripted answer stands for the service's; the vault goes as a deletion would.
      service.script("DELETE", kVaultPath, *c.deletion);
      if (c.outcome == "ok") {
        // The scripted answer replaces the fake's own deletion, so the hook removes the vault when
        // the DELETE arrives. Otherwise the POST that follows would meet the old vault. Failing
        // cases get no hook and keep theirs.
        service.on_request([this](const test::FakeRequest& request, std::size_t) {
          if (request.method == "DELETE") orgs.remove_vault(test::kOrgId);
        });
      }
    }
    EXPECT_EQ(outcome(editor.app.call("org_vault_recreate", {{"orgId", test::kOrgId}})), c.outcome)
        << c.what;
    // The deletion must come first. In a failing case it is also the sole change, so no new vault
    // is created after a refused deletion.
    EXPECT_EQ(changes().front(), "DELETE " + kVaultPath) << c.what;
    if (c.outcome == "ok") {
      EXPECT_NE(orgs.vault(test::kOrgId), old_vault) << c.what;
      EXPECT_EQ(changes().back(), "POST " + kVaultPath) << c.what;
    } else {
      EXPECT_EQ(changes().size(), 1u) << c.what;
    }
  }
}

// The command goes by the status of the join request and takes the state it returns from a fresh
// view, so a body of "not json" does no harm.
TEST_F(OrgVaultCommands, JoinSendsNoBodyAndReadsNoAnswer) {
  ok(editor, "org_vault_create");
  // Switched away from English to show that this log entry keeps its wording regardless of the
  // setting.
  set_messages_in_english(false);
  service.script("POST", kVaultPath + "/join", FakeResponse::text(200, "not json"));
  const auto before = log_texts(member).size();
  const auto view = ok(member, "org_vault_join");
  EXPECT_FALSE(view["joined"]);  // the scripted answer stood in for the service's
  // In any language of the core: the page words the entry by its cause.
  EXPECT_EQ(new_log(member, before), "Access to the organization vault requested\n");
  // The cause is a fixed identifier stored beside the text. This expects the join's entry to be
  // the last in the log.
  EXPECT_EQ(member.engine->with_state([](SyncEngineState& s) { return s.log.back().cause; }),
            "orgAccessRequested");
  for (const auto& request : service.requests()) {
    if (request.path == kVaultPath + "/join") {
      EXPECT_EQ(request.body, "");
      EXPECT_FALSE(request.header("Content-Type"));
    }
  }
  // Put back because the setting belongs to no fixture object and would outlive this test.
  set_messages_in_english(true);
}

}  // namespace
}  // namespace pel
