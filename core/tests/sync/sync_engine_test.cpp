// The sync engine core: the per-user context that follows the signed-in account, the vault key
// kept in the credential store, the accessors' errors, the activity log, the keeping of damaged
// files, the status precedence and the event fan-out.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/failure.h"
#include "support/fake_accounts.h"
#include "support/fake_service.h"
#include "support/sync_device.h"
#include "support/temp_dir.h"
#include "sync/sync_items.h"
#include "sync/sync_runtime.h"
#include "util/base64.h"
#include "util/runtime.h"

namespace pel {
namespace {

using test::failure_of;
using test::read_text;
using test::write_text;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The second account. Its id differs from the "u-1" of the sample user, so signing in as it makes
// the engine change its whole context.
const AccountUser kOtherUser{"u-2", "bob@example.com", "Bob", "bob"};

// One signed-in device with its own engine, credential store and app data folder. The engine is
// driven by hand: a test changes the account, then refreshes the context or calls an accessor, and
// looks at the state or the files.
class SyncEngineCore : public ::testing::Test {
 protected:
  // Changes the account and nothing else. The engine still holds the former user until
  // refresh_sync_context_now, on_account_changed or an accessor such as require_unlocked_vault
  // makes it look at the account again.
  void sign_in_as(std::optional<AccountUser> user) {
    device.api->with_account([&](AccountFile& account, const auto&) { account.user = user; });
  }
  SyncEngine& engine() { return *device.engine; }
  // The messages are copied out inside the callback, so no reference into the engine state
  // outlives with_state. They come oldest first.
  std::vector<std::string> log_messages() {
    return engine().with_state([](SyncEngineState& state) {
      std::vector<std::string> messages;
      for (const auto& entry : state.log) messages.push_back(entry.message);
      return messages;
    });
  }
  // Running the task inside the lambda lets what it throws reach failure_of, which turns it into
  // "kind: message", or "none" when the task succeeds.
  std::string failure_of_task(asio::awaitable<UnlockedVault> task) {
    return failure_of([&] { block_on(std::move(task)); });
  }

  // The order of these members matters: accounts is built from service and device from both, and
  // destruction runs the other way round, so the device goes first.
  test::FakeService service;
  test::FakeAccounts accounts{service};
  test::SyncTestDevice device{accounts, service, "3f2504e0-4f89-41d3-9a0c-0305e82c3301", "desk"};
};

// An id becomes a folder name, so the limits are strict: 1 to 64 characters, with ASCII letters,
// digits, '-' and '_' accepted.
TEST(SyncUserDir, AcceptsOnlyShortPlainIds) {
  const std::filesystem::path data = "/data";
  EXPECT_EQ(sync_user_dir(data, std::string(64, 'a')), data / "sync" / std::string(64, 'a'));
  EXPECT_EQ(sync_user_dir(data, "Ab-9_z"), data / "sync" / "Ab-9_z");
  // One id for each way to be refused: 65 characters is one over the limit, then empty, a dot, a
  // space, a letter outside ASCII, and a path that would climb out of the sync folder.
  for (const std::string id : {std::string(65, 'a'), std::string(), std::string("a.b"),
                               std::string("a b"), std::string("ä"), std::string("../x")}) {
    // The error text does not repeat the id, so the id is added to the failure message to show
    // which one was accepted.
    EXPECT_EQ(failure_of([&] { sync_user_dir(data, id); }), "invalidName: invalid name: user id")
        << id;
  }
}

// Without a data folder the runtime is still installed and managed, but it holds no engine. The
// reason surfaces when sync_engine_of is asked for one, not at start.
TEST(SyncRuntimeStart, WithoutAnAppDataFolderThereIsNoEngine) {
  test::TestApp app(false, [](Places& places) { places.data_home.reset(); });
  auto store = std::make_shared<test::MemorySecretStore>();
  app.app().states().manage(std::make_shared<ApiClient>(AccountFile{}, std::nullopt, store));
  install_sync_runtime(app.app(), "desk");
  auto runtime = app.app().states().try_get<SyncRuntime>();
  ASSERT_TRUE(runtime);
  EXPECT_EQ(failure_of([&] { sync_engine_of(*runtime); }),
            "other: sync is unavailable: no home or app data folder");
  // The wake channel still takes wakes.
  on_account_changed(app.app());
}

TEST_F(SyncEngineCore, FollowsTheSignedInUserAndLeavesTheOldFilesOnDisk) {
  // True means the context changed, here from no user to "u-1". The second call finds the same
  // user and answers false without loading again.
  EXPECT_TRUE(refresh_sync_context_now(engine()));
  EXPECT_FALSE(refresh_sync_context_now(engine()));
  EXPECT_EQ(current_user_id(engine()), "u-1");

  const auto vault = test::make_test_vault();
  device.unlock(vault);
  sync_log_append(engine(), SyncLogLevel::info, SyncLogLine{.message = "web: sent"});
  const auto first_dir = device.sync_dir();

  sign_in_as(kOtherUser);
  EXPECT_TRUE(refresh_sync_context_now(engine()));
  // Switching drops the keys, header and log of the first user from memory. The other user has no
  // files yet, so the state is empty rather than carried over.
  engine().with_state([](SyncEngineState& state) {
    EXPECT_EQ(state.user_id, "u-2");
    EXPECT_FALSE(state.unlocked);
    EXPECT_FALSE(state.has_header);
    EXPECT_TRUE(state.log.empty());
  });
  // Written to the log of the second user. The check on the log after switching back would show
  // this entry if the two logs were mixed.
  sync_log_append(engine(), SyncLogLevel::warn, SyncLogLine{.message = "bob's entry"});

  // Coming back needs no unlock call: the header is read from state.json, the key from the
  // credential store and the log from log.json.
  sign_in_as(test::FakeAccounts::sample_user());
  EXPECT_TRUE(refresh_sync_context_now(engine()));
  engine().with_state([&](SyncEngineState& state) {
    ASSERT_TRUE(state.unlocked) << "the stored key opens the stored header again";
    EXPECT_EQ(uuid_text(state.unlocked->keys.vault_id), vault.header.vault_id);
    EXPECT_EQ(state.vault->vault_id, vault.header.vault_id);
    EXPECT_TRUE(state.has_header);
  });
  EXPECT_THAT(log_messages(), ElementsAre("web: sent"));

  // Signed out: nothing of either user is held, nothing is written, the files stay.
  sign_in_as(std::nullopt);
  EXPECT_TRUE(refresh_sync_context_now(engine()));
  engine().with_state([](SyncEngineState& state) {
    EXPECT_FALSE(state.user_id);
    EXPECT_FALSE(state.unlocked);
    EXPECT_FALSE(state.has_header);
    EXPECT_TRUE(state.log.empty());
  });
  // Taken before the append so that the two reads can be compared: an append without a user must
  // leave the last user's log unchanged.
  const auto log_before = read_text(first_dir / "log.json");
  sync_log_append(engine(), SyncLogLevel::info, SyncLogLine{.message = "signed out"});
  EXPECT_EQ(read_text(first_dir / "log.json"), log_before);
  // With no user id in the path, a log would land in the sync folder itself, so that place is
  // checked too.
  EXPECT_FALSE(std::filesystem::exists(device.app.app_data() / "sync" / "log.json"));
  EXPECT_TRUE(std::filesystem::exists(first_dir / "state.json"));
}

// A stored value that does not decode to a 32-byte key proves nothing about the vault and is kept.
// One that is well formed but does not open the header is a wrong key and is deleted.
TEST_F(SyncEngineCore, StoredKeyThatCannotBeReadIsKeptOneThatDoesNotOpenIsDeleted) {
  const auto vault = test::make_test_vault();
  device.unlock(vault);
  // The entry name is made of user id and vault id, so the test can put its own values exactly
  // where the engine looks.
  const auto entry = vault_key_entry("u-1", vault.header.vault_id);
  struct Case {
    const char* label;
    std::string value;
    bool unlocked;
    bool kept;
  };
  // The length decides between the two outcomes: 31 bytes of 'k' cannot be a key and stay, 32
  // bytes of 'k' can be one, fail to open the header and go. The unpadded case holds the right
  // key, but 32 bytes take 43 characters and one '=', and without that '=' the value counts as
  // unreadable.
  const Case cases[] = {
      {"the right key", base64_encode(vault.key.span()), true, true},
      {"31 bytes", base64_encode(std::string(31, 'k')), false, true},
      {"not base64", "!!not base64!!", false, true},
      {"unpadded", base64_encode(vault.key.span(), false), false, true},
      {"another vault's key", base64_encode(std::string(32, 'k')), false, false},
  };
  // The key is read when a user's context is loaded, and a refresh for the same user loads
  // nothing. Signing out and in again for each value forces that load, and setting the entry anew
  // makes up for a deletion in an earlier round.
  for (const auto& c : cases) {
    device.store->set(entry, c.value);
    sign_in_as(std::nullopt);
    refresh_sync_context_now(engine());
    sign_in_as(test::FakeAccounts::sample_user());
    EXPECT_TRUE(refresh_sync_context_now(engine()));
    EXPECT_EQ(unlocked_vault_opt(engine()).has_value(), c.unlocked) << c.label;
    EXPECT_EQ(device.store->entries().contains(entry), c.kept) << c.label;
  }

  // A store that fails leaves the vault locked and the entry in place.
  device.store->set(entry, base64_encode(vault.key.span()));
  // Set after the right key is stored, so the failure hits the engine's access and not the test's
  // own set. The key would open the vault, hence a locked vault can come only from the failing
  // store.
  device.store->fail_with("locked keyring");
  sign_in_as(std::nullopt);
  refresh_sync_context_now(engine());
  sign_in_as(test::FakeAccounts::sample_user());
  refresh_sync_context_now(engine());
  EXPECT_FALSE(unlocked_vault_opt(engine()));
  device.store->fail_with(std::nullopt);
  EXPECT_TRUE(device.store->entries().contains(entry));
}

// The checks run in the order account, header, keys, and the first one that fails names the error.
// A signed-out user therefore gets notSignedIn, not noVault or vaultLocked.
TEST_F(SyncEngineCore, AccessorsFailInTheirOrder) {
  auto shared = device.engine;
  EXPECT_EQ(failure_of_task(require_unlocked_vault(shared)),
            "noVault: this account has no sync vault yet");
  const auto vault = test::make_test_vault();
  device.unlock(vault);
  EXPECT_EQ(failure_of_task(require_unlocked_vault(shared)), "none");
  // Drops the keys but not the header, which is what separates vaultLocked from noVault. The key
  // is still in the credential store, yet the accessor does not load it again for an unchanged
  // user.
  engine().with_state([](SyncEngineState& state) { state.unlocked.reset(); });
  EXPECT_EQ(failure_of_task(require_unlocked_vault(shared)),
            "vaultLocked: the sync vault is locked");

  // No refresh follows, so the accessor has to notice the change of account by itself.
  sign_in_as(std::nullopt);
  EXPECT_EQ(failure_of_task(require_unlocked_vault(shared)),
            "notSignedIn: not signed in to Ternwick");
  // unlocked_vault looks for the keys alone, so a signed-out user gets the same vaultLocked error
  // as one whose vault is locked.
  EXPECT_EQ(failure_of_task(unlocked_vault(shared)), "vaultLocked: the sync vault is locked");
  EXPECT_EQ(failure_of([&] { block_on(require_signed_in(shared)); }),
            "notSignedIn: not signed in to Ternwick");
}

// The limit of 500 entries applies on append, not on load: a longer file is held whole until
// something is added to it.
TEST_F(SyncEngineCore, LogAppendsTrimTheLoadedFileAndWarnOncePerLoad) {
  const auto dir = device.sync_dir();
  std::vector<SyncLogEntry> stored;
  for (int i = 1; i <= 700; ++i) stored.push_back({i, SyncLogLevel::info, std::to_string(i)});
  write_sync_log(dir, stored);
  refresh_sync_context_now(engine());
  EXPECT_EQ(log_messages().size(), 700u);

  sync_log_append(engine(), SyncLogLevel::info, SyncLogLine{.message = "701"});
  const auto file = read_sync_log(dir);
  // 700 loaded entries and the new one make 701. The oldest 201 go, which leaves "202" to "701".
  ASSERT_EQ(file.size(), 500u);
  EXPECT_EQ(file.front().message, "202");
  EXPECT_EQ(file.back().message, "701");

  // The second call adds nothing. With 500 entries the warning sits at index 499 and "701" right
  // before it at 498, so there is no room for a duplicate.
  sync_warn_once(engine(), SyncLogLine{.message = "item x is not usable on this PC"});
  sync_warn_once(engine(), SyncLogLine{.message = "item x is not usable on this PC"});
  EXPECT_EQ(read_sync_log(dir).back().message, "item x is not usable on this PC");
  EXPECT_EQ(read_sync_log(dir).size(), 500u);
  EXPECT_EQ(read_sync_log(dir)[498].message, "701");

  // Loading another user's context also forgets which warnings were given. The same text is then
  // logged once more, which leaves two equal entries at the end.
  sign_in_as(kOtherUser);
  refresh_sync_context_now(engine());
  sign_in_as(test::FakeAccounts::sample_user());
  refresh_sync_context_now(engine());
  sync_warn_once(engine(), SyncLogLine{.message = "item x is not usable on this PC"});
  const auto again = read_sync_log(dir);
  EXPECT_EQ(again[again.size() - 2].message, "item x is not usable on this PC");
  EXPECT_EQ(again.back().message, "item x is not usable on this PC");
}

// One entry with an unknown level makes the whole file unreadable. The load then starts with an
// empty log and leaves the file as it is, and the first append moves it aside before writing a new
// one.
TEST_F(SyncEngineCore, DamagedLogIsKeptAsideBeforeTheFirstAppend) {
  const auto dir = device.sync_dir();
  std::filesystem::create_directories(dir);
  write_text(dir / "log.json", R"({"entries": [{"at": 1, "level": "loud", "message": "old"}]})");
  refresh_sync_context_now(engine());
  EXPECT_TRUE(log_messages().empty());
  sync_log_append(engine(), SyncLogLevel::info, SyncLogLine{.message = "new"});

  std::vector<std::filesystem::path> kept;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    // The end of the kept file's name is not known beforehand, so it is found by its prefix.
    if (entry.path().filename().string().starts_with("log.json.bad-")) kept.push_back(entry.path());
  }
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(read_text(kept[0]), R"({"entries": [{"at": 1, "level": "loud", "message": "old"}]})");
  const auto log = read_sync_log(dir);
  // The append that found the damage comes first, then an error entry that tells the user where
  // the old file went.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].message, "new");
  EXPECT_EQ(log[1].level, SyncLogLevel::error);
  EXPECT_THAT(log[1].message, HasSubstr(kept[0].string()));
}

// A state.json that does not read is never written over: the first save keeps it aside and
// carries over what still reads of its settings.
TEST_F(SyncEngineCore, DamagedStateFileIsKeptAsideWithItsPolicies) {
  struct Case {
    const char* label;
    std::string text;
    std::optional<SyncPolicy> policy;  // of ssh_config:conf.d/private after the save
    bool auto_sync;
    std::size_t errors;
  };
  // In the first case the JSON parses and only the header is bad, so autoSync false and the policy
  // survive. In the second nothing parses, so the defaults stand: autoSync true and no policies.
  const Case cases[] = {
      {"broken header",
       R"({"version": 1, "header": {"vaultId": "v", "keyVersion": 1, "kdfSalt": "QR=="},
           "autoSync": false, "policies": {"ssh_config:conf.d/private": "thisPcOnly"}})",
       SyncPolicy::thisPcOnly, false, 1},
      {"random bytes", "\x8b\x01\xfe{{ garbage", std::nullopt, true, 2},
  };
  const auto vault = test::make_test_vault();
  for (const auto& c : cases) {
    // A new device for each case, so kept copies and log entries of one case do not count in the
    // next.
    test::SyncTestDevice fresh{accounts, service, "9b2e6d4a-1c3f-4e5a-8b7c-6d5e4f3a2b1c", "lap"};
    const auto dir = fresh.sync_dir();
    std::filesystem::create_directories(dir);
    write_text(dir / "state.json", c.text);
    EXPECT_TRUE(refresh_sync_context_now(*fresh.engine));
    // The load falls back to the defaults. The autoSync false in the damaged file takes effect
    // with the first save, not here.
    fresh.engine->with_state([](SyncEngineState& state) { EXPECT_TRUE(state.auto_sync); });

    // A vault command goes on with the defaults and saves the header it sets.
    auto state = read_state_file_or_default(*fresh.engine, dir);
    set_vault_header(state, vault.header);
    // This save does four things in one: it keeps the damaged file, merges its readable settings
    // into the new one, writes that with the new header, and brings the engine state in line.
    save_state_file(*fresh.engine, dir, state);

    std::vector<std::filesystem::path> kept;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      if (entry.path().filename().string().starts_with("state.json.bad-"))
        kept.push_back(entry.path());
    }
    ASSERT_EQ(kept.size(), 1u) << c.label;
    EXPECT_EQ(read_text(kept[0]), c.text) << c.label;
    const auto saved = read_state_file(dir);
    EXPECT_EQ(saved.header->vault_id, vault.header.vault_id) << c.label;
    if (c.policy) {
      EXPECT_EQ(saved.policies.at("ssh_config:conf.d/private"), *c.policy) << c.label;
    } else {
      EXPECT_TRUE(saved.policies.empty()) << c.label;
    }
    EXPECT_EQ(saved.auto_sync, c.auto_sync) << c.label;
    const auto log = read_sync_log(dir);
    ASSERT_EQ(log.size(), c.errors) << c.label;
    EXPECT_EQ(log[0].level, SyncLogLevel::error);
    EXPECT_THAT(log[0].message, HasSubstr(kept[0].string())) << c.label;
    // The engine takes over the merged state as written, not the defaults the caller passed in: in
    // the first case auto_sync turns from true to false.
    fresh.engine->with_state([&](SyncEngineState& current) {
      EXPECT_EQ(current.vault->vault_id, vault.header.vault_id);
      EXPECT_EQ(current.auto_sync, c.auto_sync);
    });

    // Later saves write over the new file only.
    save_state_file(*fresh.engine, dir, state);
    // Each match adds 1. A second copy would mean that a later save took the good file for a
    // damaged one.
    std::size_t copies = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
      copies += entry.path().filename().string().starts_with("state.json.bad-");
    EXPECT_EQ(copies, 1u) << c.label;
  }
}

// The engine state follows the disk: it changes after a successful write. Otherwise it would
// report a vault that is gone at the next start.
TEST_F(SyncEngineCore, FailedSaveLeavesTheEngineStateAlone) {
  // A file where the sync folders should be: nothing can be written under it.
  write_text(device.app.app_data() / "sync", "not a folder");
  refresh_sync_context_now(engine());
  const auto vault = test::make_test_vault();
  StateFile state;
  set_vault_header(state, vault.header);
  // Any error will do, since the text depends on how the platform reports a file in place of a
  // folder. "none" would mean that the save went through.
  EXPECT_THAT(failure_of([&] { save_state_file(engine(), device.sync_dir(), state); }),
              Not(StartsWith("none")));
  engine().with_state([](SyncEngineState& current) {
    EXPECT_FALSE(current.has_header);
    EXPECT_FALSE(current.vault);
  });
}

// The first match wins: signed out, no vault, locked, syncing, then the last error, and idle if
// there is none. Network and service errors count as offline, while the crypto error counts as
// error.
TEST(SyncStatusOf, FollowsTheFixedPrecedence) {
  const auto vault = test::make_test_vault();
  SecretBytes key = vault.key;
  const auto keys = unlock_vault_keys("u-1", vault.header, key);
  struct Case {
    const char* label;
    std::function<void(SyncEngineState&)> set;
    SyncStatusKind expected;
  };
  const Case cases[] = {
      {"signed out though a header was known",
       [](auto& s) {
         s.user_id.reset();
         s.has_header = true;
       },
       SyncStatusKind::signedOut},
      {"no header", [](auto& s) { s.unlocked.reset(); }, SyncStatusKind::noVault},
      {"header, no keys",
       [](auto& s) {
         s.unlocked.reset();
         s.has_header = true;
       },
       SyncStatusKind::locked},
      {"syncing after an error",
       [](auto& s) {
         s.syncing = true;
         s.last_error = ErrorInfo{"crypto", "decryption failed"};
       },
       SyncStatusKind::syncing},
      {"no error", [](auto&) {}, SyncStatusKind::idle},
      {"network",
       [](auto& s) {
         s.last_error = ErrorInfo{"network", "network error: x"};
       },
       SyncStatusKind::offline},
      {"service down",
       [](auto& s) {
         s.last_error = ErrorInfo{"serviceUnavailable", "Ternwick is unavailable: x"};
       },
       SyncStatusKind::offline},
      {"crypto",
       [](auto& s) {
         s.last_error = ErrorInfo{"crypto", "decryption failed"};
       },
       SyncStatusKind::error},
  };
  for (const auto& c : cases) {
    // The base state is signed in and unlocked, with has_header left at its default. Held keys are
    // enough to reach idle, which is why the "no header" case has to drop them to get noVault.
    SyncEngineState state;
    state.user_id = "u-1";
    state.unlocked = keys;
    state.items = std::vector<SyncItemView>{
        {"id", ItemKind::snippets, "snippets", ItemStatus::synced, SyncPolicy::sync, 5, "desk"}};
    // Runs last, so a case names just what differs from the base state.
    c.set(state);
    const auto status = status_of_state(state);
    EXPECT_EQ(status.status, c.expected) << c.label;
    // Items and the fingerprint only while unlocked, even when the engine still caches items.
    EXPECT_EQ(status.items.size(), state.unlocked ? 1u : 0u) << c.label;
    EXPECT_EQ(status.identity_fingerprint.has_value(), state.unlocked.has_value()) << c.label;
  }
}

// Whole strings are compared, so the order of the keys counts as part of the form, as does null
// for a value that is not there.
TEST(SyncEvents, SerialiseInTheirDocumentedForm) {
  EXPECT_EQ(sync_event_json(SyncProgress{SyncStage::apply, 1, 4}).dump(),
            R"({"type":"progress","stage":"apply","done":1,"total":4})");
  SyncStatus status;
  status.status = SyncStatusKind::offline;
  status.last_sync_at = 17;
  status.last_error = ErrorInfo{"network", "network error: refused"};
  // The values go in as id, creation time and key version, while the JSON puts keyVersion before
  // createdAt.
  status.vault = VaultView{"v-1", 0, 2};
  status.auto_sync = true;
  // The last value, tooLarge, shows up twice in the JSON: as localIsKey true and as the
  // localKeyReason.
  status.items = {{"id", ItemKind::sshConfig, "config", ItemStatus::localChanges,
                   SyncPolicy::thisPcOnly, std::nullopt, std::nullopt, HeldConfigFile::tooLarge}};
  status.identity_fingerprint = "abcd ef01";
  EXPECT_EQ(sync_event_json(status).dump(),
            R"({"type":"state","state":{"status":"offline","lastSyncAt":17,)"
            R"("lastError":{"kind":"network","message":"network error: refused"},)"
            R"("vault":{"vaultId":"v-1","keyVersion":2,"createdAt":0},"autoSync":true,)"
            R"("items":[{"id":"id","kind":"sshConfig","name":"config","status":"localChanges",)"
            R"("policy":"thisPcOnly","updatedAt":null,"deviceName":null,"localIsKey":true,)"
            R"("localKeyReason":"tooLarge","unwritableReason":null,)"
            R"("keptCount":0,"keptLines":[]}],)"
            R"("identityFingerprint":"abcd ef01"}})");
  // A response is the bare status, without the type and state wrapper of an event. Absent values
  // are written as null rather than left out.
  EXPECT_EQ(status_response(SyncStatus{}).dump(),
            R"({"status":"signedOut","lastSyncAt":null,"lastError":null,"vault":null,)"
            R"("autoSync":false,"items":[],"identityFingerprint":null})");
}

// Sending is also what cleans up: a closed channel is found and removed while an event goes out.
TEST(SyncEvents, AChannelThatIsGoneLeavesTheListTheOthersKeepTheirOrder) {
  auto subscribers = std::make_shared<SyncSubscribers>();
  std::vector<std::shared_ptr<MemoryChannel>> channels;
  for (std::uint32_t id = 1; id <= 3; ++id) {
    channels.push_back(std::make_shared<MemoryChannel>(id));
    // The test keeps its own pointers, so it can read the messages whatever happens to the
    // subscriber list.
    subscribers->channels.push_back(channels.back());
  }
  // The middle one is closed, so the removal has a neighbour on both sides whose order could be
  // upset.
  channels[1]->close();
  auto sink = sync_event_sink(subscribers);
  (*sink)(SyncProgress{SyncStage::pull, 0, 0});
  EXPECT_EQ(channels[0]->messages().size(), 1u);
  EXPECT_EQ(channels[2]->messages().size(), 1u);
  EXPECT_THAT(subscribers->channels, ElementsAre(ChannelPtr(channels[0]), ChannelPtr(channels[2])));
}

TEST_F(SyncEngineCore, AccountChangeSendsTheNewStateOnce) {
  // Gives the engine "u-1" first. Without a known user, signing out would be no change and would
  // send no event.
  refresh_sync_context_now(engine());
  sign_in_as(std::nullopt);
  on_account_changed(device.app.app());
  // The event is sent in the background after on_account_changed, so the test waits for it, up to
  // 30 seconds.
  ASSERT_TRUE(device.channel->wait_until(
      [](const auto& messages, bool) { return !messages.empty(); }, std::chrono::seconds(30)));
  EXPECT_EQ(device.events().front()["state"]["status"], "signedOut");
  // Nothing changed: no second event.
  on_account_changed(device.app.app());
  // Asking for the status brings no event either, so the count stays at one.
  const auto status = block_on(sync_status(device.engine));
  EXPECT_EQ(status.status, SyncStatusKind::signedOut);
  EXPECT_EQ(device.events().size(), 1u);
}

}  // namespace
}  // namespace pel
