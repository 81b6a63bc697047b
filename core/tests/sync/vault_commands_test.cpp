// The vault commands through the real dispatcher, with several devices of one user (each an
// engine on its own temporary home and data folder) on one fake service: a vault made on one
// device must open on the others with the password or the recovery phrase, carry their items,
// survive a password change and a reset, and stay locked where the user locked it.
#include "sync/vault_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdlib>
#include <regex>
#include <thread>

#include "fs/private_dir.h"
#include "lib/language.h"
#include "platform/secret_store.h"
#include "support/fake_accounts.h"
#include "support/fake_service.h"
#include "support/fake_vault.h"
#include "support/sync_device.h"
#include "support/temp_dir.h"
#include "sync/api/vault_api.h"
#include "sync/crypto/key_hierarchy.h"
#include "sync/crypto/recovery_phrase.h"
#include "sync/mirror.h"
#include "util/base64.h"
#include "util/ids.h"
#include "util/json_read.h"
#include "util/runtime.h"
#include "util/unbounded_channel.h"

namespace pel {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr const char* kVaultDeviceA = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
constexpr const char* kVaultDeviceB = "9b2e6d4a-1c3f-4e5a-8b7c-6d5e4f3a2b1c";
constexpr const char* kVaultDeviceC = "c1d2e3f4-a5b6-4c7d-8e9f-0a1b2c3d4e5f";
constexpr const char* kPassword = "lantern-orbit-quietly-91";
constexpr const char* kNextPassword = "copper Tundra wakes 7 hollow";
const std::string kVaultConfig = "Include conf.d/*\n\nHost web\n  HostName web.example.org\n";

// Argon2id at its smallest: the commands' own steps are under test, not the derivation's cost.
const KdfParams kSmallKdf{"argon2id", 19, 8, 1, 1};

// A port nothing listens on: a fake service's, after it stopped.
std::uint16_t closed_port() {
  test::FakeService gone;
  return gone.port();
}

class VaultCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    set_messages_in_english(true);
    for (auto* device : {&a, &b, &c}) device->engine->new_wrap_kdf_params = kSmallKdf;
  }

  static CallAnswer call(test::SyncTestDevice& device, const std::string& name,
                         nlohmann::json args = nlohmann::json::object()) {
    return device.app.call(name, std::move(args));
  }
  static nlohmann::json ok(test::SyncTestDevice& device, const std::string& name,
                           nlohmann::json args = nlohmann::json::object()) {
    auto answer = call(device, name, std::move(args));
    EXPECT_TRUE(answer.ok()) << name << ": " << answer.error_kind() << " "
                             << answer.error_message();
    return answer.value;
  }
  // A's new vault; the recovery phrase it answered.
  std::string set_up(test::SyncTestDevice& device, const char* password = kPassword) {
    const auto answer = ok(device, "sync_setup", {{"password", password}});
    return answer.value("recoveryPhrase", "");
  }
  static std::string status(test::SyncTestDevice& device) {
    return ok(device, "sync_state")["status"].get<std::string>();
  }
  static std::vector<WakeReason> wakes(test::SyncTestDevice& device) {
    std::vector<WakeReason> taken;
    while (auto reason = device.runtime->unstarted_wakes->try_receive()) taken.push_back(*reason);
    return taken;
  }
  static std::vector<std::string> log_of(test::SyncTestDevice& device) {
    return device.engine->with_state([](SyncEngineState& state) {
      std::vector<std::string> lines;
      for (const auto& entry : state.log) lines.push_back(entry.message);
      return lines;
    });
  }
  static std::filesystem::path ssh_dir(test::SyncTestDevice& device) {
    return device.engine->home / ".ssh";
  }
  static void write_ssh(test::SyncTestDevice& device, const std::string& name,
                        const std::string& text) {
    ensure_private_dir(ssh_dir(device));
    const auto path = ssh_dir(device) / name;
    std::filesystem::create_directories(path.parent_path());
    test::write_text(path, text);
  }
  static std::optional<std::string> read_ssh(test::SyncTestDevice& device,
                                             const std::string& name) {
    const auto path = ssh_dir(device) / name;
    if (!std::filesystem::exists(path)) return std::nullopt;
    return test::read_text(path);
  }
  std::size_t vault_requests() const {
    std::size_t count = 0;
    for (const auto& request : service.requests())
      count += request.path.starts_with("/api/desktop/sync/vault");
    return count;
  }
  // Whether an engine started afresh over the device's folders and credential store opens
  // the vault without being asked.
  static bool opens_at_next_start(test::SyncTestDevice& device) {
    auto fresh = std::make_shared<SyncEngine>(device.engine->home, device.engine->app_data, "next",
                                              device.engine->secrets, device.api);
    refresh_sync_context_now(*fresh);
    return unlocked_vault_opt(*fresh).has_value();
  }
  std::optional<std::string> stored_key(test::SyncTestDevice& device) {
    const auto header = read_state_file(device.sync_dir()).header;
    if (!header) return std::nullopt;
    return device.store->get(vault_key_entry(FakeAccounts_user(), header->vault_id));
  }
  static std::string FakeAccounts_user() { return test::FakeAccounts::sample_user().id; }

  test::FakeService service;
  test::FakeAccounts accounts{service};
  test::FakeVault fake_vault{service, accounts};
  test::SyncTestDevice a{accounts, service, kVaultDeviceA, "desk"};
  test::SyncTestDevice b{accounts, service, kVaultDeviceB, "laptop"};
  test::SyncTestDevice c{accounts, service, kVaultDeviceC, "tablet"};
};

TEST_F(VaultCommands, OneDeviceSetsUpAndTheOthersOpenWithThePasswordOrThePhrase) {
  // A weak password is refused before the service is asked anything.
  EXPECT_EQ(call(a, "sync_setup", {{"password", "password1"}}).error_kind(), "weakPassword");
  EXPECT_EQ(vault_requests(), 0u);

  write_ssh(a, "config", kVaultConfig);
  write_ssh(a, "conf.d/work", "Host build\n  User ci\n");
  const auto answer = ok(a, "sync_setup", {{"password", kPassword}});
  ASSERT_TRUE(answer.is_object());
  EXPECT_EQ(answer.begin().key(), "recoveryPhrase");
  EXPECT_EQ(std::next(answer.begin()).key(), "state");
  const std::string phrase = answer["recoveryPhrase"];
  EXPECT_TRUE(std::regex_match(phrase, std::regex("[a-z]+( [a-z]+){23}"))) << phrase;
  EXPECT_EQ(answer["state"]["status"], "idle") << "computed before the forced run";
  EXPECT_THAT(wakes(a), ElementsAre(WakeReason::forced));
  EXPECT_THAT(log_of(a), Contains("Sync vault created"));
  const auto header = fake_vault.header();
  ASSERT_TRUE(header);
  EXPECT_EQ((*header)["headerRevision"], 1);
  EXPECT_EQ(read_state_file(a.sync_dir()).header->vault_id, (*header)["vaultId"]);
  EXPECT_TRUE(stored_key(a));
  ok(a, "sync_now");

  // A second vault is refused before any key is derived or anything written.
  const auto before = service.requests().size();
  EXPECT_EQ(call(a, "sync_setup", {{"password", kPassword}}).error_kind(), "vaultExists");
  EXPECT_EQ(service.requests().size(), before + 1) << "only the vault was asked for";

  EXPECT_EQ(ok(b, "sync_unlock", {{"password", kPassword}})["status"], "idle");
  EXPECT_THAT(wakes(b), ElementsAre(WakeReason::forced));
  EXPECT_THAT(log_of(b), Contains("Vault unlocked"));
  ok(b, "sync_now");
  EXPECT_EQ(read_ssh(b, "conf.d/work"), "Host build\n  User ci\n");

  // Secrets that must not open it: each is wrongPassword or invalidName, and C stays locked.
  auto words = phrase;
  std::vector<std::string> list;
  for (std::size_t at = 0, next; at < words.size(); at = next + 1) {
    next = words.find(' ', at);
    if (next == std::string::npos) next = words.size();
    list.push_back(words.substr(at, next - at));
  }
  auto joined = [](std::vector<std::string> parts) {
    std::string text;
    for (const auto& part : parts) text += (text.empty() ? "" : " ") + part;
    return text;
  };
  auto changed = list;
  changed[5] = changed[5] == "zoo" ? "abandon" : "zoo";
  auto capital = list;
  for (auto& ch : capital[3]) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const std::string twelve =
      "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
      "about";
  const struct {
    const char* what;
    nlohmann::json args;
    const char* kind;
  } refused[] = {
      {"12 valid words", {{"recoveryPhrase", twelve}}, "wrongPassword"},
      {"a changed word", {{"recoveryPhrase", joined(changed)}}, "wrongPassword"},
      {"one word in capitals", {{"recoveryPhrase", joined(capital)}}, "wrongPassword"},
      {"a wrong password beside a valid phrase",
       {{"password", "not-the-password"}, {"recoveryPhrase", phrase}},
       "wrongPassword"},
      {"nothing", nlohmann::json::object(), "invalidName"},
      {"nulls", {{"password", nullptr}, {"recoveryPhrase", nullptr}}, "invalidName"},
      {"an empty password and a blank phrase",
       {{"password", ""}, {"recoveryPhrase", " \t\n "}},
       "invalidName"},
  };
  for (const auto& attempt : refused) {
    const auto refusal = call(c, "sync_unlock", attempt.args);
    EXPECT_EQ(refusal.error_kind(), attempt.kind) << attempt.what;
    if (refusal.error_kind() == "invalidName") {
      EXPECT_EQ(refusal.error_message(),
                "invalid name: a password or a recovery phrase is required");
    }
  }
  EXPECT_FALSE(unlocked_vault_opt(*c.engine));
  EXPECT_THAT(wakes(c), IsEmpty());

  // The phrase as a user types it: extra blanks, tabs and line breaks; an empty password is
  // as good as none.
  std::string typed = "  ";
  for (std::size_t n = 0; n < list.size(); ++n) typed += list[n] + (n % 6 == 5 ? "\n" : " \t ");
  EXPECT_EQ(ok(c, "sync_unlock", {{"password", ""}, {"recoveryPhrase", typed}})["status"], "idle");
  ok(c, "sync_now");
  EXPECT_EQ(read_ssh(c, "conf.d/work"), "Host build\n  User ci\n");
}

TEST_F(VaultCommands, TheDefaultKeyDerivationMakesAVaultTheOtherDeviceOpens) {
  a.engine->new_wrap_kdf_params = default_kdf_params();
  const auto phrase = set_up(a);
  const auto header = read_state_file(a.sync_dir()).header;
  ASSERT_TRUE(header);
  EXPECT_EQ(header->kdf_params, default_kdf_params());
  EXPECT_EQ(ok(b, "sync_unlock", {{"password", kPassword}})["status"], "idle");
  EXPECT_EQ(b.keys().keys.vault_id, a.keys().keys.vault_id);
  EXPECT_EQ(ok(c, "sync_unlock", {{"recoveryPhrase", phrase}})["status"], "idle");
}

TEST_F(VaultCommands, AnUnreachableServiceLeavesOnlyTheStoredHeaderToUnlockWith) {
  set_up(a);
  ok(b, "sync_unlock", {{"password", kPassword}});
  ok(b, "sync_lock");
  ok(c, "sync_devices");  // a session that has been used, as a running program has
  const auto port = closed_port();
  for (auto* device : {&b, &c}) {
    device->api->with_account([&](AccountFile& account, const auto&) {
      account.server = "http://127.0.0.1:" + std::to_string(port);
    });
  }
  EXPECT_EQ(ok(b, "sync_unlock", {{"password", kPassword}})["status"], "idle");
  EXPECT_EQ(call(c, "sync_unlock", {{"password", kPassword}}).error_kind(), "serviceUnavailable");
}

TEST_F(VaultCommands, TheCredentialStoreOpensTheVaultAtTheNextStartUntilItIsLocked) {
  set_up(a);
  ok(b, "sync_unlock", {{"password", kPassword}});
  EXPECT_TRUE(opens_at_next_start(b));

  const auto lines = log_of(b).size();
  EXPECT_EQ(ok(b, "sync_lock")["status"], "locked");
  EXPECT_FALSE(stored_key(b));
  EXPECT_FALSE(opens_at_next_start(b));
  EXPECT_EQ(log_of(b).size(), lines + 1);
  EXPECT_EQ(log_of(b).back(), "Vault locked");
  EXPECT_EQ(b.events().back()["state"]["status"], "locked");
  // Nothing more to lock: no entry, no line.
  EXPECT_EQ(ok(b, "sync_lock")["status"], "locked");
  EXPECT_EQ(log_of(b).size(), lines + 1);
}

TEST_F(VaultCommands, APasswordChangeKeepsOtherDevicesSyncingAndTheOldPasswordStopsWorking) {
  a.engine->new_wrap_kdf_params = KdfParams{"argon2id", 19, 16, 2, 1};
  const auto phrase = set_up(a);
  a.engine->new_wrap_kdf_params = kSmallKdf;
  ok(b, "sync_unlock", {{"password", kPassword}});
  const auto before = read_state_file(a.sync_dir()).header;

  // A weak new password is refused before any request.
  const auto requests = service.requests().size();
  EXPECT_EQ(call(a, "sync_change_password", {{"current", kPassword}, {"next", "abc"}}).error_kind(),
            "weakPassword");
  EXPECT_EQ(service.requests().size(), requests);
  EXPECT_EQ(
      call(a, "sync_change_password", {{"current", "wrong-pass-word"}, {"next", kNextPassword}})
          .error_kind(),
      "wrongPassword");

  EXPECT_TRUE(
      ok(a, "sync_change_password", {{"current", kPassword}, {"next", kNextPassword}}).is_null());
  const auto after = read_state_file(a.sync_dir()).header;
  ASSERT_TRUE(before && after);
  EXPECT_EQ(after->header_revision, before->header_revision + 1);
  EXPECT_EQ(after->kdf_params, kSmallKdf) << "today's parameters, not the old ones";
  EXPECT_NE(after->kdf_salt, before->kdf_salt);
  EXPECT_EQ(after->key_version, before->key_version);
  EXPECT_EQ(after->wrapped_vault_key_recovery, before->wrapped_vault_key_recovery);
  EXPECT_THAT(log_of(a), Contains("Sync password changed"));
  EXPECT_EQ(status(a), "idle");

  // B, still open, goes on syncing with the changed header.
  const std::string changed = "Host web\n  HostName web.example.org\n";
  write_ssh(a, "config", changed);
  ok(a, "sync_now");
  ok(b, "sync_now");
  EXPECT_EQ(read_ssh(b, "config"), changed);
  EXPECT_EQ(status(b), "idle");

  ok(b, "sync_lock");
  EXPECT_EQ(call(b, "sync_unlock", {{"password", kPassword}}).error_kind(), "wrongPassword");
  EXPECT_EQ(ok(b, "sync_unlock", {{"password", kNextPassword}})["status"], "idle");
  ok(b, "sync_lock");
  EXPECT_EQ(ok(b, "sync_unlock", {{"recoveryPhrase", phrase}})["status"], "idle");
}

TEST_F(VaultCommands, TwoChangesFromOneHeaderRevisionLeaveTheSecondInConflict) {
  set_up(a);
  ok(b, "sync_unlock", {{"password", kPassword}});
  const auto seen_by_b = *fake_vault.header();
  ok(a, "sync_change_password", {{"current", kPassword}, {"next", kNextPassword}});
  // B read the header before A's upload landed.
  service.script("GET", std::string(kVaultPath),
                 test::FakeResponse::json(200, {{"vault", seen_by_b}}));
  const auto second =
      call(b, "sync_change_password", {{"current", kPassword}, {"next", "amber Quokka 5 drifts"}});
  EXPECT_EQ(second.error_kind(), "syncConflict");
  EXPECT_EQ(second.error_message(), "the sync vault header was changed on another device");
  ok(b, "sync_lock");
  EXPECT_EQ(ok(b, "sync_unlock", {{"password", kNextPassword}})["status"], "idle");
}

TEST_F(VaultCommands, APasswordChangedOnALockedDeviceLeavesItLocked) {
  set_up(a);
  ok(a, "sync_lock");
  EXPECT_TRUE(
      ok(a, "sync_change_password", {{"current", kPassword}, {"next", kNextPassword}}).is_null());
  EXPECT_EQ(status(a), "locked");
  EXPECT_FALSE(stored_key(a));
  EXPECT_FALSE(opens_at_next_start(a));
  EXPECT_EQ(ok(a, "sync_unlock", {{"password", kNextPassword}})["status"], "idle");
}

TEST_F(VaultCommands, AResetForgetsTheVaultHereAndElsewhereButKeepsThePolicies) {
  set_up(a);
  ok(b, "sync_unlock", {{"password", kPassword}});
  write_ssh(a, "config", kVaultConfig);
  ok(a, "sync_now");
  auto state = read_state_file(a.sync_dir());
  state.policies["ssh_config:conf.d/home"] = SyncPolicy::thisPcOnly;
  state.auto_sync = false;
  write_state_file(state, a.sync_dir());
  ASSERT_TRUE(std::filesystem::exists(a.sync_dir() / "remote.json"));
  ASSERT_FALSE(read_state_file(a.sync_dir()).records.empty());

  // A refused deletion changes nothing here.
  service.script("DELETE", std::string(kVaultPath),
                 test::FakeResponse::error(404, "VAULT_NOT_FOUND", "no vault"));
  EXPECT_EQ(call(a, "sync_reset_vault").error_kind(), "http");
  EXPECT_TRUE(read_state_file(a.sync_dir()).header);
  EXPECT_TRUE(stored_key(a));
  EXPECT_EQ(status(a), "idle");

  EXPECT_EQ(ok(a, "sync_reset_vault")["status"], "noVault");
  EXPECT_FALSE(fake_vault.header());
  const auto reset = read_state_file(a.sync_dir());
  EXPECT_FALSE(reset.header);
  EXPECT_TRUE(reset.records.empty());
  EXPECT_FALSE(reset.last_sync_at);
  EXPECT_FALSE(reset.auto_sync);
  EXPECT_EQ(reset.policies.at("ssh_config:conf.d/home"), SyncPolicy::thisPcOnly);
  EXPECT_FALSE(std::filesystem::exists(a.sync_dir() / "remote.json"));
  EXPECT_EQ(a.store->get(vault_key_entry(FakeAccounts_user(), state.header->vault_id)),
            std::nullopt);
  const auto newest = a.engine->with_state([](SyncEngineState& s) { return s.log.back(); });
  EXPECT_EQ(newest.level, SyncLogLevel::warn);
  EXPECT_EQ(newest.message,
            "The sync vault was deleted on the server; local files were not changed");
  EXPECT_EQ(a.events().back()["state"]["status"], "noVault");
  EXPECT_EQ(read_ssh(a, "config"), kVaultConfig) << "local files stay";

  EXPECT_EQ(call(b, "sync_now").error_kind(), "noVault");
  EXPECT_EQ(status(b), "noVault");

  set_up(a, kNextPassword);
  EXPECT_EQ(call(b, "sync_unlock", {{"password", kNextPassword}}).value["status"], "idle");
  EXPECT_EQ(b.keys().keys.vault_id, a.keys().keys.vault_id);
}

TEST_F(VaultCommands, UnlockAfterTheVaultWasDeletedElsewhereForgetsTheHeader) {
  set_up(a);
  ok(b, "sync_unlock", {{"password", kPassword}});
  ok(b, "sync_now");
  ok(b, "sync_lock");
  ok(a, "sync_reset_vault");
  const auto refused = call(b, "sync_unlock", {{"password", kPassword}});
  EXPECT_EQ(refused.error_kind(), "noVault");
  const auto state = read_state_file(b.sync_dir());
  EXPECT_FALSE(state.header);
  EXPECT_TRUE(state.records.empty());
  EXPECT_EQ(status(b), "noVault");
}

TEST_F(VaultCommands, ADamagedStateFileIsKeptAsideAndItsPoliciesStillHold) {
  set_up(a);
  // Written on both by hand: the wildcard is held when it comes from the vault alone.
  write_ssh(a, "config", kVaultConfig);
  write_ssh(b, "config", kVaultConfig);
  write_ssh(b, "conf.d/home", "Host nas\n  HostName 192.168.1.9\n");
  std::filesystem::create_directories(b.sync_dir());
  test::write_text(b.sync_dir() / "state.json",
                   R"({"version": 1, "header": {"vaultId": 7}, "autoSync": true,)"
                   R"( "lastSyncAt": null, "records": {},)"
                   R"( "policies": {"ssh_config:conf.d/home": "thisPcOnly"}})");
  // The engine loaded before the file was damaged: a fresh context finds it.
  b.api->with_account([](AccountFile& account, const auto&) { account.user.reset(); });
  refresh_sync_context_now(*b.engine);
  b.api->with_account(
      [](AccountFile& account, const auto&) { account.user = test::FakeAccounts::sample_user(); });

  EXPECT_EQ(ok(b, "sync_unlock", {{"password", kPassword}})["status"], "idle");
  std::vector<std::filesystem::path> aside;
  for (const auto& entry : std::filesystem::directory_iterator(b.sync_dir()))
    if (entry.path().filename().string().starts_with("state.json.bad-")) aside.push_back(entry);
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(read_state_file(b.sync_dir()).policies.at("ssh_config:conf.d/home"),
            SyncPolicy::thisPcOnly);

  ok(b, "sync_now");
  ok(a, "sync_now");
  EXPECT_EQ(read_ssh(a, "config"), kVaultConfig);
  EXPECT_EQ(read_ssh(a, "conf.d/home"), std::nullopt) << "this PC only";
}

TEST_F(VaultCommands, DevicesAreListedAndARevokedDeviceIsStoppedAtItsNextRun) {
  fake_vault.refuse_revoked_devices();
  set_up(a);
  ok(b, "sync_unlock", {{"password", kPassword}});
  ok(c, "sync_unlock", {{"password", kPassword}});
  for (auto* device : {&a, &b, &c}) ok(*device, "sync_now");

  const auto listed = ok(a, "sync_devices");
  std::vector<std::string> ids;
  for (const auto& device : listed) ids.push_back(device["deviceId"]);
  EXPECT_THAT(ids, ElementsAre(kVaultDeviceA, kVaultDeviceB, kVaultDeviceC));
  EXPECT_EQ(listed[0]["current"], true);
  EXPECT_EQ(listed[1]["current"], false);
  EXPECT_EQ(listed[1]["lastSeenAt"], nullptr);
  std::vector<std::string> keys;
  const auto written = device_views_json({DeviceView{
      kVaultDeviceB, "laptop", "windows", "1.0", 1'700'000'000'000, std::nullopt, false, true}});
  for (const auto& [key, value] : written[0].items()) keys.push_back(key);
  EXPECT_THAT(keys, ElementsAre("deviceId", "name", "platform", "appVersion", "lastSeenAt",
                                "lastSyncAt", "current", "revoked"));
  EXPECT_EQ(written[0]["lastSeenAt"], 1'700'000'000'000);
  EXPECT_EQ(written[0]["lastSyncAt"], nullptr);

  const auto requests = service.requests().size();
  EXPECT_EQ(call(a, "sync_device_revoke", {{"deviceId", "not-a-device"}}).error_message(),
            "invalid name: device id must be a UUID");
  EXPECT_EQ(service.requests().size(), requests);

  std::string upper = kVaultDeviceB;
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const auto after = ok(a, "sync_device_revoke", {{"deviceId", upper}});
  bool deleted_lower = false;
  for (const auto& request : service.requests())
    deleted_lower |= request.method == "DELETE" &&
                     request.path == std::string("/api/desktop/devices/") + kVaultDeviceB;
  EXPECT_TRUE(deleted_lower);
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after[1]["revoked"], true);
  EXPECT_EQ(after[2]["revoked"], false);
  EXPECT_THAT(log_of(a), Contains("Device disconnected from sync"));

  EXPECT_EQ(call(b, "sync_now").error_kind(), "revoked");
  ok(c, "sync_now");
}

TEST_F(VaultCommands, HeadersThatCannotOpenAndACrowdedUploadAreRefused) {
  const auto phrase = set_up(a);
  const auto header = *fake_vault.header();
  const auto with = [&](const char* key, nlohmann::json value) {
    auto changed = header;
    changed[key] = std::move(value);
    return test::FakeResponse::json(200, {{"vault", changed}});
  };
  const struct {
    const char* what;
    test::FakeResponse answer;
    nlohmann::json args;
    const char* kind;
  } cases[] = {
      {"a vault id that is no UUID",
       with("vaultId", "vault-1"),
       {{"password", kPassword}},
       "crypto"},
      {"no recovery wrap",
       with("wrappedVaultKeyRecovery", ""),
       {{"recoveryPhrase", phrase}},
       "wrongPassword"},
      {"parameters the program does not accept",
       with("kdfParams", {{"alg", "argon2i"}, {"v", 19}, {"m", 8}, {"t", 1}, {"p", 1}}),
       {{"password", kPassword}},
       "other"},
  };
  for (const auto& attempt : cases) {
    service.script("GET", std::string(kVaultPath), attempt.answer);
    EXPECT_EQ(call(b, "sync_unlock", attempt.args).error_kind(), attempt.kind) << attempt.what;
    EXPECT_FALSE(unlocked_vault_opt(*b.engine)) << attempt.what;
    EXPECT_FALSE(read_state_file(b.sync_dir()).header) << attempt.what;
  }

  // Another device's vault landed between the question and the upload.
  ok(a, "sync_reset_vault");
  service.script("PUT", std::string(kVaultPath),
                 test::FakeResponse::error(409, "VAULT_CONFLICT", "the vault header changed"));
  EXPECT_EQ(call(a, "sync_setup", {{"password", kPassword}}).error_kind(), "vaultExists");
  EXPECT_FALSE(read_state_file(a.sync_dir()).header);
  EXPECT_EQ(status(a), "noVault");
}

TEST_F(VaultCommands, APasswordChangeWhoseKeyDoesNotOpenTheIdentityUploadsNothing) {
  set_up(a);
  const auto stored = *fake_vault.header();
  const VaultHeader header = vault_header_from_json(JsonValue(stored));
  // A header whose password wrap opens, but holds another key than the one the identity secret
  // was wrapped with: a new wrap of that key must never replace the service's.
  const SecretBytes kek = kdf_derive(kPassword, header.kdf_salt, header.kdf_params);
  Bytes other_key(32);
  randombytes_buf(other_key.data(), other_key.size());
  auto tampered = stored;
  tampered["wrappedVaultKey"] = base64_encode(
      wrap_vault_key(kek.span(), *parse_uuid(header.vault_id), header.key_version, other_key));
  service.script("GET", std::string(kVaultPath),
                 test::FakeResponse::json(200, {{"vault", tampered}}));
  const auto before = service.requests().size();

  EXPECT_EQ(call(a, "sync_change_password", {{"current", kPassword}, {"next", kNextPassword}})
                .error_kind(),
            "crypto");
  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), before + 1) << "only the header was asked for";
  EXPECT_EQ(requests.back().method, "GET");
  EXPECT_EQ(*fake_vault.header(), stored);
  EXPECT_EQ(ok(b, "sync_unlock", {{"password", kPassword}})["status"], "idle");
}

TEST_F(VaultCommands, ACredentialStoreThatRefusesTheKeyOnlyCostsAWarning) {
  set_up(a);
  ok(b, "sync_devices");  // the session's token is held in memory from here on
  b.store->fail_with("the keyring is locked");
  EXPECT_EQ(ok(b, "sync_unlock", {{"password", kPassword}})["status"], "idle");
  const auto newest = b.engine->with_state([](SyncEngineState& s) { return s.log; });
  ASSERT_GE(newest.size(), 2u);
  const auto& warning = newest[newest.size() - 2];
  EXPECT_EQ(warning.level, SyncLogLevel::warn);
  EXPECT_EQ(warning.message,
            "The vault key was not saved in the system keychain: OS keychain: the keyring is "
            "locked");
  EXPECT_EQ(newest.back().message, "Vault unlocked");
  b.store->fail_with(std::nullopt);
  EXPECT_FALSE(stored_key(b));
  // Locking still goes through; the missing entry is no failure.
  EXPECT_EQ(ok(b, "sync_lock")["status"], "locked");
}

TEST_F(VaultCommands, VaultCommandsWaitForARunningSyncAndDeviceCommandsDoNot) {
  set_up(a);
  ok(b, "sync_devices");
  auto held = b.engine->run_lock.try_lock();
  ASSERT_TRUE(held);
  // The device list needs no lock: it answers while a run holds it.
  EXPECT_TRUE(ok(b, "sync_devices").is_array());
  const auto before = service.requests().size();
  std::optional<CallAnswer> unlocked;
  std::thread unlocking([&] { unlocked = call(b, "sync_unlock", {{"password", kPassword}}); });
  // Nothing can show the command waiting but its silence: it must not reach the service.
  EXPECT_FALSE(service.wait_for_requests(before + 1, std::chrono::milliseconds(300)));
  held->release();
  unlocking.join();
  ASSERT_TRUE(unlocked && unlocked->ok()) << (unlocked ? unlocked->error_message() : "no answer");
  EXPECT_EQ(unlocked->value["status"], "idle");
}

TEST_F(VaultCommands, ASignedOutDeviceIsRefusedBeforeAnyRequest) {
  a.api->with_account([](AccountFile& account, const auto&) { account.user.reset(); });
  for (const auto& [name, args] : std::vector<std::pair<std::string, nlohmann::json>>{
           {"sync_setup", {{"password", kPassword}}},
           {"sync_unlock", {{"password", kPassword}}},
           {"sync_change_password", {{"current", kPassword}, {"next", kNextPassword}}},
           {"sync_reset_vault", nlohmann::json::object()},
           {"sync_devices", nlohmann::json::object()},
           {"sync_device_revoke", {{"deviceId", kVaultDeviceB}}}}) {
    EXPECT_EQ(call(a, name, args).error_kind(), "notSignedIn") << name;
  }
  EXPECT_EQ(ok(a, "sync_lock")["status"], "signedOut");
  EXPECT_EQ(vault_requests(), 0u);
}

// The credential store of the system (gnome-keyring on a private bus, under
// scripts/keyring-test-env): what unlock keeps there opens the vault at the next start, and
// lock takes it away again.
class GnomeKeyringVaultCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("PELLMORA_KEYRING_TEST") == nullptr)
      GTEST_SKIP() << "needs scripts/keyring-test-env";
    set_messages_in_english(true);
    a.engine->new_wrap_kdf_params = kSmallKdf;
  }
  std::shared_ptr<SyncEngine> keyring_engine(const char* name) {
    return std::make_shared<SyncEngine>(b.engine->home, b.engine->app_data, name,
                                        platform_secret_store(), b.api);
  }

  test::FakeService service;
  test::FakeAccounts accounts{service};
  test::FakeVault fake_vault{service, accounts};
  test::SyncTestDevice a{accounts, service, kVaultDeviceA, "desk"};
  test::SyncTestDevice b{accounts, service, kVaultDeviceB, "laptop"};
};

TEST_F(GnomeKeyringVaultCommands, UnlockIsRememberedAcrossStartsUntilLock) {
  ASSERT_TRUE(a.app.call("sync_setup", {{"password", kPassword}}).ok());
  auto engine = keyring_engine("laptop");
  auto [wake, wakes] = make_unbounded_channel<WakeReason>();
  auto runtime = std::make_shared<SyncRuntime>(
      std::move(wake), engine, SyncTaskOptions{.start_task = false, .watch_folders = false});
  const auto opened =
      block_on(sync_unlock(runtime, SecretText(kPassword), std::optional<SecretText>()));
  EXPECT_EQ(opened.status, SyncStatusKind::idle);
  const auto entry = vault_key_entry(test::FakeAccounts::sample_user().id,
                                     read_state_file(b.sync_dir()).header->vault_id);
  EXPECT_TRUE(platform_secret_store()->get(entry));

  const auto starts_unlocked = [&] {
    auto next = keyring_engine("next start");
    refresh_sync_context_now(*next);
    return unlocked_vault_opt(*next).has_value();
  };
  EXPECT_TRUE(starts_unlocked());
  EXPECT_EQ(block_on(sync_lock(runtime)).status, SyncStatusKind::locked);
  EXPECT_EQ(platform_secret_store()->get(entry), std::nullopt);
  EXPECT_FALSE(starts_unlocked());
}

}  // namespace
}  // namespace pel
