/*
 * Exercises the account commands by name through a test app, with the service faked on loopback
 * and the secrets kept in memory. A test first writes account.json, signed in or signed out, then
 * calls start(), which reads that file into a client and registers it with the app; only then can
 * a command find it. The checks look at four places: the command's answer, the file, the secret
 * store and the requests the fake received. The fake service, its accounts and the secret store
 * live for the whole test, while tables renew the app for each row.
 */
#include "account/account_commands.h"

#include <gtest/gtest.h>

#include <chrono>

#include "api/device.h"
#include "api/server_url.h"
#include "api/tokens.h"
#include "support/fake_accounts.h"
#include "support/fake_service.h"
#include "support/memory_secret_store.h"
#include "support/test_app.h"
#include "sync/sync_runtime.h"
#include "util/runtime.h"

namespace pel {
namespace {

using std::chrono::milliseconds;
using test::FakeAccounts;
using test::FakeResponse;
using test::FakeService;

const char* const kDeviceId = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";

// The commands over an app whose service client talks to the fake, with a short sign-out limit.
class AccountCommands : public ::testing::Test {
 protected:
  void SetUp() override { fresh_app(); }

  // A new app (managed states are registered once per app): each row of a table gets its own.
  void fresh_app() {
    app_ = std::make_unique<test::TestApp>(false);
    std::filesystem::create_directories(app_->app_data());
    app_->app().states().manage<SecretStore>(store);
  }
  test::TestApp& app() { return *app_; }

  std::filesystem::path path() const { return app_->app_data() / "account.json"; }
  std::string entry() const {
    // The key names the fake's host and port, so it must follow the address of this test's
    // service, which is known only at run time.
    return "account-refresh:127.0.0.1:" + std::to_string(service.port());
  }

  // The client as a start finds account.json.
  ApiClient& start(milliseconds logout_limit = milliseconds(10'000)) {
    // The account file must be in place before this call, since it is read here. The client is
    // also registered as a managed state, so a second start() needs a fresh_app() first.
    ApiClientOptions options;
    options.logout_limit = logout_limit;
    client = std::make_shared<ApiClient>(account_file_read(test::read_text(path())), path(), store,
                                         options);
    app().app().states().manage(client);
    return *client;
  }
  void sign_in() { test::seed_signed_in_session(accounts, service, path(), *store, kDeviceId); }
  // Writes a record with a device but no user or session. Without a value for `server`, the record
  // leaves the address open and the default applies.
  void signed_out_at(const std::optional<std::string>& server) {
    AccountFile account;
    account.version = 1;
    account.server = server;
    account.device_id = kDeviceId;
    account_file_write(path(), account);
  }

  std::unique_ptr<test::TestApp> app_;
  FakeService service;
  // Built from `service`, so it must stay declared after it: members are initialised in this order
  // and destroyed in reverse.
  FakeAccounts accounts{service};
  std::shared_ptr<test::MemorySecretStore> store = std::make_shared<test::MemorySecretStore>();
  std::shared_ptr<ApiClient> client;
};

TEST_F(AccountCommands, StateShowsTheUserServerAndDevice) {
  sign_in();
  start();
  auto answer = app().call("account_state");
  ASSERT_TRUE(answer.ok()) << answer.error_message();
  const ojson expected = {
      {"signedIn", true},
      {"user", {{"id", "u-1"}, {"email", "ada@example.com"}, {"name", "Ada"}, {"nickname", "ada"}}},
      {"server", service.base_url()},
      {"deviceId", kDeviceId},
      {"deviceName", device_name()}};
  // Comparing the dumped text rather than the values also pins the order of the keys.
  EXPECT_EQ(answer.value.dump(), expected.dump());
  // The state comes from what the client already holds; asking for it must not reach the service.
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(AccountCommands, ServerChangesFollowTheAddressRulesOnlyWhileSignedOut) {
  // Trimmed the same way as an accepted address, so that it can be compared with the command's
  // answer.
  const std::string fallback = server_trim(default_service_url());
  struct Case {
    const char* label;
    bool signed_in;
    std::string url;
    std::string kind;  // empty: accepted
    std::string server;
  };
  const Case cases[] = {
      {"empty is the default", false, "", "", fallback},
      {"blank is the default", false, "  \t", "", fallback},
      {"trailing slash dropped", false, " https://Sync.Example.com/ ", "",
       "https://sync.example.com"},
      {"local test server", false, "http://localhost:8080/", "", "http://localhost:8080"},
      {"plain http elsewhere", false, "http://sync.example.com", "invalidName", ""},
      {"a path", false, "https://sync.example.com/api", "invalidName", ""},
      {"signed in, another address", true, "https://sync.example.com", "other", ""},
      {"signed in, the same address", true, "", "other", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fresh_app();
    if (c.signed_in) {
      sign_in();
    } else {
      signed_out_at("https://old.example.com");
    }
    std::string url = c.url;
    // An empty url in a signed-in row stands for the service's own address, whose port the table
    // cannot know. Even setting the address already in use is refused while signed in.
    if (c.signed_in && url.empty()) url = service.base_url();
    // Read after the record is written and before the client starts, so a refused change can be
    // shown to leave the file byte for byte as it was.
    const std::string before = test::read_text(path());
    start();
    auto answer = app().call("account_set_server", {{"url", url}});
    if (c.kind.empty()) {
      ASSERT_TRUE(answer.ok()) << answer.error_message();
      EXPECT_EQ(answer.value["server"], c.server);
      EXPECT_EQ(answer.value["signedIn"], false);
      auto stored = account_file_read(test::read_text(path()));
      // The record may leave the default server out, so a missing value counts as the fallback.
      EXPECT_EQ(stored.server.value_or(fallback), c.server);
      EXPECT_EQ(stored.version, 1u);
    } else {
      EXPECT_EQ(answer.error_kind(), c.kind) << answer.error_message();
      EXPECT_EQ(test::read_text(path()), before);
      if (c.kind == "other") {
        EXPECT_EQ(answer.error_message(), "sign out before changing the server");
      }
    }
  }
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(AccountCommands, ANewServerIsInEffectAtOnceEvenWhenTheFileCannotBeWritten) {
  signed_out_at(std::nullopt);
  start();
  // A directory with something in it now stands where the file belongs: it can neither be opened
  // for writing nor be replaced by renaming a file over it, so saving the record fails.
  std::filesystem::remove(path());
  std::filesystem::create_directory(path());
  std::filesystem::create_directory(path() / "keep");
  auto answer = app().call("account_set_server", {{"url", "https://sync.example.com"}});
  EXPECT_FALSE(answer.ok());
  // The client's base URL ends in a slash, while the server in the command's answer does not.
  EXPECT_EQ(api_base_url(*client), "https://sync.example.com/");
  EXPECT_EQ(app().call("account_state").value["server"], "https://sync.example.com");
}

// The sync engine follows who is signed in; a new address while signed out is not its concern.
TEST_F(AccountCommands, AServerChangeLeavesTheSyncEngineAsleep) {
  signed_out_at(std::nullopt);
  start();
  // The runtime gets the sending end, the test keeps the receiving one, so every wake-up sent
  // shows in `woken`.
  auto [wake, woken] = make_unbounded_channel<WakeReason>();
  app().app().states().manage(std::make_shared<SyncRuntime>(wake));
  ASSERT_TRUE(app().call("account_set_server", {{"url", "https://sync.example.com"}}).ok());
  EXPECT_EQ(woken.try_receive(), std::nullopt);
}

TEST_F(AccountCommands, LogoutEndsTheSessionAtTheServiceAndHere) {
  sign_in();
  start();
  auto [wake, woken] = make_unbounded_channel<WakeReason>();
  app().app().states().manage(std::make_shared<SyncRuntime>(wake));
  // Noted before the sign-out, which must raise it.
  const auto generation = client->session_generation();

  auto answer = app().call("account_logout");
  ASSERT_TRUE(answer.ok()) << answer.error_message();
  EXPECT_EQ(answer.value["signedIn"], false);
  EXPECT_EQ(answer.value["user"], nullptr);
  // The sign-out must leave its mark everywhere: one request at the service, no entry in the
  // store, no user in the file, a newer session generation and a wake-up for the sync engine.
  EXPECT_EQ(accounts.logout_calls(), 1u);
  EXPECT_FALSE(store->entries().contains(entry()));
  EXPECT_FALSE(account_file_read(test::read_text(path())).user);
  EXPECT_GT(client->session_generation(), generation);
  EXPECT_EQ(woken.try_receive(), WakeReason::accountChanged);
}

TEST_F(AccountCommands, LogoutAgainstAStalledServiceSignsOutWithinTheLimit) {
  sign_in();
  start(milliseconds(300));
  // The refresh goes through; the sign-out request itself never gets an answer.
  FakeResponse stalled = FakeResponse::text(204, "");
  stalled.delivery.stall = true;
  service.script("POST", "/api/auth/logout", stalled);
  const auto started = std::chrono::steady_clock::now();
  auto answer = app().call("account_logout");
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(answer.ok()) << answer.error_message();
  EXPECT_EQ(answer.value["signedIn"], false);
  // The bound lies well above the 300 ms limit, to allow for a slow machine, and well below the
  // transport's, so passing means the shorter limit ended the wait.
  EXPECT_LT(took, std::chrono::seconds(5));  // the transport's own limit is 30 s
  EXPECT_FALSE(store->entries().contains(entry()));
}

TEST_F(AccountCommands, LogoutWhileSignedOutSendsNothingButClearsTheEntryAndRewritesTheFile) {
  // Another layout of the record than the writer's shows whether the file was written again.
  const std::string before = R"({"sessionId":"s-old","deviceId":")" + std::string(kDeviceId) +
                             R"(","server":")" + service.base_url() + R"(","version":1})";
  test::write_text(path(), before);
  // An entry with nobody signed in: the sign-out must remove it although there is no user to sign
  // out.
  store->set(entry(), "left-over");
  start();
  auto answer = app().call("account_logout");
  ASSERT_TRUE(answer.ok()) << answer.error_message();
  EXPECT_EQ(answer.value["signedIn"], false);
  EXPECT_TRUE(service.requests().empty());
  EXPECT_FALSE(store->entries().contains(entry()));
  const std::string after = test::read_text(path());
  EXPECT_NE(after, before);
  auto stored = account_file_read(after);
  EXPECT_EQ(stored.server, service.base_url());
  EXPECT_EQ(stored.device_id, kDeviceId);
  // The old session id goes, while the server and the device id survive the rewrite.
  EXPECT_EQ(stored.session_id, std::nullopt);
}

TEST_F(AccountCommands, AStoreFailureAtLogoutCountsOnlyWhenTheServiceDidNotConfirm) {
  struct Case {
    const char* label;
    bool service_confirms;
    std::string kind;  // empty: answered
  };
  const Case cases[] = {
      {"confirmed", true, ""},
      {"refused by the service", false, "keyring"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fresh_app();
    sign_in();
    start();
    // A cached token, so that the failing store is not needed before the sign-out request.
    block_on(api_call(*client, "GET", "/api/auth/me"));
    if (!c.service_confirms)
      service.script("POST", "/api/auth/logout", FakeResponse::error(500, "", ""));
    // The store fails only while the sign-out runs. It is shared by both rows, so the failure is
    // lifted straight afterwards, or the next row could not seed its session.
    store->fail_with("the keyring is locked");
    auto answer = app().call("account_logout");
    store->fail_with(std::nullopt);
    if (c.kind.empty()) {
      // With the service's confirmation the store's failure is not reported; when the service
      // answers 500, the same failure becomes the command's error.
      ASSERT_TRUE(answer.ok()) << answer.error_message();
      EXPECT_EQ(answer.value["signedIn"], false);
    } else {
      EXPECT_EQ(answer.error_kind(), c.kind);
      EXPECT_EQ(answer.error_message(), "OS keychain: the keyring is locked");
    }
    // Signed out here either way.
    EXPECT_FALSE(account_user(*client));
    EXPECT_FALSE(account_file_read(test::read_text(path())).user);
    EXPECT_EQ(app().call("account_state").value["signedIn"], false);
  }
}

}  // namespace
}  // namespace pel
