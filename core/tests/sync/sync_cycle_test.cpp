// Whole sync runs between devices of one user on one fake service: each device is an engine on
// its own temporary home and data folder, so what one device makes must reach the others
// through the vault, and each run's events, log lines and saved files must tell what it did.
#include "sync/sync_cycle.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "api/tokens.h"
#include "fs/atomic_write.h"
#include "fs/private_dir.h"
#include "lib/language.h"
#include "platform/memory.h"
#include "ssh/keys/key_fixtures.h"
#include "stores/hosts_meta.h"
#include "stores/snippets.h"
#include "stores/terminal_settings.h"
#include "support/fake_accounts.h"
#include "support/fake_service.h"
#include "support/fake_vault.h"
#include "support/sync_device.h"
#include "support/temp_dir.h"
#include "sync/api/vault_api.h"
#include "sync/item_commands.h"
#include "sync/item_kind.h"
#include "sync/local_sources.h"
#include "sync/mirror.h"
#include "sync/sync_devices.h"
#include "sync/sync_fixtures.h"
#include "sync/sync_items.h"
#include "util/base64.h"
#include "util/ids.h"
#include "util/runtime.h"

namespace pel {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

using test::kDeviceA;
using test::kDeviceB;
using test::kDeviceC;
using test::locked_run;

class SyncCycle : public test::TwoSyncDevices {
 protected:
  // One run as the background task or sync_now makes it; its error, if any.
  static std::optional<AppError> run(test::SyncTestDevice& device) {
    try {
      block_on(locked_run(device.engine));
    } catch (const AppError& error) {
      return error;
    }
    return std::nullopt;
  }

  // The lines a call added to the log.
  template <class F>
  static std::vector<std::string> new_lines(test::SyncTestDevice& device, F call) {
    const auto before = log_of(device).size();
    call();
    auto lines = log_of(device);
    return {lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end()};
  }
  // The apply and push progress events, as {stage, done, total} texts.
  static std::vector<std::string> progress_of(const std::vector<nlohmann::ordered_json>& events) {
    std::vector<std::string> found;
    for (const auto& event : events) {
      if (event["type"] != "progress" || event["stage"] == "pull") continue;
      found.push_back(event["stage"].get<std::string>() + " " + event["done"].dump() + "/" +
                      event["total"].dump());
    }
    return found;
  }
  template <class F>
  static std::vector<std::string> progress_during(test::SyncTestDevice& device, F call) {
    const auto before = device.events().size();
    call();
    const auto events = device.events();
    return progress_of({events.begin() + static_cast<std::ptrdiff_t>(before), events.end()});
  }

  std::size_t uploads() const {
    std::size_t count = 0;
    for (const auto& request : service.requests())
      count += request.method == "PUT" && request.path.starts_with("/api/desktop/sync/items/");
    return count;
  }
  std::string item_id(const char* kind, const std::string& name) {
    return uuid_text(item_id_for(a.keys().keys, kind, name));
  }
  std::string item_path(const char* kind, const std::string& name) {
    return "/api/desktop/sync/items/" + item_id(kind, name);
  }
  static StateFile state_of(test::SyncTestDevice& device) {
    return read_state_file(device.sync_dir());
  }
  static SyncStatus status_of(test::SyncTestDevice& device) {
    return block_on(sync_status(device.engine));
  }
};

const std::string kConfig = "Include conf.d/work\n\n" + test::kTwoHostConfig;

TEST_F(SyncCycle, WhatOneDeviceMakesReachesTheOthersAndOneChangeEachWayCrosses) {
  test::SyncTestDevice c{accounts, service, kDeviceC, "tablet"};
  c.unlock(vault);
  write_ssh(a, "config", kConfig);
  write_ssh(a, "conf.d/work", "Host build\n  User ci\n");
  test::KeyParams key;
  key.type = "ed25519";
  test::make_openssh_fixture(ssh_dir(a), "id_ed25519", key);
  auto policies = state_of(a);
  policies.policies["ssh_key:id_ed25519"] = SyncPolicy::sync;
  save_state_file(*a.engine, a.sync_dir(), policies);
  test::write_text(a.engine->app_data / "known_hosts", test::known_host("web") + "\n");
  HostsMeta meta;
  meta.hosts["web"].notes = "front door";
  meta.updated_at = 1700000000000;
  hosts_meta_store(a.engine->app_data).replace(meta);
  TerminalSettings settings;
  settings.font_family = "Fira Code";
  settings.updated_at = 1700000000001;
  terminal_settings_store(a.engine->app_data).replace(settings);
  const SnippetList snippets = {{"s1", "Disk", "df -h", "", {"web"}, 1700000000002}};
  snippets_store(a.engine->app_data).replace(snippets);

  run_clean(a);
  EXPECT_THAT(log_of(a), Contains(HasSubstr("Sync finished: 0 received, ")));
  for (auto* other : {&b, &c}) {
    run_clean(*other);
    EXPECT_EQ(read_ssh(*other, "config"), kConfig);
    EXPECT_EQ(read_ssh(*other, "conf.d/work"), "Host build\n  User ci\n");
    EXPECT_EQ(read_ssh(*other, "id_ed25519"), read_ssh(a, "id_ed25519"));
    EXPECT_EQ(read_ssh(*other, "id_ed25519.pub"), read_ssh(a, "id_ed25519.pub"));
    EXPECT_EQ(test::read_text(other->engine->app_data / "known_hosts"),
              test::known_host("web") + "\n");
    EXPECT_EQ(hosts_meta_store(other->engine->app_data).read().hosts.at("web").notes, "front door");
    EXPECT_EQ(terminal_settings_store(other->engine->app_data).read().font_family, "Fira Code");
    EXPECT_EQ(snippets_store(other->engine->app_data).read(), snippets);
    EXPECT_THAT(log_of(*other), Contains("config: received from desk"));
    const auto status = status_of(*other);
    EXPECT_EQ(status.status, SyncStatusKind::idle);
    EXPECT_TRUE(status.last_sync_at);
    ASSERT_FALSE(status.items.empty());
    for (const auto& item : status.items) EXPECT_EQ(item.status, ItemStatus::synced) << item.name;
  }

  // One change each way: A's include file, B's snippets.
  write_ssh(a, "conf.d/work", "Host build\n  User release\n");
  run_clean(a);
  const SnippetList edited = {{"s1", "Disk", "df -h /", "", {"web"}, 1700000000009}};
  snippets_store(b.engine->app_data).replace(edited);
  std::vector<std::string> lines;
  EXPECT_THAT(progress_during(b, [&] { lines = new_lines(b, [&] { run_clean(b); }); }),
              ElementsAre("apply 1/1", "push 1/1"));
  EXPECT_THAT(lines,
              ElementsAre("conf.d/work: received from desk", "Sync finished: 1 received, 1 sent"));
  run_clean(a);
  EXPECT_EQ(snippets_store(a.engine->app_data).read(), edited);
  EXPECT_EQ(read_ssh(b, "conf.d/work"), "Host build\n  User release\n");
}

TEST_F(SyncCycle, EditsOnTwoDevicesMergeOrConflictAndThenSettle) {
  const auto snippet = [](const char* id, const char* command, std::int64_t at) {
    return Snippet{id, id, command, "", {}, at};
  };
  write_ssh(a, "config", kConfig);
  write_ssh(a, "conf.d/work", test::kTwoHostConfig);
  snippets_store(a.engine->app_data)
      .replace({snippet("s1", "uptime", 100), snippet("s2", "df", 100), snippet("s3", "ls", 100)});
  run_clean(a);
  run_clean(b);
  ASSERT_EQ(read_ssh(b, "conf.d/work"), test::kTwoHostConfig);

  // The same line of ~/.ssh/config edited apart; two different lines of conf.d/work.
  auto edit = [](std::string text, const std::string& from, const std::string& to) {
    return text.replace(text.find(from), from.size(), to);
  };
  const auto config_a = edit(kConfig, "User deploy", "User alice");
  const auto config_b = edit(kConfig, "User deploy", "User bob");
  write_ssh(a, "config", config_a);
  write_ssh(b, "config", config_b);
  write_ssh(a, "conf.d/work", edit(test::kTwoHostConfig, "web.example.org", "www.example.org"));
  write_ssh(b, "conf.d/work", edit(test::kTwoHostConfig, "Port 5432", "Port 6543"));
  // s1 only on A, s2 only on B, s3 on both with A's edit the newer.
  snippets_store(a.engine->app_data)
      .replace(
          {snippet("s1", "uptime -p", 200), snippet("s2", "df", 100), snippet("s3", "ls -a", 300)});
  snippets_store(b.engine->app_data)
      .replace(
          {snippet("s1", "uptime", 100), snippet("s2", "df -h", 200), snippet("s3", "ls -l", 250)});

  run_clean(a);
  run_clean(b);
  run_clean(a);
  const auto merged_work = edit(edit(test::kTwoHostConfig, "web.example.org", "www.example.org"),
                                "Port 5432", "Port 6543");
  const SnippetList merged_snippets = {snippet("s1", "uptime -p", 200), snippet("s2", "df -h", 200),
                                       snippet("s3", "ls -a", 300)};
  for (auto* device : {&a, &b}) {
    EXPECT_EQ(read_ssh(*device, "conf.d/work"), merged_work);
    EXPECT_EQ(snippets_store(device->engine->app_data).read(), merged_snippets);
  }
  EXPECT_EQ(read_ssh(a, "config"), config_a);
  EXPECT_EQ(read_ssh(b, "config"), config_b);
  // A's edit went up first; the conflict is B's to settle.
  for (auto [device, shown] : {std::pair{&a, ItemStatus::synced}, {&b, ItemStatus::conflict}}) {
    const auto items = status_of(*device).items;
    const auto config = std::find_if(items.begin(), items.end(), [](const SyncItemView& item) {
      return item.kind == ItemKind::sshConfig && item.name == "config";
    });
    ASSERT_NE(config, items.end());
    EXPECT_EQ(config->status, shown) << device->engine->computer_name;
  }

  const auto settled = uploads();
  for (int round = 0; round < 2; ++round) {
    run_clean(b);
    run_clean(a);
  }
  EXPECT_EQ(uploads(), settled);
}

TEST_F(SyncCycle, LineEndsOfEachFileSurviveAnEditFromTheOtherDevice) {
  const std::string lf = test::kTwoHostConfig;
  std::string crlf;
  for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  write_ssh(a, "config", crlf);
  write_ssh(b, "config", lf);
  run_clean(a);
  run_clean(b);
  const auto revision = [&] {
    return fake_vault.item("", item_id("ssh_config", "config"))->at("revision").get<int>();
  };
  const int before = revision();

  write_ssh(b, "config", lf + "  Compression yes\n");
  for (int round = 0; round < 2; ++round) {
    run_clean(b);
    const auto lines = new_lines(a, [&] { run_clean(a); });
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) {
                              return line.find("received from") != std::string::npos;
                            }),
              round == 0 ? 1 : 0);
  }
  EXPECT_EQ(revision(), before + 1);
  EXPECT_EQ(read_ssh(a, "config"), crlf + "  Compression yes\r\n");
  EXPECT_EQ(read_ssh(b, "config"), lf + "  Compression yes\n");
}

// A version that fits the size limit with LF line ends but not with this PC's CR LF ones cannot
// be written here: each run goes on without an error and says so of the version, whose item waits
// as its conflict, and the small file it would replace stays as it was.
TEST_F(SyncCycle, AVersionTooLargeForThisPcsLineEndsWaitsAsItsConflict) {
  const std::string crlf = "Host web\r\n  HostName web.example.org\r\n";
  write_ssh(a, "config", "Host web\n  HostName web.example.org\n");
  write_ssh(b, "config", crlf);
  run_clean(a);
  run_clean(b);
  std::string large;
  const std::string comment = "#" + std::string(18, 'x') + "\n";
  while (large.size() + comment.size() <= 1024 * 1024) large += comment;
  write_ssh(a, "config", large);
  run_clean(a);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_FALSE(run(b));
    EXPECT_EQ(read_ssh(b, "config"), crlf);
  }
  EXPECT_THAT(log_of(b), Contains("config: the version from another device cannot be written on "
                                  "this PC: it would be larger than 1 MiB here"));
}

TEST_F(SyncCycle, DroppedConnectionStopsTheUploadsAndTheNextRunConverges) {
  write_ssh(b, "config", kConfig);
  write_ssh(b, "conf.d/work", "Host build\n");
  run_clean(b);
  const auto last_sync = state_of(b).last_sync_at;
  ASSERT_TRUE(last_sync);
  write_ssh(b, "config", kConfig + "Host extra\n");
  write_ssh(b, "conf.d/work", "Host build\n  User ci\n");

  // Uploads go in item id order: the second one's connection drops.
  std::vector<std::string> names = {"config", "conf.d/work"};
  std::sort(names.begin(), names.end(), [&](const std::string& x, const std::string& y) {
    return item_id("ssh_config", x) < item_id("ssh_config", y);
  });
  test::FakeResponse dropped = test::FakeResponse::json(200, {{"item", nullptr}});
  dropped.delivery.drop_after = 3;
  service.script("PUT", item_path("ssh_config", names[1]), dropped);

  std::optional<AppError> error;
  const auto lines = new_lines(b, [&] { error = run(b); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), "network");
  EXPECT_THAT(lines, Contains("Ternwick is unavailable — local files were not changed"));
  EXPECT_THAT(lines, Not(Contains(HasSubstr("Sync failed"))));
  const auto status = status_of(b);
  EXPECT_EQ(status.status, SyncStatusKind::offline);
  ASSERT_TRUE(status.last_error);
  EXPECT_EQ(status.last_error->kind, "network");
  const auto state = state_of(b);
  EXPECT_EQ(state.last_sync_at, last_sync);
  EXPECT_EQ(state.records.at(item_id("ssh_config", names[0])).revision, 2);
  EXPECT_EQ(state.records.at(item_id("ssh_config", names[1])).revision, 1);

  run_clean(b);
  EXPECT_EQ(status_of(b).status, SyncStatusKind::idle);
  EXPECT_NE(state_of(b).last_sync_at, last_sync);
  run_clean(a);
  EXPECT_EQ(read_ssh(a, "config"), kConfig + "Host extra\n");
  EXPECT_EQ(read_ssh(a, "conf.d/work"), "Host build\n  User ci\n");
}

TEST_F(SyncCycle, RevisionConflictInTheFirstAttemptIsSettledByTheSecond) {
  write_ssh(a, "config", kConfig);
  service.script("PUT", item_path("ssh_config", "config"),
                 test::FakeResponse::error(409, "REVISION_CONFLICT", "stale base"));
  const auto lines = new_lines(a, [&] { run_clean(a); });
  EXPECT_THAT(lines, ElementsAre("An item changed on another device: fetching changes again",
                                 "Sync finished: 0 received, 1 sent"));
  EXPECT_THAT(a.engine->with_state([](SyncEngineState& state) { return state.conflict_ids; }),
              IsEmpty());
  EXPECT_EQ(state_of(a).records.at(item_id("ssh_config", "config")).revision, 1);
}

TEST_F(SyncCycle, ConflictInBothAttemptsIsShownAndLogged) {
  write_ssh(a, "config", kConfig);
  run_clean(a);
  write_ssh(a, "config", kConfig + "Host more\n");
  service.script("PUT", item_path("ssh_config", "config"),
                 test::FakeResponse::error(409, "REVISION_CONFLICT", "stale base"), 2);
  const auto lines = new_lines(a, [&] { run_clean(a); });
  EXPECT_THAT(lines, ElementsAre("An item changed on another device: fetching changes again",
                                 "config: version conflict"));
  const auto id = item_id("ssh_config", "config");
  EXPECT_THAT(a.engine->with_state([](SyncEngineState& state) { return state.conflict_ids; }),
              ElementsAre(id));
  EXPECT_EQ(status_of(a).items.at(0).status, ItemStatus::conflict);
  // The next run that gets through replaces the set.
  run_clean(a);
  EXPECT_THAT(a.engine->with_state([](SyncEngineState& state) { return state.conflict_ids; }),
              IsEmpty());
}

TEST_F(SyncCycle, DeviceRevokedBeforeItsUploadsStopsTheRunWithWhatWentThroughSaved) {
  write_ssh(b, "config", kConfig);
  write_ssh(b, "conf.d/work", "Host build\n");
  std::vector<std::string> names = {"config", "conf.d/work"};
  std::sort(names.begin(), names.end(), [&](const std::string& x, const std::string& y) {
    return item_id("ssh_config", x) < item_id("ssh_config", y);
  });
  run_clean(b);  // registers the device
  write_ssh(b, "config", kConfig + "Host extra\n");
  write_ssh(b, "conf.d/work", "Host build\n  User ci\n");
  accounts.revoke_device(kDeviceB);
  service.script("PUT", item_path("ssh_config", names[1]),
                 test::FakeResponse::error(403, "DEVICE_REVOKED", "this device was revoked"));

  const auto error = run(b);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), "revoked");
  EXPECT_THAT(log_of(b), Contains("Sync failed: this device was revoked"));
  const auto state = state_of(b);
  EXPECT_EQ(state.records.at(item_id("ssh_config", names[0])).revision, 2);
  EXPECT_EQ(state.records.at(item_id("ssh_config", names[1])).revision, 1);
  EXPECT_EQ(read_ssh(b, "config"), kConfig + "Host extra\n");
  EXPECT_EQ(read_ssh(b, "conf.d/work"), "Host build\n  User ci\n");
  EXPECT_EQ(status_of(b).status, SyncStatusKind::error);
}

TEST_F(SyncCycle, DamagedStoreHereOrDamagedItemThereLeavesTheRestSyncing) {
  const SnippetList snippets = {{"s1", "Disk", "df -h", "", {}, 1700000000002}};
  snippets_store(b.engine->app_data).replace(snippets);
  write_ssh(b, "config", kConfig);
  write_ssh(b, "conf.d/work", "Host build\n  User ci\n");
  run_clean(b);
  run_clean(a);
  ASSERT_EQ(snippets_store(a.engine->app_data).read(), snippets);

  // A's snippets.json breaks; its config still changes.
  test::write_text(a.engine->app_data / "snippets.json", "{not json");
  write_ssh(a, "config", kConfig + "Host extra\n");
  auto lines = new_lines(a, [&] {
    run_clean(a);
    run_clean(a);
  });
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) { return line.starts_with("snippets: "); }),
            1);
  run_clean(b);
  EXPECT_EQ(read_ssh(b, "config"), kConfig + "Host extra\n");
  EXPECT_EQ(snippets_store(b.engine->app_data).read(), snippets);

  // An item on the service that does not open on B.
  test::write_text(a.engine->app_data / "known_hosts", test::known_host("web") + "\n");
  write_ssh(a, "config", kConfig + "Host third\n");
  run_clean(a);
  const auto damaged = item_id("known_hosts", "known_hosts");
  fake_vault.replace_ciphertext("", damaged, base64_encode(Bytes(64, 0x5a)));
  lines = new_lines(b, [&] {
    for (int round = 0; round < 3; ++round) run_clean(b);
  });
  EXPECT_EQ(std::count_if(
                lines.begin(), lines.end(),
                [&](const std::string& line) { return line.find(damaged) != std::string::npos; }),
            1);
  EXPECT_EQ(read_ssh(b, "config"), kConfig + "Host third\n");
  EXPECT_FALSE(std::filesystem::exists(b.engine->app_data / "known_hosts"));
  EXPECT_EQ(snippets_store(b.engine->app_data).read(), snippets);
}

TEST_F(SyncCycle, VaultRecreatedOrDeletedOnTheServiceLocksOrEmptiesThisDevice) {
  write_ssh(b, "config", kConfig);
  run_clean(b);
  ASSERT_FALSE(state_of(b).records.empty());

  // Re-created under another id: B keeps the new header, forgets the keys and the records.
  ASSERT_EQ(block_on(api_call(*a.api, "DELETE", std::string(kVaultPath))).status / 100, 2);
  const auto second = create_vault();
  auto lines = new_lines(b, [&] {
    const auto error = run(b);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), "vaultLocked");
  });
  EXPECT_THAT(lines, ElementsAre("The vault was re-created on another device: enter the password",
                                 "Sync failed: the sync vault is locked"));
  auto status = status_of(b);
  EXPECT_EQ(status.status, SyncStatusKind::locked);
  ASSERT_TRUE(status.vault);
  EXPECT_EQ(status.vault->vault_id, second.header.vault_id);
  EXPECT_TRUE(state_of(b).records.empty());
  EXPECT_EQ(read_ssh(b, "config"), kConfig);

  // Deleted: the header goes too.
  b.unlock(second);
  run_clean(b);
  ASSERT_EQ(block_on(api_call(*a.api, "DELETE", std::string(kVaultPath))).status / 100, 2);
  lines = new_lines(b, [&] {
    const auto error = run(b);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), "noVault");
  });
  EXPECT_THAT(lines, ElementsAre("The sync vault was deleted on another device",
                                 "Sync failed: this account has no sync vault yet"));
  status = status_of(b);
  EXPECT_EQ(status.status, SyncStatusKind::noVault);
  EXPECT_FALSE(status.vault);
  EXPECT_FALSE(state_of(b).header);
  // Without keys a run ends at once: no line, no event, no request.
  const auto requests = service.requests().size();
  const auto events = b.events().size();
  lines = new_lines(b, [&] { EXPECT_EQ(run(b)->kind(), "noVault"); });
  EXPECT_THAT(lines, IsEmpty());
  EXPECT_EQ(b.events().size(), events);
  EXPECT_EQ(service.requests().size(), requests);
}

// A vault holding more than one answer of the change list may carry reaches another device
// whole: each page is asked again with fewer items until its answer fits. An item too large for
// any answer is named in the error of the run that meets it, the items after it still arrive,
// and the next runs go on without it until it changes. Read with the answers' lengths declared
// and, by a third device, chunked without a length.
TEST_F(SyncCycle, AVaultLargerThanOneAnswerReachesTheOtherDevicesPageByPage) {
  test::SyncTestDevice c{accounts, service, kDeviceC, "tablet"};
  c.unlock(vault);
  const auto hosts = [](int file, std::size_t bytes) {
    std::string text;
    for (int host = 0; text.size() < bytes; ++host)
      text += "Host h" + std::to_string(file) + "-" + std::to_string(host) + "\n  HostName 10.0." +
              std::to_string(file) + "." + std::to_string(host % 250) + "\n";
    return text;
  };
  const auto snippets = [](std::size_t count) {
    SnippetList list;
    for (std::size_t i = 0; i < count; ++i)
      list.push_back({"s" + std::to_string(i),
                      "Disk " + std::to_string(i),
                      "df -h /srv/" + std::string(100, 'x'),
                      "",
                      {"web"},
                      1700000000000});
    return list;
  };
  struct Reader {
    const char* label;
    test::SyncTestDevice& device;
    bool chunked;
  };
  const Reader readers[] = {{"declared lengths", b, false}, {"chunked answers", c, true}};
  // Each include file below takes about 11 KiB of an answer: five fit in one.
  for (const auto& reader : readers) reader.device.engine->change_page_answer_limit = 64 * 1024;
  const auto read_run = [&](const Reader& reader) {
    if (reader.chunked) {
      test::Delivery chunked;
      chunked.chunked = true;
      service.script_delivery("GET", "/api/desktop/sync/items", chunked, 1000);
    }
    const auto error = run(reader.device);
    service.reset();
    return error;
  };

  std::map<std::string, std::string> files = {{"config", ""}};
  for (int file = 1; file <= 10; ++file) {
    const auto name = "conf.d/host-" + std::to_string(file);
    files[name] = hosts(file, 7 * 1024 + 512);
    files["config"] += "Include " + name + "\n";
  }
  for (const auto& [name, text] : files) write_ssh(a, name, text);
  run_clean(a);
  for (const auto& reader : readers) {
    SCOPED_TRACE(reader.label);
    const auto error = read_run(reader);
    EXPECT_FALSE(error) << error->message();
    for (const auto& [name, text] : files) EXPECT_EQ(read_ssh(reader.device, name), text) << name;
  }

  // Changed in this order, so that the list holds an item after the large one.
  snippets_store(a.engine->app_data).replace(snippets(600));
  run_clean(a);
  files["conf.d/host-10"] = hosts(10, 1024);
  write_ssh(a, "conf.d/host-10", files["conf.d/host-10"]);
  run_clean(a);
  const std::string large_id = item_id("snippets", "snippets");
  for (const auto& reader : readers) {
    SCOPED_TRACE(reader.label);
    const auto error = read_run(reader);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), "other");
    EXPECT_EQ(error->cause(), ErrorCause::answerTooLarge);
    EXPECT_THAT(error->message(), HasSubstr("item " + large_id + " is too large to read"));
    EXPECT_EQ(read_ssh(reader.device, "conf.d/host-10"), files["conf.d/host-10"]);
    EXPECT_TRUE(snippets_store(reader.device.engine->app_data).read().empty());
    EXPECT_THAT(log_of(reader.device),
                Contains("item " + large_id +
                         " is too large to read on this PC: the service's answer for it passes "
                         "the limit"));
    // Known by its place, the item is neither asked for again nor taken for one this PC lacks.
    EXPECT_FALSE(read_run(reader));
    EXPECT_TRUE(snippets_store(reader.device.engine->app_data).read().empty());
  }

  snippets_store(a.engine->app_data).replace(snippets(3));
  run_clean(a);
  for (const auto& reader : readers) {
    SCOPED_TRACE(reader.label);
    EXPECT_FALSE(read_run(reader));
    EXPECT_EQ(snippets_store(reader.device.engine->app_data).read(), snippets(3));
  }
}

TEST_F(SyncCycle, NothingToDoStillMovesTheLastSyncTimeAndClearsTheError) {
  write_ssh(a, "config", kConfig);
  run_clean(a);
  run_clean(b);
  b.engine->with_state([](SyncEngineState& state) {
    state.last_error = ErrorInfo{"network", "network error: x"};
  });
  const auto first = state_of(b).last_sync_at;
  std::vector<std::string> lines;
  EXPECT_THAT(progress_during(b, [&] { lines = new_lines(b, [&] { run_clean(b); }); }), IsEmpty());
  EXPECT_THAT(lines, IsEmpty());
  const auto status = status_of(b);
  EXPECT_EQ(status.status, SyncStatusKind::idle);
  EXPECT_FALSE(status.last_error);
  EXPECT_GE(state_of(b).last_sync_at, first);
}

// A run with nothing to do writes one file, the state with its time: the mirror and the rest of
// what the run read stay as they were on the disk.
TEST_F(SyncCycle, AnIdleRunWritesOnlyTheTimeOfItsRun) {
  write_ssh(a, "config", kConfig);
  write_ssh(a, "conf.d/work", "Host build\n");
  run_clean(a);
  run_clean(b);
  std::vector<std::string> written;
  {
    ScopedAtomicWriteWatcher watcher([&](const std::filesystem::path& temporary) {
      const auto name = temporary.filename().string();
      written.push_back(name.substr(1, name.find(".pel-tmp-") - 1));
    });
    run_clean(b);
  }
  EXPECT_THAT(written, ElementsAre("state.json"));
}

// An idle run of a device whose synced config is large (8 included files of 512 KiB) holds a
// small multiple of the config's bytes at once: the process's peak resident size grows by less
// than 4 times them and 16 MiB over what it held before the run (its free pages handed back).
// The benchmark sync_config_memory weighs 80 MiB against 4 times them and 64 MiB; at this size
// that much room would hide a run of twenty times the config.
TEST_F(SyncCycle, AnIdleRunOverALargeConfigTakesASmallMultipleOfItsBytes) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's own bookkeeping swamps what the run holds";
#else
  constexpr std::size_t kMiB = 1024 * 1024;
  std::string config;
  std::size_t synced = 0;
  const std::string note = "  # " + std::string(200, '-') + "\n";
  for (int file = 1; file <= 8; ++file) {
    std::string text;
    for (int host = 0; text.size() < kMiB / 2; ++host)
      text += "Host h" + std::to_string(file) + "-" + std::to_string(host) + "\n" + note +
              "  HostName 10.1." + std::to_string(file) + "." + std::to_string(host % 250) + "\n";
    const std::string name = "conf.d/team-" + std::to_string(file);
    config += "Include " + name + "\n";
    for (auto* device : {&a, &b}) write_ssh(*device, name, text);
    synced += text.size();
  }
  for (auto* device : {&a, &b}) write_ssh(*device, "config", config);
  synced += config.size();
  run_clean(a);
  run_clean(b);
  const auto own_kib = [](std::string_view key) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
      if (line.starts_with(key)) return std::stoull(line.substr(key.size()));
    return 0ull;
  };
  platform::release_free_memory();
  std::ofstream("/proc/self/clear_refs") << "5";
  const auto before = own_kib("VmRSS:");
  run_clean(b);
  const auto grown = (own_kib("VmHWM:") - before) * 1024;
  EXPECT_LT(grown, 4 * synced + 16 * kMiB)
      << grown / kMiB << " MiB for " << synced / kMiB << " MiB of config text";
#endif
}

// Every write a run makes is weighed against what ssh reads on this PC, yet this PC's config
// files and key pairs are read once for the run, again for the item list after it only when the
// run wrote files here, and again only after the run wrote a config file, which may change what
// ssh reads.
TEST_F(SyncCycle, ARunReadsThisPcsSshFilesOnceHoweverManyKeysItWrites) {
  write_ssh(a, "config", test::kTwoHostConfig);
  run_clean(a);
  run_clean(b);
  const auto reads_in_run = [this] {
    const auto before = ssh_items_collections();
    run_clean(b);
    return ssh_items_collections() - before;
  };
  const auto idle = reads_in_run();
  EXPECT_EQ(idle, 1u) << "the item list after a run that wrote nothing plans from its reading";
  const struct {
    const char* label;
    bool config;
    std::uint64_t more;
  } cases[] = {{"six key pairs", false, 1}, {"six key pairs and a config edit", true, 2}};
  int made = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> names;
    for (int i = 0; i < 6; ++i) {
      names.push_back("id_" + std::to_string(++made));
      test::make_openssh_fixture(ssh_dir(a), names.back(), {.type = "ed25519"});
      block_on(sync_set_policy(a.runtime, ItemKind::sshKey, names.back(), SyncPolicy::sync));
    }
    if (c.config) write_ssh(a, "config", read_ssh(a, "config") + "\nHost more\n  Port 2200\n");
    run_clean(a);
    EXPECT_EQ(reads_in_run(), idle + c.more);
    for (const auto& name : names) EXPECT_EQ(read_ssh(b, name), read_ssh(a, name));
    EXPECT_EQ(read_ssh(b, "config"), read_ssh(a, "config"));
  }
}

// A second device's first run writes the config files one after another and weighs each
// against the files as they are by then, all read again; a text still holding the bytes it was
// worked out from is not worked out again. So twice the files cost at most twice the work of
// weighing texts and reading their command lines, never its square.
TEST_F(SyncCycle, AFirstRunWorksOutEachConfigTextItMeetsOnce) {
  const struct {
    const char* label;
    const char* device_id;
    int files;
  } cases[] = {{"ten files", kDeviceC, 10},
               {"twenty files", "d4c3b2a1-6f5e-4d7c-9b8a-1e2f3a4b5c6d", 20}};
  std::string config;
  int made = 0;
  std::vector<std::uint64_t> work;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    for (; made < c.files; ++made) {
      const auto name = "conf.d/host-" + std::to_string(made);
      write_ssh(a, name,
                "Host h" + std::to_string(made) + "\n  HostName 10.0.0." + std::to_string(made) +
                    "\n  Port 2222\n");
      config += "Include " + name + "\n";
    }
    write_ssh(a, "config", config);
    run_clean(a);
    test::SyncTestDevice fresh{accounts, service, c.device_id, "fresh"};
    fresh.unlock(vault);
    // Its config already includes them all, so that each file it writes counts from then on,
    // whatever order the run takes the items in.
    write_ssh(fresh, "config", config);
    const auto before = config_command_readings() + config_texts_weighed();
    run_clean(fresh);
    work.push_back(config_command_readings() + config_texts_weighed() - before);
    EXPECT_EQ(read_ssh(fresh, "config"), config);
    EXPECT_EQ(read_ssh(fresh, "conf.d/host-" + std::to_string(c.files - 1)),
              read_ssh(a, "conf.d/host-" + std::to_string(c.files - 1)));
  }
  EXPECT_LE(work[1], 2 * work[0]) << work[0] << " texts worked out for ten files, " << work[1]
                                  << " for twenty";
}

TEST(SyncItemList, LinesComeByKindThenByNameBytes) {
  set_messages_in_english(true);
  test::FakeService service;
  test::FakeAccounts accounts{service};
  test::FakeVault fake_vault{service, accounts};
  test::SyncTestDevice device{accounts, service, kDeviceA, "desk"};
  device.unlock(test::make_test_vault());
  const auto ssh = device.engine->home / ".ssh";
  ensure_private_dir(ssh);
  test::write_text(ssh / "config", "Include conf.d/*\n");
  std::filesystem::create_directories(ssh / "conf.d");
  for (const char* name : {"b", "B", "a"}) test::write_text(ssh / "conf.d" / name, "Host x\n");
  snippets_store(device.engine->app_data).replace({{"s1", "n", "c", "", {}, 1}});
  refresh_sync_items(*device.engine);
  const auto items = block_on(sync_status(device.engine)).items;
  std::vector<std::string> order;
  for (const auto& item : items)
    order.push_back(std::string(kind_wire_name(item.kind)) + ":" + item.name);
  EXPECT_THAT(order, ElementsAre("ssh_config:conf.d/B", "ssh_config:conf.d/a",
                                 "ssh_config:conf.d/b", "ssh_config:config", "snippets:snippets"));

  // A state file that does not read: one warning, an empty list that counts as computed.
  test::write_text(device.sync_dir() / "state.json", "{broken");
  for (int round = 0; round < 2; ++round) refresh_sync_items(*device.engine);
  const auto log = device.engine->with_state([](SyncEngineState& state) { return state.log; });
  EXPECT_EQ(std::count_if(log.begin(), log.end(),
                          [](const SyncLogEntry& entry) {
                            return entry.message.starts_with("Could not read the sync state: ");
                          }),
            1);
  EXPECT_THAT(block_on(sync_status(device.engine)).items, IsEmpty());
  EXPECT_TRUE(device.engine->with_state([](SyncEngineState& state) { return state.items; }));
}

}  // namespace
}  // namespace pel
