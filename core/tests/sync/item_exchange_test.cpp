// Items between devices: two engines with their own homes, device ids and credential stores
// exchange sealed documents through one fake service; the plaintext form, the checks of the
// pull, the decoding of what does not open or does not pass, and the push's retries.
#include "sync/item_exchange.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "support/failure.h"
#include "support/fake_accounts.h"
#include "support/fake_service.h"
#include "support/fake_vault.h"
#include "support/sync_device.h"
#include "support/temp_dir.h"
#include "sync/digest.h"
#include "util/base64.h"
#include "util/runtime.h"

namespace pel {
namespace {

using test::failure_of;
using test::FakeResponse;
using ::testing::ElementsAre;

// The two ids differ so that a decoded item can be traced to its writer: items pushed by A must
// still carry A's id after B has pulled and opened them.
const char* const kExchangeDeviceA = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
const char* const kExchangeDeviceB = "9b2e6d4a-1c3f-4e5a-8b7c-6d5e4f3a2b1c";
const char* const kExchangeItemsPath = "/api/desktop/sync/items";

// Builds the one-key document these tests use for a configuration. Pushes and expectations both go
// through it, so a decoded item can be compared as a whole document.
SyncDocument config_text(const std::string& text) {
  return SyncDocument{{"text", text}};
}

// Two devices share one fake service and one set of vault keys, so what A seals B can open.
// Mirrors are not part of the fixture: each test owns its own and passes it in, which lets it
// compare a mirror before and after a failed call.
class ItemExchange : public ::testing::Test {
 protected:
  // Both devices must be unlocked before a test asks them for keys. Giving them the same vault
  // keys is also what makes both derive the same item ids.
  void SetUp() override {
    a.unlock(vault_keys);
    b.unlock(vault_keys);
  }

  // Runs the pull to its end and returns how many items it brought. The keys stay in a local
  // because the running task uses them until block_on returns.
  std::uint64_t pull(test::SyncTestDevice& device, Mirror& mirror) {
    const auto keys = device.keys();
    return block_on(pull_changes(*device.engine, keys.keys, mirror));
  }
  // Every item is pushed as kind "ssh_config", so the name alone decides the id. The base is the
  // revision the change builds on, 0 for a new item; a successful push yields base + 1.
  PushOutcome push(test::SyncTestDevice& device, const std::string& name, const std::string& text,
                   std::int64_t base, Mirror& mirror) {
    const auto keys = device.keys();
    return block_on(
        push_item(*device.engine, keys.keys, "ssh_config", name, config_text(text), base, mirror));
  }
  // Gives the failure as "code: message" text, for example "network: ...", so a test can match the
  // whole of it or only the code.
  std::string pull_failure(test::SyncTestDevice& device, Mirror& mirror) {
    return failure_of([&] { pull(device, mirror); });
  }
  std::vector<nlohmann::ordered_json> progress_events(const test::SyncTestDevice& device) {
    std::vector<nlohmann::ordered_json> found;
    for (const auto& event : device.events()) {
      if (event["type"] == "progress") found.push_back(event);
    }
    return found;
  }
  // Counts over the service's whole request log, so a test that wants new registrations compares
  // with a count taken earlier.
  std::size_t registrations() const {
    std::size_t count = 0;
    for (const auto& request : service.requests())
      count += request.method == "POST" && request.path == "/api/desktop/devices";
    return count;
  }
  // The id is derived from the vault's keys, the kind and the name. A's keys serve for B's items
  // too, because both devices hold the same vault.
  std::string id_of(const std::string& name) {
    return uuid_text(item_id_for(a.keys().keys, "ssh_config", name));
  }

  // Declaration order matters here: the accounts are built on the service, the vault on both, and
  // the devices on accounts and service. Members are constructed from top to bottom and destroyed
  // in reverse.
  test::FakeService service;
  test::FakeAccounts accounts{service};
  test::FakeVault fake_vault{service, accounts};
  test::SyncTestDevice a{accounts, service, kExchangeDeviceA, "desk"};
  test::SyncTestDevice b{accounts, service, kExchangeDeviceB, "laptop"};
  test::TestVault vault_keys = test::make_test_vault();
};

TEST_F(ItemExchange, TwoDevicesExchangeThroughOneService) {
  // With a cap of 2 the three items need two pages, so the pull has to follow the cursor from one
  // page to the next.
  fake_vault.set_page_cap(2);
  Mirror mirror_a{0, vault_keys.header.vault_id, 0, {}};
  Mirror mirror_b = mirror_a;
  const std::vector<std::pair<std::string, std::string>> sent = {
      {"config", "Host web\n  HostName web.example.org\n"},
      {"conf.d/work", "Host db\n"},
      {"conf.d/home", "Host nas\n  Port 2222\n"}};
  // The outcome holds the conflict flag and then the assigned revision: a new item pushed on base
  // 0 gets revision 1.
  for (const auto& [name, text] : sent)
    EXPECT_EQ(push(a, name, text, 0, mirror_a), (PushOutcome{false, 1})) << name;
  EXPECT_EQ(mirror_a.items.size(), 3u);

  // The count is the sum over both pages, 2 + 1.
  EXPECT_EQ(pull(b, mirror_b), 3u);
  // Two items per page: two pages, one progress event each.
  EXPECT_THAT(progress_events(b),
              ElementsAre(nlohmann::ordered_json::parse(
                              R"({"type":"progress","stage":"pull","done":2,"total":2})"),
                          nlohmann::ordered_json::parse(
                              R"({"type":"progress","stage":"pull","done":3,"total":3})")));
  const auto decoded = decode_remote_items(b.keys().keys, mirror_b);
  EXPECT_TRUE(decoded.warnings.empty());
  ASSERT_EQ(decoded.items.size(), 3u);
  for (const auto& [name, text] : sent) {
    const auto& item = decoded.items.at(id_of(name));
    ASSERT_TRUE(item.plaintext) << name;
    EXPECT_EQ(item.plaintext->data, config_text(text)) << name;
    EXPECT_EQ(item.plaintext->device_id, kExchangeDeviceA);
    EXPECT_EQ(item.plaintext->device_name, "desk");
    EXPECT_EQ(item.revision, 1);
    // The digest can be recomputed from the kind and the document alone, without the name, the
    // time or the device that wrote the item.
    EXPECT_EQ(item.digest, document_digest(ItemKind::sshConfig, config_text(text)));
  }
  // A's own mirror decodes to the same documents.
  EXPECT_EQ(decode_remote_items(a.keys().keys, mirror_a).items.size(), 3u);

  // B has already read up to this cursor, so a second pull finds nothing and must leave it where
  // it is.
  const auto cursor = mirror_b.cursor;
  EXPECT_EQ(pull(b, mirror_b), 0u);
  EXPECT_EQ(mirror_b.cursor, cursor);

  // B changes one of them on top of revision 1; A's stale base then conflicts.
  EXPECT_EQ(push(b, "config", "Host web\n", 1, mirror_b), (PushOutcome{false, 2}));
  // The service now holds revision 2 while A still builds on 1. A conflict is an ordinary outcome
  // with revision 0, not a thrown failure.
  EXPECT_EQ(push(a, "config", "Host other\n", 1, mirror_a), (PushOutcome{true, 0}));
  EXPECT_EQ(mirror_a.items.at(id_of("config")).revision, 1) << "a conflict stores nothing";
  // Uploads do not move the cursor: A's first pull brings its own items back too.
  EXPECT_EQ(pull(a, mirror_a), 3u);
  // The pull count was 3, not 4, since an item changed twice is listed once, in its latest state.
  // A's mirror therefore goes straight from its own revision 1 to B's revision 2.
  EXPECT_EQ(decode_remote_items(a.keys().keys, mirror_a).items.at(id_of("config")).plaintext->data,
            config_text("Host web\n"));
}

TEST_F(ItemExchange, RevokedUploadRegistersAgainOnce) {
  Mirror mirror{0, vault_keys.header.vault_id, 0, {}};
  EXPECT_EQ(push(a, "config", "Host a\n", 0, mirror), (PushOutcome{false, 1}));
  // The first push registered the device, and this count is the baseline for the registration that
  // the refusal must cause.
  const auto before = registrations();
  EXPECT_EQ(before, 1u);

  // Only one refusal is scripted. The push registers the device again and repeats the upload,
  // which then reaches the ordinary fake service and gets revision 2 on base 1.
  service.script("PUT", std::string(kExchangeItemsPath) + "/" + id_of("config"),
                 FakeResponse::error(403, "DEVICE_REVOKED", "revoked"));
  EXPECT_EQ(push(a, "config", "Host b\n", 1, mirror), (PushOutcome{false, 2}));
  EXPECT_EQ(registrations(), before + 1);
  EXPECT_EQ(mirror.items.at(id_of("config")).revision, 2);

  // Two refusals cover both the first upload and its repeat. The second one has to reach the
  // caller, otherwise a device that stays revoked would register and upload without end.
  service.script("PUT", std::string(kExchangeItemsPath) + "/" + id_of("config"),
                 FakeResponse::error(403, "DEVICE_REVOKED", "revoked"), 2);
  EXPECT_EQ(failure_of([&] { push(a, "config", "Host c\n", 2, mirror); }),
            "revoked: this device was revoked");
  // The failed push leaves the entry from the last successful one in place.
  EXPECT_EQ(mirror.items.at(id_of("config")).revision, 2);
}

TEST_F(ItemExchange, UnexpectedRevisionAndUnsealableBaseStoreNothing) {
  Mirror mirror{0, vault_keys.header.vault_id, 0, {}};
  // The entry's values differ from anything this push or the scripted answer would store, so the
  // comparison with the copy shows any write to it.
  mirror.items[id_of("config")] = {5, 9, false, 1, {1, 2, 3}, "old"};
  const auto before = mirror;
  // A push on base 0 must be answered with revision 1. The answer is otherwise for the right item,
  // so revision 2 is what gets it refused.
  nlohmann::json answered = {{"item",
                              {{"itemId", id_of("config")},
                               {"revision", 2},
                               {"seq", 1},
                               {"deleted", false},
                               {"keyVersion", 1},
                               {"ciphertext", "AAE="}}}};
  service.script("PUT", std::string(kExchangeItemsPath) + "/" + id_of("config"),
                 FakeResponse::json(200, answered));
  EXPECT_EQ(failure_of([&] { push(a, "config", "Host a\n", 0, mirror); }),
            "other: the server assigned an unexpected revision");
  EXPECT_EQ(mirror, before);

  const auto sent = service.requests().size();
  // Neither base has a valid successor: the largest 64-bit value plus 1 overflows, and -2 plus 1
  // gives -1. The revision is bound into the sealed data, so the push fails while sealing, before
  // there is anything to upload.
  for (const std::int64_t base : {std::numeric_limits<std::int64_t>::max(), std::int64_t{-2}}) {
    EXPECT_EQ(failure_of([&] { push(a, "config", "Host a\n", base, mirror); }),
              "crypto: decryption failed")
        << base;
  }
  // The comparison of request counts shows that the failure came from this device and not from an
  // answer of the service.
  EXPECT_EQ(service.requests().size(), sent) << "nothing is sent for a revision that cannot be";
  EXPECT_EQ(mirror, before);
}

TEST_F(ItemExchange, DroppedPageLeavesTheMirrorAndTheNextPullConverges) {
  fake_vault.set_page_cap(2);
  Mirror mirror_a{0, vault_keys.header.vault_id, 0, {}};
  Mirror mirror_b = mirror_a;
  // Any requests that only a first pull makes happen here, so that the next pull consists of its
  // page requests alone and can be counted.
  EXPECT_EQ(pull(b, mirror_b), 0u);  // B's session is settled before the numbered requests
  for (const char* name : {"config", "conf.d/work", "conf.d/home"})
    push(a, name, "Host x\n", 0, mirror_a);

  FakeResponse dropped = FakeResponse::json(200, {{"items", nlohmann::json::array()}});
  dropped.delivery.drop_after = 5;
  // The next request fetches the first page with two items; the one after it, size + 2, fetches
  // the second page and is cut off. The pull thus fails when it already holds good items.
  service.fault_at(service.requests().size() + 2, dropped);
  // Storing the mirror first gives a file to compare with: a failed pull must change neither the
  // mirror in memory nor the one on disk.
  write_mirror(mirror_b, b.sync_dir());
  const auto stored = test::read_text(b.sync_dir() / "remote.json");
  const auto untouched = mirror_b;
  EXPECT_THAT(pull_failure(b, mirror_b), ::testing::StartsWith("network: "));
  EXPECT_EQ(mirror_b, untouched);
  EXPECT_EQ(test::read_text(b.sync_dir() / "remote.json"), stored);

  // All 3 items arrive, not just the missing one, because the cursor was still at its old place.
  // The two from the good first page are fetched again.
  EXPECT_EQ(pull(b, mirror_b), 3u);
  EXPECT_EQ(mirror_b.items.size(), 3u);
  EXPECT_EQ(mirror_b.cursor, 3);
}

TEST_F(ItemExchange, ServiceThatBreaksTheChangeListIsRefused) {
  // Builds an entry in the service's form. The ciphertext is null, so entries that are meant to
  // pass have to be marked deleted.
  const auto item = [](const char* id, std::int64_t revision, bool deleted) {
    return nlohmann::json{{"itemId", id},       {"revision", revision}, {"seq", 1},
                          {"deleted", deleted}, {"keyVersion", 1},      {"ciphertext", nullptr}};
  };
  const char* id = "11111111-2222-4333-8444-555555555555";
  struct Case {
    const char* label;
    std::vector<nlohmann::json> pages;
    std::string failure;
  };
  const auto page = [](nlohmann::json items, std::int64_t next, bool more) {
    return nlohmann::json{{"items", std::move(items)}, {"nextSeq", next}, {"hasMore", more}};
  };
  const auto none = nlohmann::json::array();
  const auto one = [](nlohmann::json entry) { return nlohmann::json::array({std::move(entry)}); };
  const std::string advance = "other: the server's change cursor did not advance";
  const std::string malformed = "other: the server sent a malformed item";
  // The mirror starts at cursor 5. In the first case 10 is an advance, but a second page answering
  // 10 again with more to come would make the pull loop forever; in the second, 4 lies behind 5.
  // The last two cases fail on the entry itself: revisions start at 1, and an id must be in the
  // plain form without braces.
  const Case cases[] = {
      {"cursor repeated after good pages",
       {page(one(item(id, 1, true)), 10, true), page(none, 10, true)},
       advance},
      {"cursor behind", {page(none, 4, true)}, advance},
      {"revision 0", {page(one(item(id, 0, true)), 6, false)}, malformed},
      {"id with braces",
       {page(one(item("{11111111-2222-4333-8444-555555555555}", 1, true)), 6, false)},
       malformed},
  };
  for (const auto& c : cases) {
    Mirror mirror{0, vault_keys.header.vault_id, 5, {}};
    for (const auto& page : c.pages)
      service.script("GET", kExchangeItemsPath, FakeResponse::json(200, page));
    EXPECT_EQ(pull_failure(b, mirror), c.failure) << c.label;
    // The first case matters most here: its first page was sound, yet neither its item nor its
    // cursor 10 may remain after the second page fails.
    EXPECT_EQ(mirror, (Mirror{0, vault_keys.header.vault_id, 5, {}})) << c.label;
  }

  // An empty last page: 0 items, one progress event, the cursor never moves back.
  Mirror mirror{0, vault_keys.header.vault_id, 5, {}};
  // A next cursor of 3 is behind 5, but with no more pages to come it is not an error. The pull
  // succeeds and keeps the larger value, 5.
  service.script("GET", kExchangeItemsPath, FakeResponse::json(200, page(none, 3, false)));
  const auto events_before = progress_events(b).size();
  EXPECT_EQ(pull(b, mirror), 0u);
  EXPECT_EQ(mirror.cursor, 5);
  // An ASSERT, because the next line reads the last event and there must be one.
  ASSERT_EQ(progress_events(b).size(), events_before + 1);
  EXPECT_EQ(progress_events(b).back()["done"], 0);

  // A tombstone is not opened: an empty ciphertext passes.
  service.script("GET", kExchangeItemsPath,
                 FakeResponse::json(200, page(one(item(id, 2, true)), 7, false)));
  EXPECT_EQ(pull(b, mirror), 1u);
  EXPECT_EQ(mirror.cursor, 7);
  EXPECT_TRUE(mirror.items.at(id).deleted);
  const auto decoded = decode_remote_items(b.keys().keys, mirror);
  // The tombstone stays among the decoded items, without plaintext or digest, so a deletion can be
  // told apart from an item that was never seen.
  EXPECT_FALSE(decoded.items.at(id).plaintext);
  EXPECT_TRUE(decoded.items.at(id).digest.empty());
}

// An item that does not open on this PC cannot hold the cursor back or hide the others.
TEST_F(ItemExchange, CorruptItemIsLeftOutUntilARevisionThatOpens) {
  Mirror mirror_a{0, vault_keys.header.vault_id, 0, {}};
  Mirror mirror_b = mirror_a;
  push(a, "config", "Host web\n", 0, mirror_a);
  push(a, "conf.d/work", "Host db\n", 0, mirror_a);
  // These bytes are valid base64 in transit but were not sealed with the vault's key, so the item
  // passes the pull and fails only when it is decoded.
  Bytes garbage(60, 0x5a);
  fake_vault.replace_ciphertext("", id_of("config"), base64_encode(garbage));

  EXPECT_EQ(pull(b, mirror_b), 2u);
  // The cursor passes the bad item too. If it stopped there, each later pull would meet the same
  // item again and the ones behind it would be held up.
  EXPECT_EQ(mirror_b.cursor, 2);
  auto decoded = decode_remote_items(b.keys().keys, mirror_b);
  EXPECT_EQ(decoded.items.size(), 1u);
  EXPECT_TRUE(decoded.items.contains(id_of("conf.d/work")));
  EXPECT_THAT(decoded.unusable, ElementsAre(id_of("config")));
  // Besides being unusable, the item is recorded with the revision that did not open, here 1.
  EXPECT_EQ(decoded.unopened, (std::map<std::string, std::int64_t>{{id_of("config"), 1}}));
  ASSERT_EQ(decoded.warnings.size(), 1u);
  EXPECT_EQ(decoded.warnings[0].message, "item " + id_of("config") + " is not usable on this PC");
  EXPECT_EQ(decoded.warnings[0].cause, "remoteItemUnusable");

  // A's mirror still has revision 1, so the push on that base succeeds and makes revision 2. B's
  // cursor is at 2, so only this change comes, and it replaces the entry that did not open.
  push(a, "config", "Host web2\n", 1, mirror_a);
  EXPECT_EQ(pull(b, mirror_b), 1u);
  decoded = decode_remote_items(b.keys().keys, mirror_b);
  EXPECT_TRUE(decoded.unusable.empty());
  EXPECT_EQ(decoded.items.at(id_of("config")).plaintext->data, config_text("Host web2\n"));
}

TEST_F(ItemExchange, OpenedItemsThatFailTheirChecksAreUnusable) {
  const auto keys = a.keys().keys;
  // Seals with the real key and with the associated data of "config" at revision 1. Every case
  // therefore opens, and only the checks on the content decide whether it is usable.
  auto seal = [&](const std::string& plaintext) {
    const Uuid id = item_id_for(keys, "ssh_config", "config");
    return aead_seal(keys.key.span(), item_aad(keys.vault_id, keys.key_version, id, 1),
                     text_bytes(plaintext));
  };
  struct Case {
    const char* label;
    std::string plaintext;
    bool usable;
  };
  // Each refused case departs from the sound one in a single point. The name case shows why the
  // content is checked against the id: the text opens correctly, but its name would lead to a
  // different item.
  const Case cases[] = {
      {"sound", R"({"v":1,"kind":"ssh_config","name":"config","data":{"text":"x"}})", true},
      {"version 2", R"({"v":2,"kind":"ssh_config","name":"config","data":{"text":"x"}})", false},
      {"kind in interface form",
       R"({"v":1,"kind":"sshConfig","name":"config","data":{"text":"x"}})", false},
      {"name of another item",
       R"({"v":1,"kind":"ssh_config","name":"conf.d/x","data":{"text":"x"}})", false},
      {"document without text", R"({"v":1,"kind":"ssh_config","name":"config"})", false},
      {"no name", R"({"v":1,"kind":"ssh_config","data":{"text":"x"}})", false},
      {"not JSON", "\x01\x02", false},
  };
  for (const auto& c : cases) {
    Mirror mirror{1, vault_keys.header.vault_id, 1, {}};
    const auto id = id_of("config");
    // The entry has to carry the same revision and key version that were sealed in; otherwise
    // opening would fail before the content is looked at.
    mirror.items[id] = {1, 1, false, keys.key_version, seal(c.plaintext), ""};
    const auto decoded = decode_remote_items(keys, mirror);
    EXPECT_EQ(decoded.items.contains(id), c.usable) << c.label;
    EXPECT_EQ(decoded.unusable.contains(id), !c.usable) << c.label;
    EXPECT_EQ(decoded.warnings.size(), c.usable ? 0u : 1u) << c.label;
    // These items did open, so they count as unusable but are not listed as unopened, unlike
    // garbage bytes.
    EXPECT_TRUE(decoded.unopened.empty()) << c.label;
  }
}

TEST(Plaintexts, WrittenCompactInTheirOrderAndReadStrictly) {
  // The data is given with "b" before "a" and a control character, a slash and 14.0 among its
  // values, to pin down how each of them is written.
  Plaintext plaintext{1,
                      "snippets",
                      "snippets",
                      1700000000000,
                      "dev-1",
                      "Ada's \"PC\"",
                      SyncDocument::parse(R"({"snippets": [{"b": 14.0, "a": "\u0001/"}]})")};
  const auto bytes = plaintext_bytes(plaintext);
  // The outer fields keep a fixed order while keys inside the data are sorted. 14.0 keeps its
  // fraction, the control character is escaped and the slash is not.
  EXPECT_EQ(bytes.view(), R"({"v":1,"kind":"snippets","name":"snippets","updatedAt":1700000000000,)"
                          R"("deviceId":"dev-1","deviceName":"Ada's \"PC\"",)"
                          R"("data":{"snippets":[{"a":"\u0001/","b":14.0}]}})");
  const auto back = parse_plaintext(bytes.span());
  EXPECT_EQ(back.name, "snippets");
  EXPECT_TRUE(json_values_equal(back.data, plaintext.data));

  // Fields may come in any order and the unknown "x" is ignored. Only the version, kind and name
  // are given; the other fields fall back to 0, empty text and null.
  const auto defaults = parse_plaintext(text_bytes(R"({"name":"n","kind":"k","v":1,"x":[]})"));
  EXPECT_EQ(defaults.updated_at, 0);
  EXPECT_EQ(defaults.device_id, "");
  EXPECT_EQ(defaults.device_name, "");
  EXPECT_TRUE(defaults.data.is_null());

  // Empty arrays cost tens of times their bytes: bound by the plaintext's own size.
  std::string empty_arrays = R"({"v":1,"kind":"k","name":"n","data":[[])";
  while (empty_arrays.size() < 3'000'000) empty_arrays += ",[]";
  empty_arrays += "]}";
  // The limits are tested just past or well past their edge: 129 digits against 128, 5000 line
  // breaks against 4096, and about a million empty arrays in 3 MB of text. The repeated "v" is
  // refused even though both values agree.
  const std::pair<std::string, const char*> refused[] = {
      {R"({"v":1,"kind":"k"})", "missing field `name`"},
      {R"({"v":1,"v":1,"kind":"k","name":"n"})", "duplicate field `v`"},
      {R"({"v":1,"kind":"k","name":"n"} x)", ""},
      {R"({"v":-1,"kind":"k","name":"n"})", ""},
      {empty_arrays, "too large: the value would take more than"},
      {R"({"v":1,"kind":"k","name":"n","data":)" + std::string(129, '7') + "}",
       "too large: a number longer than 128 characters"},
      {std::string(5000, '\n') + R"({"v":1,"kind":"k","name":"n"})",
       "too large: a run of white space longer than 4096 characters"},
  };
  // A text that parses without error is reported as a failure. Only JsonError is caught, so any
  // other exception type fails the test as well.
  for (const auto& [text, message] : refused) {
    try {
      parse_plaintext(text_bytes(text));
      ADD_FAILURE() << json_excerpt(text);
    } catch (const JsonError& e) {
      EXPECT_THAT(e.what(), ::testing::HasSubstr(message)) << json_excerpt(text);
    }
  }
  // A plaintext that is nearly all one text (a configuration) is within its bound.
  const auto config =
      parse_plaintext(text_bytes(R"({"v":1,"kind":"ssh_config","name":"config","data":{"text":")" +
                                 std::string(1024 * 1024, 'x') + "\"}}"));
  // The full 1 MiB must come back, which shows that the size bound neither refuses nor shortens
  // one long text. The reference avoids copying it.
  EXPECT_EQ(config.data.at("text").get_ref<const std::string&>().size(), 1024u * 1024);
}

}  // namespace
}  // namespace pel
