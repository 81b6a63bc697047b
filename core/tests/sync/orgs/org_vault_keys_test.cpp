// Organisation keys: the wrap that only its member opens, the commitment this PC pins, orgs.json
// under first use, edits and damage, the id check and the service records' defaults.
#include "sync/orgs/org_vault_keys.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "lib/language.h"
#include "support/failure.h"
#include "support/temp_dir.h"
#include "sync/orgs/org_fixture.h"
#include "sync/orgs/org_ssh_keys.h"
#include "util/runtime.h"

namespace pel {
namespace {

using test::failure_of;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Compared as a whole with the warnings logged when a wrap fails to open.
const char* const kBadWrap = "The organization key does not open with this account's key";

// For valid constants only: the result of parse_uuid is dereferenced unchecked.
Uuid uuid(const char* text) {
  return *parse_uuid(text);
}

// Calls the key functions directly with hand-built service records, so a test can present
// combinations of wrap, version and vault id at will. The editor's engine supplies the identity
// key, the log and the directory that holds orgs.json.
class OrgVaultKeys : public ::testing::Test, public test::OrgFixture {
 protected:
  OrgVaultKeys() {
    // Fills the buffer in place; its length was already set by the member initialiser, which runs
    // before this body.
    secure_random_bytes(org_key.bytes());
    set_messages_in_english(true);
  }

  // The vault info the service would show the editor, with this wrap.
  OrgVaultInfo info_with(Bytes wrap, std::uint32_t wrap_version = 1,
                         std::uint32_t vault_version = 1) const {
    // The version on the wrap and the version on the vault are set separately, so a test can make
    // them disagree.
    OrgVaultInfo info;
    info.exists = true;
    info.vault = OrgVaultState{vault_id, vault_version};
    info.my_wrap = KeyWrap{wrap_version, std::move(wrap)};
    return info;
  }
  // Always encrypted to the editor's own public key. Varying organisation, version or user
  // therefore changes just the context the wrap is bound to, not who could decrypt it.
  Bytes editor_wrap(const Uuid& org, std::uint32_t version, const Uuid& user) const {
    return wrap_org_key(org, version, user, editor_vault.header.identity_public_key,
                        org_key.span());
  }
  // Opening has side effects that tests build on: the first success writes the pin to orgs.json,
  // and failures may log a warning.
  OrgKeysOutcome open(const OrgVaultInfo& info) {
    return open_org_vault_keys(*editor.engine, uuid(test::kOrgId), info);
  }
  std::filesystem::path pins_path() { return editor.sync_dir() / "orgs.json"; }

  SecretBytes org_key{Bytes(kKeySize)};
  std::string vault_id = "0f8fad5b-d9cb-469f-a165-70867728950e";
};

TEST_F(OrgVaultKeys, WrapOpensOnlyForItsMemberOrganisationAndKeyVersion) {
  const Uuid org = uuid(test::kOrgId);
  const Uuid me = uuid(test::org_editor().id.c_str());
  const Uuid other = uuid(test::org_member().id.c_str());
  // Two wraps of the same key for the same member, to show that they differ as bytes and still
  // open alike.
  const Bytes first = editor_wrap(org, 1, me);
  const Bytes second = editor_wrap(org, 1, me);
  EXPECT_EQ(first.size(), kOrgWrapSize);
  EXPECT_NE(first, second);  // fresh ephemeral key and nonce
  // The first round pins the key and the second is compared with that pin, so both must yield the
  // same organisation key.
  for (const auto& wrap : {first, second}) {
    auto outcome = open(info_with(wrap));
    ASSERT_TRUE(std::holds_alternative<VaultKeys>(outcome));
    const auto& keys = std::get<VaultKeys>(outcome);
    EXPECT_EQ(keys.key.bytes(), org_key.bytes());
    EXPECT_EQ(keys.scope, VaultScope::organization(org));
    EXPECT_EQ(uuid_text(keys.vault_id), vault_id);
  }

  struct Case {
    const char* what;
    Bytes wrap;
    std::uint32_t version;
  };
  // The first three wraps are intact and made for the editor's key, so they fail because of the
  // member, organisation or version they were bound to. The last two fail by length, one being a
  // valid wrap cut to 71 bytes.
  const Case cases[] = {
      {"another member's id", editor_wrap(org, 1, other), 1},
      {"another organisation", editor_wrap(uuid(test::org_member().id.c_str()), 1, me), 1},
      {"another key version", editor_wrap(org, 1, me), 2},
      {"31 bytes", Bytes(31, 7), 1},
      {"71 bytes", Bytes(first.begin(), first.begin() + 71), 1},
  };
  for (const auto& c : cases) {
    // The version is passed for both wrap and vault, so the two agree. The "another key version"
    // case thus fails in the decryption and not in a comparison of version numbers.
    EXPECT_TRUE(std::holds_alternative<OrgKeysNone>(open(info_with(c.wrap, c.version, c.version))))
        << c.what;
  }
  // Five failures leave one warning: the same text is not logged again for each attempt.
  EXPECT_THAT(warnings(editor), ElementsAre(kBadWrap));
}

// The wrap itself is good in all four records. What is missing or inconsistent lies around it: no
// vault, no wrap, a wrap of version 1 for a vault at version 2, or a vault id that is no UUID.
// These count as having no key yet, so they are silent and pin nothing.
TEST_F(OrgVaultKeys, WithoutAUsableWrapNothingOpensAndNothingIsLogged) {
  const Bytes wrap = editor_wrap(uuid(test::kOrgId), 1, uuid(test::org_editor().id.c_str()));
  OrgVaultInfo no_vault = info_with(wrap);
  no_vault.vault.reset();
  OrgVaultInfo no_wrap = info_with(wrap);
  no_wrap.my_wrap.reset();
  OrgVaultInfo bad_vault_id = info_with(wrap);
  bad_vault_id.vault->vault_id = "vault";
  for (const auto& info : {no_vault, no_wrap, info_with(wrap, 1, 2), bad_vault_id})
    EXPECT_TRUE(std::holds_alternative<OrgKeysNone>(open(info)));
  EXPECT_TRUE(warnings(editor).empty());
  EXPECT_FALSE(std::filesystem::exists(pins_path()));
}

TEST_F(OrgVaultKeys, CommitmentDependsOnEveryInput) {
  const Uuid org = uuid(test::kOrgId);
  const Uuid vault = uuid(vault_id.c_str());
  const std::string base = org_key_commitment(org_key.span(), org, vault, 1);
  // 64 lower-case hex digits stand for 32 bytes.
  EXPECT_EQ(base.size(), 64u);
  EXPECT_EQ(base.find_first_not_of("0123456789abcdef"), std::string::npos);
  Bytes flipped = org_key.bytes();
  // One bit is changed at an outer byte of each input, so an input that was cut short or left out
  // would leave the commitment as it was.
  flipped[31] ^= 1;
  Uuid other_org = org;
  other_org[15] ^= 1;
  Uuid other_vault = vault;
  other_vault[0] ^= 0x80;
  // Version 0x01000001 has the same low three bytes as version 1, so the commitment must cover all
  // four bytes of the number to tell them apart.
  for (const auto& changed : {org_key_commitment(flipped, org, vault, 1),
                              org_key_commitment(org_key.span(), other_org, vault, 1),
                              org_key_commitment(org_key.span(), org, other_vault, 1),
                              org_key_commitment(org_key.span(), org, vault, 0x01000001)})
    EXPECT_NE(changed, base);
}

// The first key seen is trusted and pinned; from then on the file decides, and a differing key
// neither opens nor replaces the pin.
TEST_F(OrgVaultKeys, FirstOpenPinsTheKeyAndLaterOpensCompare) {
  const auto info =
      info_with(editor_wrap(uuid(test::kOrgId), 1, uuid(test::org_editor().id.c_str())));
  ASSERT_TRUE(std::holds_alternative<VaultKeys>(open(info)));
  const std::string pinned = test::read_text(pins_path());
  const std::string commitment =
      org_key_commitment(org_key.span(), uuid(test::kOrgId), uuid(vault_id.c_str()), 1);
  // Fixes the file byte for byte: indentation, field order, the empty members object and the
  // closing newline.
  EXPECT_EQ(pinned, std::string("{\n  \"version\": 1,\n  \"orgs\": {\n    \"") + test::kOrgId +
                        "\": {\n      \"key\": {\n        \"vaultId\": \"" + vault_id +
                        "\",\n        \"keyVersion\": 1,\n        \"commitment\": \"" + commitment +
                        "\"\n      },\n      \"members\": {}\n    }\n  }\n}\n");
  struct stat before {};
  ::stat(pins_path().c_str(), &before);
  ASSERT_TRUE(std::holds_alternative<VaultKeys>(open(info)));
  struct stat after {};
  ::stat(pins_path().c_str(), &after);
  // A save that put a new file in place would show another inode number.
  EXPECT_EQ(before.st_ino, after.st_ino);  // not written again

  // A commitment edited by hand: the key is refused, with one warning however often it is seen.
  std::string edited = pinned;
  // Replaces the first digit with a different hex digit, so the commitment stays well formed and
  // the comparison fails, not the parsing.
  edited.replace(edited.find(commitment), 1, commitment[0] == '0' ? "1" : "0");
  test::write_text(pins_path(), edited);
  EXPECT_TRUE(std::holds_alternative<OrgKeysChanged>(open(info)));
  EXPECT_TRUE(std::holds_alternative<OrgKeysChanged>(open(info)));
  const auto logged = warnings(editor);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_THAT(logged[0], HasSubstr(std::string("Organization ") + test::kOrgId +
                                   ": the server handed out a different vault key"));
  // The refused key must not overwrite the pin, or the next open would accept it.
  EXPECT_EQ(test::read_text(pins_path()), edited);
}

// A file that cannot be read must not pass for a first use: pinning anew would drop the earlier
// trust. The vault stays closed, and repeated attempts add no second warning.
TEST_F(OrgVaultKeys, DamagedPinsFileLocksTheVaultAndIsKept) {
  const auto info =
      info_with(editor_wrap(uuid(test::kOrgId), 1, uuid(test::org_editor().id.c_str())));
  // Nothing has been saved yet in this test, so the directory may not exist when the file is
  // written by hand.
  std::filesystem::create_directories(editor.sync_dir());
  test::write_text(pins_path(), "not json");
  EXPECT_TRUE(std::holds_alternative<OrgKeysNone>(open(info)));
  EXPECT_TRUE(std::holds_alternative<OrgKeysNone>(open(info)));
  const auto logged = warnings(editor);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_THAT(
      logged[0],
      HasSubstr("Could not read the trusted organization keys: " + pins_path().string() + ": "));
  EXPECT_EQ(test::read_text(pins_path()), "not json");
}

TEST_F(OrgVaultKeys, PinsOfOtherOrganisationsAndApprovedMembersSurviveAPin) {
  std::filesystem::create_directories(editor.sync_dir());
  // Written without a version, with a null key, with members out of order and with an unknown
  // field, all of which must be tolerated.
  test::write_text(pins_path(), R"({"orgs":{"00000000-0000-4000-8000-000000000001":{"key":null,)"
                                R"("members":{"u2":"bb","u1":"aa"}}},"extra":1})");
  const auto info =
      info_with(editor_wrap(uuid(test::kOrgId), 1, uuid(test::org_editor().id.c_str())));
  ASSERT_TRUE(std::holds_alternative<VaultKeys>(open(info)));
  // Loaded after the open has saved its own pin, so this shows that the save kept the other
  // organisation's entry.
  const auto pins = org_pins_load(editor.sync_dir());
  EXPECT_EQ(pins.version, 1u);
  ASSERT_EQ(pins.orgs.size(), 2u);
  const auto& other = pins.orgs.at("00000000-0000-4000-8000-000000000001");
  EXPECT_FALSE(other.key);
  EXPECT_EQ(other.members, (std::map<std::string, std::string>{{"u1", "aa"}, {"u2", "bb"}}));
  // A null key is fine, but a key record lacking its version and commitment fails the whole load.
  // The error begins with the file's path.
  EXPECT_THAT(failure_of([&] {
                test::write_text(pins_path(), R"({"orgs":{"x":{"key":{"vaultId":"v"}}}})");
                org_pins_load(editor.sync_dir());
              }),
              HasSubstr("other: " + pins_path().string() + ": "));
}

// Blanks and tabs around the id are trimmed and capitals accepted. Other common spellings of a
// UUID, without hyphens, in braces or with a urn prefix, are refused although they name the same
// id.
TEST(OrgIds, OnlyTheHyphenatedFormInAnyCase) {
  const Uuid expected = *parse_uuid("6f1c2d3e-4a5b-4c6d-8e7f-901a2b3c4d5e");
  for (const char* accepted :
       {"6f1c2d3e-4a5b-4c6d-8e7f-901a2b3c4d5e", " 6F1C2D3E-4A5B-4C6D-8E7F-901A2B3C4D5E\t"})
    EXPECT_EQ(parse_org_id(accepted), expected) << accepted;
  for (const char* refused :
       {"6f1c2d3e4a5b4c6d8e7f901a2b3c4d5e", "{6f1c2d3e-4a5b-4c6d-8e7f-901a2b3c4d5e}",
        "urn:uuid:6f1c2d3e-4a5b-4c6d-8e7f-901a2b3c4d5e", "", "6f1c2d3e-4a5b-4c6d-8e7f"})
    EXPECT_EQ(failure_of([&] { parse_org_id(refused); }),
              "invalidName: invalid name: organization id must be a UUID")
        << refused;
}

ApiResponse answer(std::string body) {
  return ApiResponse{200, std::move(body)};
}

// Absent optional fields take defaults and unknown ones are ignored, while a missing or null id, a
// missing key version or a repeated field makes the answer unreadable.
TEST(OrgRecords, DefaultsAndUnreadableAnswers) {
  EXPECT_TRUE(organizations_answer(answer("{}")).empty());
  const auto listed = organizations_answer(answer(R"({"organizations":[{"id":"A","name":"n"}]})"));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].slug, "");

  const auto info = read_service_answer<OrgVaultInfo>(answer("{}"));
  EXPECT_FALSE(info.exists || info.vault || info.my_wrap || info.joined || info.can_edit);
  // A wrap without its bytes is read as present but empty; the key version is the part it cannot
  // do without.
  const auto wrap_only =
      read_service_answer<OrgVaultInfo>(answer(R"({"myWrap":{"keyVersion":2},"x":[1]})"));
  ASSERT_TRUE(wrap_only.my_wrap);
  EXPECT_TRUE(wrap_only.my_wrap->wrapped_key.empty());

  const auto members =
      org_members_answer(answer(R"({"members":[{"userId":"u","identityPublicKey":null}]})"));
  ASSERT_EQ(members.size(), 1u);
  EXPECT_TRUE(members[0].identity_public_key.empty());
  EXPECT_FALSE(members[0].has_current_wrap);

  // These drop the result and so share one signature, which lets a single table mix three kinds of
  // answer.
  const auto organizations = [](const std::string& body) { organizations_answer(answer(body)); };
  const auto vault_info = [](const std::string& body) {
    read_service_answer<OrgVaultInfo>(answer(body));
  };
  const auto member_list = [](const std::string& body) { org_members_answer(answer(body)); };
  struct Case {
    std::function<void(const std::string&)> read;
    std::string body;
    std::string where;
  };
  // The column is where reading stopped. A missing field shows at the closing brace of its record
  // (30 and 31), a null id at the end of null (26), a repeated field at the end of its second name
  // (23), and "not json" at the "o" that cannot follow "n" (2).
  const Case unreadable[] = {
      {organizations, R"({"organizations":[{"name":"n"}]})", "Data error at line 1, column 30"},
      {vault_info, R"({"myWrap":{"wrappedKey":"AAAA"}})", "Data error at line 1, column 31"},
      {member_list, R"({"members":[{"userId":null}]})", "Data error at line 1, column 26"},
      {vault_info, R"({"exists":true,"exists":false})", "Data error at line 1, column 23"},
      {vault_info, "not json", "Syntax error at line 1, column 2"},
  };
  for (const auto& c : unreadable) {
    EXPECT_EQ(failure_of([&] { c.read(c.body); }),
              "other: unexpected response from the server (" + c.where + ")")
        << c.body;
  }
  // An empty list is still written out as []. Below, the bytes 1 and 2 become "AQI=" in Base64.
  EXPECT_EQ(wraps_body_json({3, {}}), R"({"keyVersion":3,"wraps":[]})");
  EXPECT_EQ(wraps_body_json({1, {{"u1", {1, 2}}}}),
            R"({"keyVersion":1,"wraps":[{"userId":"u1","wrappedKey":"AQI="}]})");
}

TEST(OrgKeyFiles, SlugOfAnOrganisation) {
  // Letters are lowered, other characters become hyphens that are not merged, and outer hyphens
  // are trimmed; "org" stands in when nothing is left. The trim also follows the cut to 40: 39
  // letters and a hyphen from the accented character fill the 40 places, and dropping that hyphen
  // leaves 39.
  const std::pair<std::string, std::string> cases[] = {
      {"Acme Ops", "acme-ops"},
      {"--\xC3\xA9--", "org"},
      {"a__b", "a--b"},
      {"", "org"},
      {std::string(50, 'X'), std::string(40, 'x')},
      {std::string(39, 'a') + "\xC3\xA9" + "bcd", std::string(39, 'a')},
  };
  for (const auto& [slug, expected] : cases) EXPECT_EQ(key_file_slug(slug), expected) << slug;
}

}  // namespace
}  // namespace pel
