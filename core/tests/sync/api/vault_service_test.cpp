// The vault, item and device endpoints against the fake service's stateful vault, and the
// readers of their answers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "api/device.h"
#include "api/tokens.h"
#include "support/failure.h"
#include "support/fake_accounts.h"
#include "support/fake_service.h"
#include "support/fake_vault.h"
#include "support/memory_secret_store.h"
#include "support/temp_dir.h"
#include "sync/api/devices_api.h"
#include "sync/api/items_api.h"
#include "sync/api/sync_device.h"
#include "sync/api/vault_api.h"
#include "sync/crypto/sealing.h"
#include "util/base64.h"
#include "util/runtime.h"

namespace pel {
namespace {

using test::failure_of;
using test::FakeAccounts;
using test::FakeService;
using test::FakeVault;

// Both device ids are lower-case hyphenated UUIDs, so they can be compared directly with the ids
// read back from answers. kOtherDeviceId also serves as an organisation id in the item test.
const char* const kDeviceId = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
const char* const kOtherDeviceId = "9b2e6d4a-1c3f-4e5a-8b7c-6d5e4f3a2b1c";
const char* const kVaultId = "0d9c8b7a-6f5e-4d3c-8b2a-1f0e9d8c7b6a";

// Builds one fixed header, so only the revision the writer believes is stored varies: 0 to create
// a vault, 1 to replace a header at revision 1. Each byte field has its own fill value, so two
// swapped fields show up in the body. wrapped_identity_secret stays empty on purpose: it must
// travel as an empty text and read back as empty bytes.
VaultUpload sample_upload(std::int64_t expected_revision) {
  VaultUpload upload;
  upload.expected_header_revision = expected_revision;
  VaultHeader& header = upload.header;
  header.vault_id = kVaultId;
  header.key_version = 1;
  header.header_revision = 41;  // not sent: the service keeps the revision
  header.kdf_params = {"argon2id", 19, 65536, 3, 1};
  header.kdf_salt = Bytes(16, 0x11);
  header.wrapped_vault_key = Bytes(72, 0x22);
  header.wrapped_vault_key_recovery = Bytes(72, 0x33);
  header.recovery_salt = Bytes(32, 0x44);
  header.identity_public_key = Bytes(32, 0x55);
  header.created_at = "not sent either";
  return upload;
}

// One signed-in installation: its own account.json, credential store and client.
struct Installation {
  std::filesystem::path account_path;
  // Shared with the client, and made before it, because the session's credentials are seeded into
  // the store through this pointer first.
  std::shared_ptr<test::MemorySecretStore> store = std::make_shared<test::MemorySecretStore>();
  std::unique_ptr<ApiClient> client;
};

// Gives each test a fake service with one installation already signed in. More installations can
// be signed in to the same service, each in its own folder, which is how two devices come to
// compete over one vault.
class SignedInVault : public ::testing::Test {
 protected:
  Installation sign_in(const std::string& device_id, const std::string& folder) {
    Installation installation;
    std::filesystem::create_directories(dir.path() / folder);
    installation.account_path = dir.path() / folder / "account.json";
    // Seeding must come before the client is built: the next statement reads the account.json
    // whose path is passed here, and the client then works on the same file and store.
    test::seed_signed_in_session(accounts, service, installation.account_path, *installation.store,
                                 device_id);
    installation.client =
        std::make_unique<ApiClient>(account_file_read(test::read_text(installation.account_path)),
                                    installation.account_path, installation.store);
    return installation;
  }

  ApiResponse get(const std::string& path) {
    return block_on(api_call(*device.client, "GET", path));
  }
  // Returns copies of the recorded requests in the order they came. The path is matched by its
  // start, so "/api/desktop/sync/items" also finds requests for a single item, but not those under
  // an organisation's path.
  std::vector<test::FakeRequest> requests_to(const std::string& method,
                                             const std::string& path_start) const {
    std::vector<test::FakeRequest> found;
    for (const auto& request : service.requests()) {
      if (request.method == method && request.path.starts_with(path_start))
        found.push_back(request);
    }
    return found;
  }

  // The order of the members matters, since they are initialised as declared: the fakes refer to
  // the service, sign_in uses the folder, the service and the accounts, and api refers to the
  // client inside device. Moving device up would run sign_in on members not yet built.
  test::TempDir dir;
  FakeService service;
  FakeAccounts accounts{service};
  FakeVault vault{service, accounts};
  Installation device = sign_in(kDeviceId, "first");
  ApiClient& api = *device.client;
};

using VaultHeaders = SignedInVault;
using VaultItems = SignedInVault;
using SyncDevice = SignedInVault;
using DeviceList = SignedInVault;

TEST_F(VaultHeaders, NoVaultOnlyForItsOwnCodeAndCreationCountsRevisions) {
  // Nothing has been uploaded yet, so the service's own 404 reads as an absent vault and not as a
  // failure.
  EXPECT_FALSE(vault_from_response(get("/api/desktop/sync/vault")).has_value());
  struct Refusal {
    const char* label;
    test::FakeResponse answer;
    std::string failure;
  };
  // A 404 means "no vault" only with the code the service gives for it. Any other must throw, or a
  // wrong route or a proxy's page would look like an account without a vault and invite creating
  // one. With an empty body the code is blank and the message falls back to the status text, hence
  // "404 : Not Found".
  const Refusal refusals[] = {
      {"another code", test::FakeResponse::error(404, "NOT_FOUND", "gone"),
       "http: the server answered 404 NOT_FOUND: gone"},
      {"an empty body", test::FakeResponse::text(404, ""),
       "http: the server answered 404 : Not Found"},
  };
  for (const auto& refusal : refusals) {
    // A scripted answer stands in for one request; later requests reach the stateful vault again,
    // as the upload below relies on.
    service.script("GET", "/api/desktop/sync/vault", refusal.answer);
    const auto response = get("/api/desktop/sync/vault");
    EXPECT_EQ(failure_of([&] { vault_from_response(response); }), refusal.failure) << refusal.label;
  }

  auto created = block_on(put_vault(api, sample_upload(0)));
  ASSERT_TRUE(std::holds_alternative<VaultHeader>(created));
  const auto& header = std::get<VaultHeader>(created);
  // The upload carried 41 in header_revision and expected revision 0; the answer's 1 shows that
  // the service does the counting. The creation time is likewise the service's and not the text
  // set in the sample.
  EXPECT_EQ(header.header_revision, 1);
  EXPECT_EQ(header.vault_id, kVaultId);
  EXPECT_EQ(header.kdf_params, (KdfParams{"argon2id", 19, 65536, 3, 1}));
  EXPECT_EQ(header.wrapped_vault_key, Bytes(72, 0x22));
  EXPECT_EQ(header.wrapped_identity_secret, Bytes{});
  EXPECT_EQ(header.created_at, FakeVault::kUpdatedAt);

  const auto fetched = vault_from_response(get("/api/desktop/sync/vault"));
  ASSERT_TRUE(fetched);
  EXPECT_EQ(fetched->header_revision, 1);
  EXPECT_EQ(fetched->recovery_salt, Bytes(32, 0x44));

  // A second device that still believes no vault exists loses; the stored header is kept.
  auto second = sign_in(kOtherDeviceId, "second");
  EXPECT_TRUE(
      std::holds_alternative<WriteConflict>(block_on(put_vault(*second.client, sample_upload(0)))));
  // Expecting revision 1 succeeds only because the refused write before it left the stored
  // revision alone. The accepted write then moves it from 1 to 2.
  auto updated = block_on(put_vault(*second.client, sample_upload(1)));
  ASSERT_TRUE(std::holds_alternative<VaultHeader>(updated));
  EXPECT_EQ(std::get<VaultHeader>(updated).header_revision, 2);

  // Deleting the header (a vault reset) leaves no vault, and a new one starts at revision 1.
  EXPECT_EQ(block_on(api_call(api, "DELETE", "/api/desktop/sync/vault")).status, 204);
  EXPECT_FALSE(vault_from_response(get("/api/desktop/sync/vault")).has_value());
  auto recreated = block_on(put_vault(api, sample_upload(0)));
  ASSERT_TRUE(std::holds_alternative<VaultHeader>(recreated));
  EXPECT_EQ(std::get<VaultHeader>(recreated).header_revision, 1);

  // A 409 with another code is an error, not a conflict.
  service.script("PUT", "/api/desktop/sync/vault",
                 test::FakeResponse::error(409, "REVISION_CONFLICT", "stale"));
  // The expected revision matches the stored one here, so the error comes from the scripted answer
  // alone. REVISION_CONFLICT is an outcome for item writes, but for the header it has to surface
  // as a failure.
  EXPECT_EQ(failure_of([&] { block_on(put_vault(api, sample_upload(1))); }),
            "http: the server answered 409 REVISION_CONFLICT: stale");
}

// Compares the raw body text and not parsed JSON, so a change in field order, spacing or base64
// form fails the test.
TEST_F(VaultHeaders, UploadListsItsFieldsInTheDocumentedOrder) {
  block_on(put_vault(api, sample_upload(0)));
  const auto puts = requests_to("PUT", "/api/desktop/sync/vault");
  ASSERT_EQ(puts.size(), 1u);
  // The sixteen 0x11 bytes of the salt become 24 characters: five groups of "ERER" for the first
  // 15 bytes, then "EQ==" for the last one. The body has no headerRevision or createdAt, and the
  // empty identity secret is still written out as "".
  EXPECT_EQ(puts[0].body, std::string(R"({"vaultId":")") + kVaultId +
                              R"(","expectedHeaderRevision":0,"keyVersion":1,)"
                              R"("kdfParams":{"alg":"argon2id","v":19,"m":65536,"t":3,"p":1},)"
                              R"("kdfSalt":"EREREREREREREREREREREQ==",)" +
                              R"("wrappedVaultKey":")" + base64_encode(Bytes(72, 0x22)) + R"(",)" +
                              R"("wrappedVaultKeyRecovery":")" + base64_encode(Bytes(72, 0x33)) +
                              R"(",)" + R"("recoverySalt":")" + base64_encode(Bytes(32, 0x44)) +
                              R"(",)" + R"("identityPublicKey":")" +
                              base64_encode(Bytes(32, 0x55)) + R"(",)" +
                              R"("wrappedIdentitySecret":""})");
}

TEST(VaultAnswers, OptionalFieldsTakeTheirDefaultsAndOpaqueTextsStayAsWritten) {
  // The extra member "x" shows that unknown fields are skipped inside kdfParams too, not only
  // beside the header.
  const std::string kdf = R"("kdfParams":{"alg":"argon2id","v":19,"m":8,"t":1,"p":1,"x":0})";
  struct Case {
    const char* label;
    std::string body;
    std::int64_t revision;
    std::optional<std::string> created_at;
  };
  // A missing field and a null one read alike: revision 0, no creation text, empty salt. The last
  // row goes to the edges: 4294967295 is the largest 32-bit key version, a negative revision is
  // passed on as it is, and the creation text is never parsed as a date.
  const Case cases[] = {
      {"bare", R"({"vault":{"vaultId":"v","keyVersion":1,)" + kdf + "}}", 0, std::nullopt},
      {"nulls and an unknown field beside the header",
       R"({"vault":{"vaultId":"v","keyVersion":1,"createdAt":null,"kdfSalt":null,)" + kdf +
           R"(},"extra":[1]})",
       0, std::nullopt},
      {"any creation text",
       R"({"vault":{"vaultId":"v","keyVersion":4294967295,"headerRevision":-3,)" + kdf +
           R"(,"createdAt":"last tuesday"}})",
       -3, "last tuesday"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto header = vault_envelope_parse(ApiResponse{200, c.body});
    EXPECT_EQ(header.header_revision, c.revision);
    EXPECT_EQ(header.created_at, c.created_at);
    EXPECT_TRUE(header.kdf_salt.empty());
    EXPECT_EQ(header.kdf_params.alg, "argon2id");
  }
}

TEST(ServiceAnswers, UnreadableAnswersNameTheReadersCategoryAndPosition) {
  using Reader = std::function<void(const ApiResponse&)>;
  // The readers return different types, so each is wrapped to drop its result; one table can then
  // hold them all, and only the failure is looked at.
  const Reader vault = [](const ApiResponse& r) { vault_envelope_parse(r); };
  const Reader page = [](const ApiResponse& r) { read_service_answer<Page>(r); };
  const Reader item = [](const ApiResponse& r) { item_answer_parse(r); };
  const Reader devices = [](const ApiResponse& r) { read_service_answer<DeviceListing>(r); };
  struct Case {
    const char* label;
    Reader read;
    std::string body;
    std::string position;  // "Data error at line 1, column 24"
  };
  // Columns count from 1 and point at the last character read. A missing field is noticed at the
  // brace closing its object: in the first row the item's "}" is character 24. A refused value is
  // reported at its own end: null fills columns 49 to 52 in the second row. A repeated key is
  // reported at the end of the second key, column 95.
  const Case cases[] = {
      {"an item without revision", page, R"({"items":[{"itemId":"a"}]})",
       "Data error at line 1, column 24"},
      {"deviceId null", page, R"({"items":[{"itemId":"a","revision":1,"deviceId":null}]})",
       "Data error at line 1, column 52"},
      {"kdfParams without p", vault,
       R"({"vault":{"vaultId":"v","keyVersion":1,"kdfParams":{"alg":"argon2id","v":19,"m":8,"t":1}}})",
       "Data error at line 1, column 88"},
      {"vault twice", vault,
       R"({"vault":{"vaultId":"v","keyVersion":1,"kdfParams":{"alg":"a","v":1,"m":1,"t":1,"p":1}},"vault":{}})",
       "Data error at line 1, column 95"},
      {"base64 without padding", item, R"({"item":{"itemId":"a","revision":1,"ciphertext":"QQ"}})",
       "Data error at line 1, column 52"},
      {"base64 with trailing bits", item,
       R"({"item":{"itemId":"a","revision":1,"ciphertext":"QR=="}})",
       "Data error at line 1, column 54"},
      {"a write answer without item", item, R"({"items":[]})", "Data error at line 1, column 12"},
      {"device name null", devices, R"({"devices":[{"deviceId":"d","name":null}]})",
       "Data error at line 1, column 39"},
      {"a device without id", devices, R"({"devices":[{"name":"pc"}]})",
       "Data error at line 1, column 25"},
      {"not JSON", page, "<html>", "Syntax error at line 1, column 1"},
      {"cut short", devices, R"({"devices":[)", "Eof error at line 1, column 12"},
  };
  for (const auto& c : cases) {
    // Every unreadable body, whether bad JSON, a wrong shape or bad base64, ends in the same
    // "other" failure, and only the position in brackets tells them apart. In "QR==" the fault is
    // the spare bits: "QQ==" encodes the same byte with those bits zero.
    EXPECT_EQ(failure_of([&] {
                c.read(ApiResponse{200, c.body});
              }),
              "other: unexpected response from the server (" + c.position + ")")
        << c.label;
  }
}

TEST(ItemAnswers, ReadTheirDefaultsAndOnlyRevisionConflictIsAnOutcome) {
  // An empty object is a valid last page: no items, and has_more false, so a loop that pages
  // through changes stops on it.
  const auto page = read_service_answer<Page>(ApiResponse{200, "{}"});
  EXPECT_TRUE(page.items.empty());
  EXPECT_EQ(page.next_seq, 0);
  EXPECT_FALSE(page.has_more);

  // Members may come in any order and unknown ones are skipped. A null ciphertext reads as empty
  // bytes, whereas a null deviceId in a page is refused.
  const auto stored = item_answer_parse(
      ApiResponse{200, R"({"item":{"revision":2,"itemId":"a","ciphertext":null,"x":{}}})"});
  ASSERT_TRUE(std::holds_alternative<WireItem>(stored));
  EXPECT_EQ(std::get<WireItem>(stored), (WireItem{"a", 2, 0, false, {}, 0, "", std::nullopt}));

  const auto conflict = [](const std::string& code) {
    return ApiResponse{409, R"({"error":{"code":")" + code + R"(","message":"m"}})"};
  };
  EXPECT_TRUE(
      std::holds_alternative<WriteConflict>(item_answer_parse(conflict("REVISION_CONFLICT"))));
  EXPECT_EQ(failure_of([&] { item_answer_parse(conflict("VAULT_CONFLICT")); }),
            "http: the server answered 409 VAULT_CONFLICT: m");
  // A 409 whose body is not JSON carries no code to compare, so it cannot count as a conflict and
  // is thrown with the status text as its message.
  EXPECT_EQ(failure_of([&] {
              item_answer_parse(ApiResponse{409, "conflict"});
            }),
            "http: the server answered 409 : Conflict");
}

TEST(ItemIds, OnlyTheHyphenatedFormInAnyCaseAndOrganisationPathsInLowerCase) {
  const std::string lower = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
  // Upper-case input is accepted but always comes out in lower case, so one item has one path and
  // one id however the caller wrote it.
  EXPECT_EQ(uuid_text(item_id_text("3F2504E0-4F89-41D3-9A0C-0305E82C3301", "item id")), lower);
  EXPECT_EQ(uuid_text(item_id_text(lower, "item id")), lower);
  // These are other common spellings of a UUID, together with an empty and a cut-off one. The
  // second argument names the value in the message, so the failure speaks of a device id here.
  for (const char* refused :
       {"{3f2504e0-4f89-41d3-9a0c-0305e82c3301}", "3f2504e04f8941d39a0c0305e82c3301",
        "urn:uuid:3f2504e0-4f89-41d3-9a0c-0305e82c3301", "", "3f2504e0"}) {
    EXPECT_EQ(failure_of([&] { item_id_text(refused, "device id"); }),
              "invalidName: invalid name: device id must be a UUID")
        << refused;
  }
  EXPECT_EQ(items_base_path(VaultScope::personal()), "/api/desktop/sync/items");
  EXPECT_EQ(items_base_path(
                VaultScope::organization(*parse_uuid("9B2E6D4A-1C3F-4E5A-8B7C-6D5E4F3A2B1C"))),
            "/api/organizations/9b2e6d4a-1c3f-4e5a-8b7c-6d5e4f3a2b1c/desktop-vault/items");
}

// Keys of a vault with a random vault key.
VaultKeys sample_keys(VaultScope scope) {
  // The vault key is random, so what is sealed under one call's keys cannot be opened with
  // another's. The vault id and the item id key are fixed.
  VaultKeys keys;
  keys.vault_id = *parse_uuid(kVaultId);
  keys.key_version = 3;
  Bytes key(32);
  secure_random_bytes(key);
  keys.key = SecretBytes(key);
  keys.item_id_key = SecretBytes(Bytes(32, 0x07));
  keys.scope = scope;
  return keys;
}

// Binds the ciphertext to vault, key version, item and revision through the associated data. The
// revision must be the one the service will store, which is the base revision plus one: a first
// write with base 0 is sealed for revision 1. It must not be negative, as it is cast to an
// unsigned number.
Bytes seal_for(const VaultKeys& keys, const Uuid& item_id, std::int64_t revision,
               std::string_view plaintext) {
  const auto aad =
      item_aad(keys.vault_id, keys.key_version, item_id, static_cast<std::uint64_t>(revision));
  return aead_seal(keys.key.span(), aad, Bytes(plaintext.begin(), plaintext.end()));
}

std::string text_of(const SecretBytes& bytes) {
  return std::string(bytes.bytes().begin(), bytes.bytes().end());
}

TEST_F(VaultItems, OneItemTravelsSealedPagedAndOpensUnderTheStoredRevision) {
  // Runs the same steps for a personal and an organisation vault, which differ in their base path.
  // The fake keeps the two apart: the second round starts again from base revision 0 and still
  // receives exactly six items.
  for (const auto scope :
       {VaultScope::personal(), VaultScope::organization(*parse_uuid(kOtherDeviceId))}) {
    SCOPED_TRACE(items_base_path(scope));
    const auto keys = sample_keys(scope);
    // Five other items, one of them then deleted, around the one we follow.
    std::vector<std::string> others;
    for (const char* name : {"a", "b", "c", "d", "e"}) {
      const Uuid id = item_id_for(keys, "sshKey", name);
      others.push_back(uuid_text(id));
      // The three values are the base revision, the ciphertext and the key version. The 3 has to
      // match keys.key_version, which is part of the sealed data.
      block_on(put_item(api, scope, uuid_text(id), {0, seal_for(keys, id, 1, name), 3}));
    }
    const Uuid id = item_id_for(keys, "sshKey", "work");
    const std::string id_text = uuid_text(id);
    auto first = block_on(put_item(api, scope, id_text, {0, seal_for(keys, id, 1, "v1"), 3}));
    ASSERT_TRUE(std::holds_alternative<WireItem>(first));
    // The writer read revision 1, so it sends 1 as the base and seals for revision 2.
    auto second = block_on(put_item(api, scope, id_text, {1, seal_for(keys, id, 2, "v2"), 3}));
    ASSERT_TRUE(std::holds_alternative<WireItem>(second));
    EXPECT_EQ(std::get<WireItem>(second).revision, 2);
    EXPECT_EQ(std::get<WireItem>(second).device_id, kDeviceId);
    // others[1] is "b". A deletion counts as a write: it takes the item from revision 1 to 2 and
    // leaves a tombstone that other devices receive as a change.
    auto tombstone = block_on(delete_item(api, scope, others[1], 1));
    ASSERT_TRUE(std::holds_alternative<WireItem>(tombstone));
    EXPECT_TRUE(std::get<WireItem>(tombstone).deleted);
    EXPECT_EQ(std::get<WireItem>(tombstone).revision, 2);

    // A writer still based on revision 1 loses, for a write and a deletion alike.
    EXPECT_TRUE(std::holds_alternative<WriteConflict>(
        block_on(put_item(api, scope, id_text, {1, seal_for(keys, id, 2, "late"), 3}))));
    EXPECT_TRUE(
        std::holds_alternative<WriteConflict>(block_on(delete_item(api, scope, id_text, 1))));

    // Five items and a tombstone, two at a time: a, c, d, e, ours, then b's tombstone.
    std::vector<WireItem> received;
    std::vector<std::string> queries;
    std::int64_t cursor = 0;
    // Each page starts after the previous page's next_seq. The assertion inside keeps a cursor
    // that does not advance from turning this into an endless loop.
    for (bool more = true; more;) {
      const auto page = block_on(fetch_changes_page(api, scope, cursor, 2));
      EXPECT_LE(page.items.size(), 2u);
      received.insert(received.end(), page.items.begin(), page.items.end());
      ASSERT_TRUE(!page.has_more || page.next_seq > cursor);
      cursor = page.next_seq;
      more = page.has_more;
    }
    ASSERT_EQ(received.size(), 6u);
    // Changes are listed by latest write, not by creation: "b" was written second but deleted
    // last, so its tombstone comes at the end, behind our item.
    EXPECT_EQ(received[4].item_id, id_text);
    EXPECT_TRUE(received[5].deleted);
    EXPECT_EQ(received[5].item_id, others[1]);
    const WireItem& mine = received[4];
    EXPECT_EQ(
        text_of(open_item(keys, mine.item_id, mine.revision, mine.key_version, mine.ciphertext)),
        "v2");
    // The same ciphertext opened as revision 1 instead of 2 yields different associated data, so
    // decryption fails. An old version therefore cannot be passed off under a new revision number.
    EXPECT_EQ(failure_of([&] {
                open_item(keys, mine.item_id, mine.revision - 1, mine.key_version, mine.ciphertext);
              }),
              "crypto: decryption failed");
  }
  // Only the personal round matches this path. The first fetch must start from sequence 0 and pass
  // the page size on as the limit.
  const auto gets = requests_to("GET", "/api/desktop/sync/items");
  ASSERT_FALSE(gets.empty());
  EXPECT_EQ(gets.front().target, "/api/desktop/sync/items?since=0&limit=2");
}

TEST_F(VaultItems, TheBaseRevisionTravelsInTheBodyOfAWriteAndTheQueryOfADeletion) {
  const std::string id = "3F2504E0-4F89-41D3-9A0C-0305E82C3301";
  const std::string lower = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
  // The id goes in upper case, and both targets below must carry it in lower case. This write
  // creates revision 1, which is why the deletion after it can use base 1.
  block_on(put_item(api, VaultScope::personal(), id, {0, Bytes{0x01, 0x02}, 7}));
  block_on(delete_item(api, VaultScope::personal(), id, 1));
  const auto puts = requests_to("PUT", "/api/desktop/sync/items");
  const auto deletes = requests_to("DELETE", "/api/desktop/sync/items");
  ASSERT_EQ(puts.size(), 1u);
  ASSERT_EQ(deletes.size(), 1u);
  EXPECT_EQ(puts[0].target, "/api/desktop/sync/items/" + lower);
  // The bytes 01 02 become "AQI=", padding included.
  EXPECT_EQ(puts[0].body, R"({"baseRevision":0,"ciphertext":"AQI=","keyVersion":7})");
  EXPECT_EQ(deletes[0].target, "/api/desktop/sync/items/" + lower + "?baseRevision=1");
  EXPECT_EQ(deletes[0].body, "");
  EXPECT_TRUE(vault.item("", lower)->at("deleted").get<bool>());

  // Comparing the request count before and after shows that a malformed id is refused before
  // anything is sent.
  const std::size_t before = service.requests().size();
  for (const std::string refused :
       {"{3f2504e0-4f89-41d3-9a0c-0305e82c3301}", "3f2504e04f8941d39a0c0305e82c3301"}) {
    EXPECT_EQ(failure_of([&] {
                block_on(put_item(api, VaultScope::personal(), refused, {0, {}, 1}));
              }),
              "invalidName: invalid name: item id must be a UUID");
    EXPECT_EQ(failure_of([&] { block_on(delete_item(api, VaultScope::personal(), refused, 1)); }),
              "invalidName: invalid name: item id must be a UUID");
  }
  EXPECT_EQ(service.requests().size(), before);
}

// A page too large to hold is read as it streams in, in pieces of a few bytes, with each text
// longer than kSkimmedTextBytes left out: everything else reads as in the whole answer, whatever
// the texts hold (escaped quotes and backslashes at the cut, a quote as the last character).
TEST_F(VaultItems, ASkimmedPageReadsAllButItsLongTexts) {
  const std::string id = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
  // One character over the bound. Its length is no multiple of four, so decoding it would fail; it
  // reads as empty bytes because the text is dropped before base64 is looked at.
  const std::string long_base64(kSkimmedTextBytes + 1, 'A');
  const std::string short_base64 = base64_encode(Bytes(30, 0x07));
  // 4,094 bytes, then an escaped backslash and an escaped quote across the bound.
  const std::string escapes = std::string(kSkimmedTextBytes - 2, 'x') + R"(\\\")";
  // nextSeq stands before the items and hasMore after them, so the reader has to find its place
  // again after a long text to get has_more right.
  const auto page_of = [&](const std::string& item_members) {
    return R"({"nextSeq":12,"items":[{"itemId":")" + id + R"(","revision":3,"seq":12,)" +
           item_members + R"(}],"hasMore":true})";
  };
  struct Case {
    const char* label;
    std::string body;
    Bytes ciphertext;       // as read
    std::string device_id;  // as read
    // The first answer refuses the token: the page comes with the retry after a refresh.
    bool refused_first = false;
  };
  const Case cases[] = {
      {"a long ciphertext",
       page_of(R"("ciphertext":")" + long_base64 + R"(","deviceId":"d1")"),
       {},
       "d1"},
      {"a short ciphertext", page_of(R"("ciphertext":")" + short_base64 + R"(","deviceId":"d1")"),
       Bytes(30, 0x07), "d1"},
      {"after a refused token",
       page_of(R"("ciphertext":")" + long_base64 + R"(","deviceId":"d3")"),
       {},
       "d3",
       true},
      {"escapes across the bound",
       page_of(R"("updatedAt":")" + escapes + R"(","ciphertext":")" + long_base64 +
               R"(","deviceId":"d2")"),
       {},
       "d2"},
      {"a long text ending in an escaped quote",
       page_of(R"("deviceId":")" + std::string(kSkimmedTextBytes, 'y') + R"(\"","ciphertext":"")"),
       {},
       ""},
      {"a short text of escapes",
       page_of(R"("ciphertext":null,"deviceId":"a\"b\\")"),
       {},
       "a\"b\\"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Scripted answers are used in the order they were added, so the 401 has to be queued before
    // the page.
    if (c.refused_first) {
      service.script("GET", "/api/desktop/sync/items",
                     test::FakeResponse::error(401, "UNAUTHORIZED", "the token has expired"));
    }
    auto answer = test::FakeResponse::text(200, c.body, "application/json");
    // Seven-byte pieces make the cuts fall inside keys, numbers and escape sequences, so the
    // reader must carry its state from one piece to the next.
    answer.delivery.chunked = true;
    answer.delivery.chunk_size = 7;
    service.script("GET", "/api/desktop/sync/items", answer);
    const auto page =
        block_on(fetch_changes_page_skimmed(api, VaultScope::personal(), 11, 1, 64 * 1024));
    ASSERT_EQ(page.items.size(), 1u);
    const WireItem& item = page.items[0];
    EXPECT_EQ(item.item_id, id);
    EXPECT_EQ(item.revision, 3);
    EXPECT_EQ(item.seq, 12);
    EXPECT_EQ(item.ciphertext, c.ciphertext);
    EXPECT_EQ(item.device_id, c.device_id);
    EXPECT_EQ(page.next_seq, 12);
    EXPECT_TRUE(page.has_more);
  }
  EXPECT_EQ(requests_to("GET", "/api/desktop/sync/items").back().target,
            "/api/desktop/sync/items?since=11&limit=1");

  // What is left is bounded all the same: many short texts, or a long one left open.
  std::string many = R"({"items":[],"extra":[)";
  // Each entry takes five bytes, so 20,000 of them make 100,000, above the limit of 65,536. No
  // text is long enough to be dropped, so only the limit on what is kept can stop the read.
  for (int i = 0; i < 20'000; ++i) many += R"("ab",)";
  many += "1]}";
  service.script("GET", "/api/desktop/sync/items",
                 test::FakeResponse::text(200, many, "application/json"));
  // Caught by hand because the failure text alone would not show the cause and the sizeLimit
  // handed on in the error's JSON.
  try {
    block_on(fetch_changes_page_skimmed(api, VaultScope::personal(), 0, 1, 64 * 1024));
    ADD_FAILURE() << "read past the limit";
  } catch (const AppError& error) {
    EXPECT_EQ(error.cause(), ErrorCause::answerTooLarge);
    EXPECT_EQ(error.to_json()["sizeLimit"], 64 * 1024);
  }
  service.script(
      "GET", "/api/desktop/sync/items",
      test::FakeResponse::text(200, R"({"items":[],"extra":")" + long_base64, "application/json"));
  // Only the start is compared, which leaves the reported position open. The long text never
  // closes, so the answer ends as a cut-off one and not as too large.
  EXPECT_THAT(failure_of([&] {
                block_on(fetch_changes_page_skimmed(api, VaultScope::personal(), 0, 1, 64 * 1024));
              }),
              ::testing::StartsWith("other: unexpected response from the server (Eof error"));
}

TEST_F(SyncDevice, RegistersOncePerSessionGenerationAndAgainAfterAFailure) {
  RegisteredSession registered_session;
  // Counts every registration request, refused ones included.
  const auto registrations = [&] { return requests_to("POST", "/api/desktop/devices").size(); };
  block_on(ensure_sync_device(api, registered_session));
  block_on(ensure_sync_device(api, registered_session));
  EXPECT_EQ(registrations(), 1u);
  EXPECT_EQ(registered_session.get(), api.session_generation());

  // Sign-out raises the generation: the next call tries again, and without a session fails
  // and records nothing.
  const auto signed_in_generation = registered_session.get();
  block_on(auth_clear(api));
  // The expected text is taken from the error itself, so rewording the message does not break the
  // test.
  EXPECT_EQ(failure_of([&] { block_on(ensure_sync_device(api, registered_session)); }),
            failure_of([] { throw AppError::not_signed_in(); }));
  EXPECT_EQ(registered_session.get(), signed_in_generation);

  // A new session registers again.
  auto again = sign_in(kDeviceId, "again");
  auto& renewed = *again.client;
  // Registration is remembered by generation number and not by client, so the new client's number
  // is raised to differ from the recorded one; with equal numbers the call would send nothing.
  renewed.next_session_generation();
  block_on(ensure_sync_device(renewed, registered_session));
  EXPECT_EQ(registrations(), 2u);
  EXPECT_EQ(registered_session.get(), renewed.session_generation());

  // A failed registration records nothing, so the next call tries again.
  renewed.next_session_generation();
  const auto before = registered_session.get();
  service.script("POST", "/api/desktop/devices",
                 test::FakeResponse::error(403, "DEVICE_LIMIT_EXCEEDED", "too many"));
  EXPECT_EQ(failure_of([&] { block_on(ensure_sync_device(renewed, registered_session)); }),
            failure_of([] { throw AppError::device_limit(); }));
  EXPECT_EQ(registered_session.get(), before);
  block_on(ensure_sync_device(renewed, registered_session));
  // Two successful registrations from before, the refused one and the retry make four.
  EXPECT_EQ(registrations(), 4u);
  EXPECT_EQ(registered_session.get(), renewed.session_generation());
}

TEST_F(DeviceList, KeepsTheServicesOrderAndMarksTheCurrentAndRevokedDevices) {
  auto second = sign_in(kOtherDeviceId, "second");
  // The other device registers first, so the list must start with it. It is revoked only
  // afterwards and has to stay in the list, marked as revoked.
  block_on(device_register(*second.client));
  block_on(device_register(api));
  accounts.revoke_device(kOtherDeviceId);
  const auto devices = block_on(fetch_devices(api));
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0].device_id, kOtherDeviceId);
  EXPECT_TRUE(devices[0].revoked);
  EXPECT_FALSE(devices[0].current);
  EXPECT_EQ(devices[1].device_id, kDeviceId);
  EXPECT_FALSE(devices[1].revoked);
  EXPECT_TRUE(devices[1].current);
  EXPECT_EQ(devices[1].platform, "linux");
  EXPECT_EQ(devices[1].last_seen_at, std::nullopt);
}

TEST(DeviceAnswers, TimesBecomeMillisecondsAndAnyRevocationTextCounts) {
  const auto listing = read_service_answer<DeviceListing>(ApiResponse{200, R"({"devices":[
      {"deviceId":"z","lastSeenAt":"2026-01-02T03:04:05Z","lastSyncAt":"yesterday",
       "revokedAt":"not a date","current":true},
      {"deviceId":"a","name":"pc","platform":"linux","appVersion":"0.2.0","revokedAt":null},
      {"deviceId":"m","extra":{"nested":[1]}}]})"});
  std::vector<DeviceView> views;
  for (const auto& device : listing.devices) views.push_back(device_view(device));
  // 03:04:05 UTC on 2 January 2026 is 1,767,323,045 seconds after the epoch, given here in
  // milliseconds. "yesterday" cannot be read as a time and becomes no value, while the unreadable
  // revokedAt still marks the device as revoked: its presence counts, not its date. The order z,
  // a, m shows that nothing is sorted.
  const std::vector<DeviceView> expected = {
      {"z", "", "", "", 1767323045000, std::nullopt, true, true},
      {"a", "pc", "linux", "0.2.0", std::nullopt, std::nullopt, false, false},
      {"m", "", "", "", std::nullopt, std::nullopt, false, false},
  };
  EXPECT_EQ(views, expected);
  EXPECT_TRUE(
      read_service_answer<DeviceListing>(ApiResponse{200, R"({"other":1})"}).devices.empty());
}

}  // namespace
}  // namespace pel
