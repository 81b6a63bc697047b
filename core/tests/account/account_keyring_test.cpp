// The session against the real credential store: gnome-keyring on a private bus (these tests
// run under scripts/keyring-test-env), the service faked on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <sstream>
#include <thread>

#include "account/account_commands.h"
#include "api/server_url.h"
#include "api/tokens.h"
#include "platform/secret_store.h"
#include "support/fake_accounts.h"
#include "support/fake_service.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/test_app.h"
#include "util/runtime.h"

namespace pel {
namespace {

const char* const kKeyringDeviceId = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";

class GnomeKeyringSession : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp also keeps the test body from running, so without the prepared environment
    // no test here reads or writes a keyring.
    if (std::getenv("PELLMORA_KEYRING_TEST") == nullptr) {
      GTEST_SKIP() << "needs scripts/keyring-test-env";
    }
  }
  std::string entry() const {
    // The fake's port is part of the key, so the entry belongs to this test's service.
    return "account-refresh:127.0.0.1:" + std::to_string(service.port());
  }

  test::TempDir dir;
  test::FakeService service;
  test::FakeAccounts accounts{service};
};

TEST_F(GnomeKeyringSession, ASeededSessionOutlivesItsClientAndLogoutRemovesTheEntry) {
  const auto path = dir.path() / "account.json";
  auto store = platform_secret_store();
  auto tokens = test::seed_signed_in_session(accounts, service, path, *store, kKeyringDeviceId);
  // Each call reads the file again and opens the credential store anew, as a new process would;
  // nothing passes from one client to the next in memory.
  auto start = [&] {
    return std::make_shared<ApiClient>(account_file_read(test::read_text(path)), path,
                                       platform_secret_store());
  };
  // Each start refreshes with the token the keyring holds and stores the next one.
  for (int run = 0; run < 2; ++run) {
    // The client dies with each round and takes its access token along. The next one has to
    // refresh, hence two refreshes for two rounds.
    auto client = start();
    EXPECT_EQ(block_on(api_call(*client, "GET", "/api/auth/me")).status, 200);
  }
  EXPECT_EQ(accounts.refresh_calls(), 2u);
  auto stored = store->get(entry());
  ASSERT_TRUE(stored);
  // The entry must hold a token that is not the seeded one and that the service still accepts: the
  // rotated token reached the keyring.
  const auto stored_token = refresh_entry_parse(SecretText(*stored)).token.str();
  EXPECT_NE(stored_token, tokens.refresh_token);
  EXPECT_TRUE(accounts.knows_refresh_token(stored_token));

  auto client = start();
  test::TestApp app(false);
  // Called directly rather than as a command; the test app only supplies the app it needs.
  auto view = block_on(account_logout(app.app(), client));
  EXPECT_FALSE(view.signed_in);
  EXPECT_EQ(accounts.logout_calls(), 1u);
  EXPECT_EQ(store->get(entry()), std::nullopt);
}

TEST_F(GnomeKeyringSession, TheAccountCommandsRunInTheInvokeTool) {
  const std::string root = dir.path().string();
  // The tool is given only the root directory and finds its account file below it, so the session
  // has to be seeded at exactly this path.
  const auto path = dir.path() / "data" / "net.ternwick.pellmora" / "account.json";
  auto store = platform_secret_store();
  test::seed_signed_in_session(accounts, service, path, *store, kKeyringDeviceId);
  // The order matters: the first change meets a signed-in session and is refused, the sign-out
  // follows, and the blank address is then accepted as the default.
  const std::string script =
      R"({"cmd":"account_set_server","args":{"url":"https://sync.example.com"}})"
      "\n"
      R"({"cmd":"account_logout","args":{}})"
      "\n"
      R"({"cmd":"account_set_server","args":{"url":" "}})"
      "\n";
  auto result = test::run_invoke(root, {"--script", "account_state", "{}"}, script);
  std::vector<nlohmann::json> lines;
  std::istringstream out(result.out);
  for (std::string line; std::getline(out, line);) {
    if (!line.empty()) lines.push_back(nlohmann::json::parse(line));
  }
  // One answer for the command on the command line, then one for each of the three script lines,
  // in that order.
  ASSERT_EQ(lines.size(), 4u) << result.out << result.err;
  EXPECT_EQ(lines[0]["ok"]["signedIn"], true);
  EXPECT_EQ(lines[0]["ok"]["server"], service.base_url());
  EXPECT_EQ(lines[1]["error"]["message"], "sign out before changing the server");
  EXPECT_EQ(lines[2]["ok"]["signedIn"], false);
  EXPECT_EQ(lines[3]["ok"]["server"], server_trim(default_service_url()));
  EXPECT_EQ(accounts.logout_calls(), 1u);
  EXPECT_EQ(store->get(entry()), std::nullopt);
  // Choosing the default stores no address at all, although the answer above names the default
  // one.
  EXPECT_EQ(account_file_read(test::read_text(path)).server, std::nullopt);
}

TEST_F(GnomeKeyringSession, TheInvokeToolSignsInThroughTheFakeBrowser) {
  const std::string root = dir.path().string();
  const auto path = dir.path() / "data" / "net.ternwick.pellmora" / "account.json";
  AccountFile account;
  account.version = 1;
  // Without this address the tool would sign in at the default service instead of the fake.
  account.server = service.base_url();
  account.device_id = kKeyringDeviceId;
  account_file_write(path, account);
  // The device registration a sign-in starts in the background is answered after the tool's
  // commands and its wait for their channel (1 s) are over.
  service.script_delivery("POST", "/api/desktop/devices",
                          {.delay = std::chrono::milliseconds(2000)});
  auto result = test::run_invoke(
      root,
      {"--script", "--timeout", "1", "--opener", PELLMORA_SOURCE_DIR "/scripts/fake-browser",
       "account_login", R"({"onEvent":"$channel"})"},
      "{\"cmd\":\"account_state\",\"args\":{}}\n");
  // Separates the commands' answers from the messages sent over the login's event channel.
  auto [answers, messages] = test::invoke_output(result);
  ASSERT_EQ(answers.size(), 2u) << result.out << result.err;
  EXPECT_EQ(answers[0]["ok"]["signedIn"], true);
  EXPECT_EQ(answers[0]["ok"]["user"]["id"], "u-1");
  // The state asked for afterwards must equal the login's own answer, so both describe the same
  // session.
  EXPECT_EQ(answers[1]["ok"], answers[0]["ok"]);
  std::vector<std::string> types;
  for (const auto& message : messages) types.push_back(message["type"]);
  // The comparison covers the order as well as the set: a missing, repeated or swapped progress
  // message fails.
  EXPECT_EQ(types, (std::vector<std::string>{"browserOpened", "waiting", "exchanging"}));
  EXPECT_EQ(accounts.verified_exchanges(), 1u);
  EXPECT_EQ(accounts.authorize_faults(), std::vector<std::string>{});
  auto stored = account_file_read(test::read_text(path));
  ASSERT_TRUE(stored.user);
  EXPECT_EQ(stored.user->id, "u-1");
  EXPECT_TRUE(stored.session_id);
  auto store = platform_secret_store();
  auto token = store->get(entry());
  ASSERT_TRUE(token);
  // The entry carries the user's id beside the token, and both must belong to the account that
  // just signed in.
  const auto stored_token = refresh_entry_parse(SecretText(*token));
  EXPECT_EQ(stored_token.user_id, "u-1");
  EXPECT_TRUE(accounts.knows_refresh_token(stored_token.token.str()));
  // The tool saw the registration through before it ended.
  ASSERT_TRUE(accounts.devices().contains(kKeyringDeviceId));
  EXPECT_EQ(accounts.devices().at(kKeyringDeviceId).registration["platform"], "linux");
}

// The refresh tokens the service was sent, in order.
std::vector<std::string> refresh_tokens_sent(const test::FakeService& service) {
  std::vector<std::string> tokens;
  for (const auto& request : service.requests()) {
    if (request.path == "/api/auth/refresh")
      tokens.push_back(nlohmann::json::parse(request.body).at("refreshToken"));
  }
  return tokens;
}

TEST_F(GnomeKeyringSession, ARefreshInFlightWhenTheToolEndsIsStoredBeforeItEnds) {
  const std::string root = dir.path().string();
  const auto path = dir.path() / "data" / "net.ternwick.pellmora" / "account.json";
  auto store = platform_secret_store();
  test::seed_signed_in_session(accounts, service, path, *store, kKeyringDeviceId);
  // The service rotates the token at once but its answer takes a while to arrive: the tool is
  // told to end meanwhile (its script ends) and ends as usual.
  service.script_delivery("POST", "/api/auth/refresh", {.delay = std::chrono::milliseconds(3000)});
  // A start finds no access token: its first authorised request (the sync engine's look for a
  // vault) refreshes.
  auto first = test::run_invoke_holding_input(root, {"--script", "account_state", "{}"}, "", [&] {
    // The tool's input stays open until its refresh has reached the service, polled every 20 ms.
    // It then closes while the answer is still held back for 3 s. If no refresh comes within 30 s,
    // the loop gives up and the size check below fails.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (refresh_tokens_sent(service).empty() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  });
  ASSERT_EQ(first.exit_code, 0) << first.err;
  ASSERT_EQ(refresh_tokens_sent(service).size(), 1u) << "the first run refreshed";

  // The next start goes on with the token the service handed out last.
  auto next = test::run_invoke(root, {"--script", "sync_devices", "{}"},
                               "{\"cmd\":\"account_state\",\"args\":{}}\n");
  auto [answers, messages] = test::invoke_output(next);
  ASSERT_EQ(answers.size(), 2u) << next.out << next.err;
  EXPECT_TRUE(answers[0].contains("ok")) << answers[0];
  EXPECT_EQ(answers[1]["ok"]["signedIn"], true);
  const auto sent = refresh_tokens_sent(service);
  // The set drops duplicates, so the sizes agree only if no token was repeated. Had the first run
  // lost its new token, the second would send the old one again: two sent, one distinct.
  EXPECT_EQ(std::set<std::string>(sent.begin(), sent.end()).size(), sent.size())
      << "a refresh token was sent twice";
  auto stored = store->get(entry());
  ASSERT_TRUE(stored);
  EXPECT_TRUE(accounts.knows_refresh_token(refresh_entry_parse(SecretText(*stored)).token.str()));
}

}  // namespace
}  // namespace pel
