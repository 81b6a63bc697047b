#include "sync/plan.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace pel {
namespace {

using nlohmann::json;

const std::string kConfigBase = "Host a\n  Port 1\n\nHost b\n  Port 2\n";
const std::string kConfigHere = "Host a\n  Port 11\n\nHost b\n  Port 2\n";
const std::string kConfigThere = "Host a\n  Port 1\n\nHost b\n  Port 22\n";
const std::string kConfigBoth = "Host a\n  Port 11\n\nHost b\n  Port 22\n";
const std::string kConfigClash = "Host a\n  Port 12\n\nHost b\n  Port 2\n";
const std::string kConfigBaseCrlf = "Host a\r\n  Port 1\r\n\r\nHost b\r\n  Port 2\r\n";

json config(const std::string& text) {
  return {{"text", text}};
}

json key_pair(const char* body) {
  return {{"private", std::string("-----BEGIN OPENSSH PRIVATE KEY-----\n") + body +
                          "\n-----END OPENSSH PRIVATE KEY-----\n"},
          {"public", std::string("ssh-ed25519 ") + body}};
}

VaultKeys test_keys() {
  VaultKeys keys;
  keys.key_version = 1;
  keys.key = SecretBytes(Bytes(32, 0x44));
  keys.item_id_key = SecretBytes(Bytes(32, 0x55));
  return keys;
}

// The four inputs of planning, filled item by item.
class PlanScene {
 public:
  std::string id(ItemKind kind, const std::string& name) const {
    return uuid_text(item_id_for(keys_, kind_wire_name(kind), name));
  }

  PlanScene& local(ItemKind kind, const std::string& name, json document) {
    local_.items.insert_or_assign({kind, name}, make_local_item(kind, name, std::move(document)));
    return *this;
  }
  PlanScene& remote(ItemKind kind, const std::string& name, json document, std::int64_t revision,
                    const std::string& device = "laptop") {
    RemoteItem item;
    item.digest = document_digest(kind, document);
    item.revision = revision;
    item.kind = kind;
    item.plaintext = Plaintext{1,
                               std::string(kind_wire_name(kind)),
                               name,
                               1000 + revision,
                               "d1",
                               device,
                               std::move(document)};
    remote_.items.insert_or_assign(id(kind, name), std::move(item));
    return *this;
  }
  PlanScene& tombstone(ItemKind kind, const std::string& name, std::int64_t revision) {
    RemoteItem item;
    item.revision = revision;
    remote_.items.insert_or_assign(id(kind, name), std::move(item));
    return *this;
  }
  // A record whose base is `base`; key pairs keep no base document.
  PlanScene& record(ItemKind kind, const std::string& name, std::int64_t revision,
                    const json& base) {
    Record record{std::string(kind_wire_name(kind)), name, revision, document_digest(kind, base),
                  std::nullopt};
    if (kind != ItemKind::sshKey) record.base = base;
    state_.records.insert_or_assign(id(kind, name), std::move(record));
    return *this;
  }
  PlanScene& policy(ItemKind kind, const std::string& name, SyncPolicy policy) {
    state_.policies.insert_or_assign(policy_key(kind, name), policy);
    return *this;
  }
  PlanScene& unusable(ItemKind kind, const std::string& name) {
    remote_.unusable.insert(id(kind, name));
    return *this;
  }
  PlanScene& unreadable(ItemKind kind, const std::string& name) {
    local_.unreadable.insert({kind, name});
    return *this;
  }
  StateFile& state() { return state_; }

  std::vector<PlanEntry> plan() const { return plan_sync(keys_, local_, remote_, state_); }
  // The one entry of the item, which must be planned.
  PlanEntry entry(ItemKind kind, const std::string& name) const {
    for (auto& entry : plan()) {
      if (entry.item_id == id(kind, name)) return entry;
    }
    ADD_FAILURE() << "no entry for " << name;
    return {};
  }

 private:
  VaultKeys keys_ = test_keys();
  LocalItems local_;
  RemoteItems remote_;
  StateFile state_;
};

struct Expected {
  PlanAction action;
  ItemStatus status = ItemStatus::synced;  // for none
  std::int64_t revision = 0;
  std::optional<json> document = std::nullopt;
};

Expected nothing(ItemStatus status) {
  return {PlanAction::none, status};
}
Expected carrying(PlanAction action, std::int64_t revision, json document) {
  return {action, ItemStatus::synced, revision, std::move(document)};
}

void expect_planned(const PlanEntry& entry, const Expected& expected, const std::string& name) {
  EXPECT_EQ(entry.action.action, expected.action) << name;
  if (expected.action == PlanAction::none) {
    EXPECT_EQ(item_status_text(entry.action.status), item_status_text(expected.status)) << name;
  }
  EXPECT_EQ(entry.action.revision, expected.revision) << name;
  if (expected.document) {
    EXPECT_EQ(entry.action.document, *expected.document) << name;
  }
}

struct Row {
  const char* name;
  ItemKind kind;
  std::function<void(PlanScene&, ItemKind, const std::string&)> setup;
  Expected expected;
};

TEST(PlanSync, EveryRowOfTheDecision) {
  const auto A = config(kConfigBase);
  const auto K = key_pair("AAAA");
  const auto K2 = key_pair("BBBB");
  using K_ = ItemKind;
  const Row rows[] = {
      {"1 nothing anywhere but a record", K_::sshConfig,
       [&](PlanScene& s, ItemKind k, const std::string& n) { s.record(k, n, 3, A); },
       nothing(ItemStatus::synced)},
      {"2 a key pair only here is held", K_::sshKey,
       [&](PlanScene& s, ItemKind k, const std::string& n) { s.local(k, n, K); },
       nothing(ItemStatus::ask)},
      {"3 a config only here is uploaded", K_::sshConfig,
       [&](PlanScene& s, ItemKind k, const std::string& n) { s.local(k, n, A); },
       carrying(PlanAction::pushLocal, 0, A)},
      {"3 a key pair with a record is uploaded", K_::sshKey,
       [&](PlanScene& s, ItemKind k, const std::string& n) { s.local(k, n, K).record(k, n, 2, K); },
       carrying(PlanAction::pushLocal, 0, K)},
      {"4 deleted there, gone here, recorded",
       K_::sshConfig,
       [&](PlanScene& s, ItemKind k, const std::string& n) {
         s.tombstone(k, n, 4).record(k, n, 3, A);
       },
       {PlanAction::forgetRecord}},
      {"6 deleted there, a key pair here without record", K_::sshKey,
       [&](PlanScene& s, ItemKind k, const std::string& n) { s.tombstone(k, n, 4).local(k, n, K); },
       nothing(ItemStatus::ask)},
      {"7 deleted there, a config here without record", K_::sshConfig,
       [&](PlanScene& s, ItemKind k, const std::string& n) { s.tombstone(k, n, 4).local(k, n, A); },
       carrying(PlanAction::pushLocal, 4, A)},
      {"8 deleted there, unchanged here", K_::sshConfig,
       [&](PlanScene& s, ItemKind k, const std::string& n) {
         s.tombstone(k, n, 4).local(k, n, A).record(k, n, 3, A);
       },
       nothing(ItemStatus::deletedElsewhere)},
      {"9 deleted there, edited here: it comes back", K_::sshConfig,
       [&](PlanScene& s, ItemKind k, const std::string& n) {
         s.tombstone(k, n, 4).local(k, n, config(kConfigHere)).record(k, n, 3, A);
       },
       carrying(PlanAction::pushLocal, 4, config(kConfigHere))},
      {"9 deleted there, a held key pair edited here stays", K_::sshKey,
       [&](PlanScene& s, ItemKind k, const std::string& n) {
         s.tombstone(k, n, 4).local(k, n, K2).record(k, n, 3, K).policy(k, n, SyncPolicy::ask);
       },
       nothing(ItemStatus::ask)},
      {"9 deleted there, an unheld key pair edited here comes back", K_::sshKey,
       [&](PlanScene& s, ItemKind k, const std::string& n) {
         s.tombstone(k, n, 4).local(k, n, K2).record(k, n, 3, K);
       },
       carrying(PlanAction::pushLocal, 4, K2)},
      {"10 live there, gone here, recorded", K_::sshConfig,
       [&](PlanScene& s, ItemKind k, const std::string& n) {
         s.remote(k, n, A, 5).record(k, n, 5, A);
       },
       nothing(ItemStatus::missingLocal)},
      {"11 live there only", K_::sshConfig,
       [&](PlanScene& s, ItemKind k, const std::string& n) { s.remote(k, n, A, 5); },
       carrying(PlanAction::applyRemote, 5, A)},
      {"12 the same on both sides, no record", K_::sshConfig,
       [&](PlanScene& s, ItemKind k, const std::string& n) { s.remote(k, n, A, 5).local(k, n, A); },
       carrying(PlanAction::recordBase, 5, A)},
      {"12 the same key pair on both sides, no record", K_::sshKey,
       [&](PlanScene& s, ItemKind k, const std::string& n) { s.remote(k, n, K, 5).local(k, n, K); },
       carrying(PlanAction::recordBase, 5, K)},
      {"12 the same on both sides after other changes", K_::sshConfig,
       [&](PlanScene& s, ItemKind k, const std::string& n) {
         s.remote(k, n, config(kConfigBoth), 6).local(k, n, config(kConfigBoth)).record(k, n, 3, A);
       },
       carrying(PlanAction::recordBase, 6, config(kConfigBoth))},
      // Recording what the record holds already would change nothing: no document is carried.
      {"12 the same on both sides, recorded just so", K_::sshConfig,
       [&](PlanScene& s, ItemKind k, const std::string& n) {
         s.remote(k, n, A, 5).local(k, n, A).record(k, n, 5, A);
       },
       nothing(ItemStatus::synced)},
      {"12 the same key pair on both sides, recorded just so", K_::sshKey,
       [&](PlanScene& s, ItemKind k, const std::string& n) {
         s.remote(k, n, K, 5).local(k, n, K).record(k, n, 5, K);
       },
       nothing(ItemStatus::synced)},
      {"12 the same on both sides, recorded at an older revision", K_::sshConfig,
       [&](PlanScene& s, ItemKind k, const std::string& n) {
         s.remote(k, n, A, 6).local(k, n, A).record(k, n, 5, A);
       },
       carrying(PlanAction::recordBase, 6, A)},
      // The digest leaves CR LF line ends out; a later merge compares the base's lines exactly.
      {"12 the same on both sides, recorded with other line ends", K_::sshConfig,
       [&](PlanScene& s, ItemKind k, const std::string& n) {
         s.remote(k, n, config(kConfigBaseCrlf), 5)
             .local(k, n, config(kConfigBaseCrlf))
             .record(k, n, 5, config(kConfigBase));
       },
       carrying(PlanAction::recordBase, 5, config(kConfigBaseCrlf))},
      {"13 different on both sides, no record", K_::sshConfig,
       [&](PlanScene& s, ItemKind k, const std::string& n) {
         s.remote(k, n, config(kConfigThere), 5).local(k, n, config(kConfigHere));
       },
       nothing(ItemStatus::conflict)},
      {"13 blank here, no record", K_::sshConfig,
       [&](PlanScene& s, ItemKind k, const std::string& n) {
         s.remote(k, n, config(kConfigThere), 5).local(k, n, config("\n"));
       },
       carrying(PlanAction::applyRemote, 5, config(kConfigThere))},
      {"14 changed there only", K_::sshConfig,
       [&](PlanScene& s, ItemKind k, const std::string& n) {
         s.remote(k, n, config(kConfigThere), 5).local(k, n, A).record(k, n, 3, A);
       },
       carrying(PlanAction::applyRemote, 5, config(kConfigThere))},
      {"15 changed here only, a held key pair", K_::sshKey,
       [&](PlanScene& s, ItemKind k, const std::string& n) {
         s.remote(k, n, K, 3).local(k, n, K2).record(k, n, 3, K).policy(k, n, SyncPolicy::ask);
       },
       nothing(ItemStatus::ask)},
      {"16 changed here only", K_::sshConfig,
       [&](PlanScene& s, ItemKind k, const std::string& n) {
         s.remote(k, n, A, 3).local(k, n, config(kConfigHere)).record(k, n, 3, A);
       },
       carrying(PlanAction::pushLocal, 3, config(kConfigHere))},
      {"16 the record is ahead of the mirror", K_::sshConfig,
       [&](PlanScene& s, ItemKind k, const std::string& n) {
         s.remote(k, n, A, 2).local(k, n, config(kConfigHere)).record(k, n, 9, A);
       },
       carrying(PlanAction::pushLocal, 9, config(kConfigHere))},
      {"17 a newer revision of the same content is a change there", K_::sshConfig,
       [&](PlanScene& s, ItemKind k, const std::string& n) {
         s.remote(k, n, A, 5).local(k, n, config(kConfigHere)).record(k, n, 3, A);
       },
       carrying(PlanAction::pushLocal, 5, config(kConfigHere))},
      {"17 changed on both sides apart", K_::sshConfig,
       [&](PlanScene& s, ItemKind k, const std::string& n) {
         s.remote(k, n, config(kConfigThere), 5)
             .local(k, n, config(kConfigHere))
             .record(k, n, 3, A);
       },
       carrying(PlanAction::applyMerged, 5, config(kConfigBoth))},
      {"17 the same line changed on both sides", K_::sshConfig,
       [&](PlanScene& s, ItemKind k, const std::string& n) {
         s.remote(k, n, config(kConfigClash), 5)
             .local(k, n, config(kConfigHere))
             .record(k, n, 3, A);
       },
       nothing(ItemStatus::conflict)},
      {"17 a record without its base merges without one", K_::sshConfig,
       [&](PlanScene& s, ItemKind k, const std::string& n) {
         s.remote(k, n, config(kConfigThere), 5)
             .local(k, n, config(kConfigHere))
             .record(k, n, 3, A);
         s.state().records.begin()->second.base.reset();
       },
       nothing(ItemStatus::conflict)},
  };
  for (const auto& row : rows) {
    PlanScene scene;
    const std::string name = row.kind == ItemKind::sshConfig ? "config" : "id_work";
    row.setup(scene, row.kind, name);
    auto plan = scene.plan();
    ASSERT_EQ(plan.size(), 1u) << row.name;
    expect_planned(plan.front(), row.expected, row.name);
  }
}

TEST(PlanSync, RuleTTakesTheRemoteVersionByKind) {
  TerminalSettings settings;
  const auto settings_document = terminal_settings_document(settings);
  auto settings_extra = settings_document;
  settings_extra["futureOption"] = true;
  auto settings_changed = settings_document;
  settings_changed["fontSize"] = 15.0;
  const struct {
    ItemKind kind;
    const char* name;
    json base;
    json remote;
    Expected expected;
  } cases[] = {
      {ItemKind::sshConfig, "config", config("Port 1\n"), config("Port 2\n"),
       carrying(PlanAction::applyRemote, 5, config("Port 2\n"))},
      {ItemKind::sshKey, "id_work", key_pair("AAAA"), key_pair("BBBB"),
       nothing(ItemStatus::conflict)},
      {ItemKind::knownHosts,
       "known_hosts",
       {{"lines", {"a"}}},
       {{"lines", {"b"}}},
       carrying(PlanAction::applyRemote, 5, {{"lines", {"b"}}})},
      {ItemKind::hostMeta,
       "hosts",
       {{"updatedAt", 1}},
       {{"updatedAt", 2}},
       carrying(PlanAction::applyRemote, 5, {{"updatedAt", 2}})},
      {ItemKind::appSettings, "terminal", settings_document, settings_extra,
       carrying(PlanAction::recordBase, 5, settings_document)},
      {ItemKind::appSettings, "terminal", settings_document, settings_changed,
       carrying(PlanAction::applyRemote, 5, settings_changed)},
      {ItemKind::snippets,
       "snippets",
       {{"snippets", json::array()}},
       {{"snippets", {{{"id", "a"}}}}},
       carrying(PlanAction::applyRemote, 5, {{"snippets", {{{"id", "a"}}}}})},
  };
  for (const auto& c : cases) {
    PlanScene scene;
    scene.local(c.kind, c.name, c.base)
        .record(c.kind, c.name, 3, c.base)
        .remote(c.kind, c.name, c.remote, 5);
    expect_planned(scene.entry(c.kind, c.name), c.expected, c.name);
  }
}

TEST(PlanSync, PoliciesHoldKeysAndKeepItemsOnThisPc) {
  const auto key = key_pair("AAAA");
  {
    PlanScene scene;
    scene.local(ItemKind::sshKey, "id_new", key);
    auto entry = scene.entry(ItemKind::sshKey, "id_new");
    EXPECT_EQ(entry.policy, SyncPolicy::ask);
    expect_planned(entry, nothing(ItemStatus::ask), "key only here");
  }
  {
    PlanScene scene;
    scene.local(ItemKind::sshKey, "id_new", key)
        .policy(ItemKind::sshKey, "id_new", SyncPolicy::sync);
    auto entry = scene.entry(ItemKind::sshKey, "id_new");
    EXPECT_EQ(entry.policy, SyncPolicy::sync);
    expect_planned(entry, carrying(PlanAction::pushLocal, 0, key), "key allowed to sync");
  }
  {
    // A live remote copy means the pair is already in the vault: not held.
    PlanScene scene;
    scene.local(ItemKind::sshKey, "id_new", key)
        .remote(ItemKind::sshKey, "id_new", key_pair("BBBB"), 2);
    auto entry = scene.entry(ItemKind::sshKey, "id_new");
    EXPECT_EQ(entry.policy, SyncPolicy::sync);
    expect_planned(entry, nothing(ItemStatus::conflict), "key in the vault too");
  }
  // ask for any other kind plans exactly as sync.
  const struct {
    ItemKind kind;
    const char* name;
    json document;
  } others[] = {
      {ItemKind::sshConfig, "config", config("a")},
      {ItemKind::knownHosts, "known_hosts", {{"lines", {"a"}}}},
      {ItemKind::hostMeta, "hosts", {{"updatedAt", 1}}},
      {ItemKind::appSettings, "terminal", terminal_settings_document(TerminalSettings{})},
      {ItemKind::snippets, "snippets", {{"snippets", json::array()}}},
  };
  for (const auto& c : others) {
    PlanScene scene;
    scene.local(c.kind, c.name, c.document).policy(c.kind, c.name, SyncPolicy::ask);
    auto entry = scene.entry(c.kind, c.name);
    EXPECT_EQ(entry.policy, SyncPolicy::ask) << c.name;
    expect_planned(entry, carrying(PlanAction::pushLocal, 0, c.document), c.name);
  }
  {
    // thisPcOnly wins over everything, a missing local file included.
    PlanScene scene;
    scene.remote(ItemKind::sshConfig, "config", config("a"), 5)
        .record(ItemKind::sshConfig, "config", 5, config("a"))
        .policy(ItemKind::sshConfig, "config", SyncPolicy::thisPcOnly);
    auto entry = scene.entry(ItemKind::sshConfig, "config");
    EXPECT_EQ(entry.policy, SyncPolicy::thisPcOnly);
    expect_planned(entry, nothing(ItemStatus::thisPcOnly), "this PC only");
    EXPECT_EQ(entry.remote_device_name, "laptop");
  }
}

TEST(PlanSync, UnusableUnreadableAndNamelessItemsAreLeftOut) {
  PlanScene scene;
  scene.local(ItemKind::sshConfig, "config", config(kConfigHere))
      .record(ItemKind::sshConfig, "config", 3, config(kConfigBase))
      .unusable(ItemKind::sshConfig, "config")
      .record(ItemKind::snippets, "snippets", 3, {{"snippets", json::array()}})
      .unreadable(ItemKind::snippets, "snippets")
      .local(ItemKind::knownHosts, "known_hosts", {{"lines", {"a"}}});
  // A tombstone known nowhere else (row 5) names no kind, so it never becomes an item.
  scene.tombstone(ItemKind::sshConfig, "conf.d/gone", 4);
  // A record of a kind this build does not know is ignored.
  scene.state().records["00000000-0000-8000-8000-000000000000"] =
      Record{"org_ssh_key", "x", 1, "", std::nullopt};
  auto plan = scene.plan();
  ASSERT_EQ(plan.size(), 1u);
  EXPECT_EQ(plan[0].kind, ItemKind::knownHosts);
}

TEST(PlanSync, EntriesAreInIdOrderAndCarryTheirSides) {
  PlanScene scene;
  const char* names[] = {"id_a", "id_b", "id_c", "id_d", "id_e", "id_f"};
  for (const char* name : names) {
    scene.local(ItemKind::sshKey, name, key_pair(name))
        .policy(ItemKind::sshKey, name, SyncPolicy::sync);
  }
  scene.remote(ItemKind::sshConfig, "config", config("a"), 5, "");
  scene.local(ItemKind::knownHosts, "known_hosts", {{"lines", {"a"}}})
      .remote(ItemKind::knownHosts, "known_hosts", {{"lines", {"a"}}}, 8, "desk");
  auto plan = scene.plan();
  ASSERT_EQ(plan.size(), 8u);
  for (std::size_t i = 1; i < plan.size(); ++i) EXPECT_LT(plan[i - 1].item_id, plan[i].item_id);

  auto config_entry = scene.entry(ItemKind::sshConfig, "config");
  EXPECT_EQ(config_entry.name, "config");
  EXPECT_EQ(config_entry.local_digest, std::nullopt);
  EXPECT_EQ(config_entry.remote_updated_at, 1005);
  EXPECT_EQ(config_entry.remote_device_name, "");

  auto hosts_entry = scene.entry(ItemKind::knownHosts, "known_hosts");
  EXPECT_EQ(hosts_entry.local_digest, document_digest(ItemKind::knownHosts, {{"lines", {"a"}}}));
  EXPECT_EQ(hosts_entry.remote_updated_at, 1008);
  EXPECT_EQ(hosts_entry.remote_device_name, "desk");

  scene.tombstone(ItemKind::knownHosts, "known_hosts", 9);
  hosts_entry = scene.entry(ItemKind::knownHosts, "known_hosts");
  EXPECT_EQ(hosts_entry.remote_updated_at, std::nullopt);
  EXPECT_EQ(hosts_entry.remote_device_name, std::nullopt);
}

TEST(PlanSync, TheShownStatusPutsConflictIdsFirst) {
  const std::set<std::string> conflict_ids = {"in-conflict"};
  const struct {
    PlannedAction action;
    std::optional<ItemStatus> shown;
    std::optional<ItemStatus> shown_in_conflict;
  } cases[] = {
      {PlannedAction::nothing(ItemStatus::ask), ItemStatus::ask, ItemStatus::conflict},
      {PlannedAction::nothing(ItemStatus::missingLocal), ItemStatus::missingLocal,
       ItemStatus::conflict},
      {PlannedAction::carrying(PlanAction::recordBase, 1, {}), ItemStatus::synced,
       ItemStatus::conflict},
      {PlannedAction::carrying(PlanAction::applyRemote, 1, {}), ItemStatus::remoteChanges,
       ItemStatus::conflict},
      {PlannedAction::carrying(PlanAction::pushLocal, 1, {}), ItemStatus::localChanges,
       ItemStatus::conflict},
      {PlannedAction::carrying(PlanAction::applyMerged, 1, {}), ItemStatus::localChanges,
       ItemStatus::conflict},
      {PlannedAction::forget_record(), std::nullopt, ItemStatus::conflict},
  };
  for (const auto& c : cases) {
    PlanEntry entry;
    entry.action = c.action;
    entry.item_id = "elsewhere";
    EXPECT_EQ(shown_item_status(entry, conflict_ids), c.shown);
    entry.item_id = "in-conflict";
    EXPECT_EQ(shown_item_status(entry, conflict_ids), c.shown_in_conflict);
  }
}

}  // namespace
}  // namespace pel
