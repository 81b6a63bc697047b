#include "api/tokens.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <atomic>
#include <future>
#include <set>

#include "account/account_commands.h"
#include "fs/file_lock.h"
#include "support/fake_accounts.h"
#include "support/fake_service.h"
#include "support/memory_secret_store.h"
#include "support/temp_dir.h"
#include "support/test_app.h"
#include "util/runtime.h"
#include "util/time.h"

namespace pel {
namespace {

using test::FakeAccounts;
using test::FakeResponse;
using test::FakeService;

const char* const kDeviceId = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";

AppError failure_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const AppError& e) {
    return e;
  }
  ADD_FAILURE() << "no failure";
  return AppError::other("(no error)");
}

std::size_t requests_to(const FakeService& service, const std::string& path) {
  std::size_t count = 0;
  for (const auto& request : service.requests()) count += request.path == path ? 1 : 0;
  return count;
}

// A credential store that, once told, refuses new secrets but still reads and deletes.
class RefusingWrites : public test::MemorySecretStore {
 public:
  void set(const std::string& entry, const std::string& secret) override {
    if (refuse) throw AppError::keyring("the store is read-only");
    MemorySecretStore::set(entry, secret);
  }
  bool refuse = false;
};

TEST(Rfc3339, ReadsOffsetsAndFractionsAndRoundsTowardZero) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> ms;
  };
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"2025-01-07T10:00:00.25+02:00", 1736236800250},
      {"2025-01-07T08:00:00.250Z", 1736236800250},
      {"2025-01-07t08:00:00z", 1736236800000},
      {"2025-01-06T23:30:00-08:30", 1736236800000},
      {"2025-01-07T08:00:00.123456789999Z", 1736236800123},
      {"2024-02-29T00:00:00Z", 1709164800000},
      {"1969-12-31T23:59:59.9995Z", 0},
      {"1969-12-31T23:59:59.5Z", -500},
      {"1969-12-31T23:59:58.9995Z", -1000},
      {"1960-01-01T00:00:00Z", -315619200000},
      {"2016-12-31T23:59:60Z", 1483228800000},
      {"2025-02-29T00:00:00Z", std::nullopt},
      {"2025-01-07T24:00:00Z", std::nullopt},
      {"2025-01-07T08:00:00", std::nullopt},
      {"2025-01-07 08:00:00Z", std::nullopt},
      {"2025-01-07T08:00:00.Z", std::nullopt},
      {"2025-01-07T08:00:00+0200", std::nullopt},
      {"2025-01-07T08:00:00Z ", std::nullopt},
      {"tomorrow", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(rfc3339_to_ms(c.text), c.ms) << c.text;
}

TEST(TokenPairs, ReadWrappedBareOrAsArraysAndRefuseEmptyTokensAndOtherShapes) {
  struct Case {
    const char* body;
    const char* access;  // nullptr: refused with `error`
    const char* error;
  };
  const Case cases[] = {
      {R"({"tokenPair":{"accessToken":"a","refreshToken":"r","accessExpiresAt":null}})", "a", ""},
      {R"({"accessToken":"a","refreshToken":"r","sessionId":"s","extra":1})", "a", ""},
      {R"(["a","r","2030-01-01T00:00:00Z","s"])", "a", ""},
      {R"({"tokenPair":["a","r"]} )", "a", ""},
      {"\n {\"tokenPair\":{\"accessToken\":\"a\",\"refreshToken\":\"r\"}}\t", "a", ""},
      {R"({"accessToken":"","refreshToken":"r"})", nullptr, "the server returned an empty token"},
      {R"({"tokenPair":{"accessToken":"a","refreshToken":""}})", nullptr,
       "the server returned an empty token"},
      {R"({"accessToken":"a"})", nullptr, "unexpected token response from the server"},
      {R"({"accessToken":"a","refreshToken":"r"} x)", nullptr,
       "unexpected token response from the server"},
      {R"({"accessToken":"a","accessToken":"b","refreshToken":"r"})", nullptr,
       "unexpected token response from the server"},
      {R"({"accessToken":1,"refreshToken":"r"})", nullptr,
       "unexpected token response from the server"},
      {"[]", nullptr, "unexpected token response from the server"},
      {"", nullptr, "unexpected token response from the server"},
  };
  for (const auto& c : cases) {
    if (c.access) {
      EXPECT_EQ(token_pair_parse(c.body).access_token.str(), c.access) << c.body;
    } else {
      auto error = failure_of([&] { token_pair_parse(c.body); });
      EXPECT_EQ(error.kind(), "other") << c.body;
      EXPECT_EQ(error.message(), c.error) << c.body;
    }
  }
  auto pair = token_pair_parse(R"(["a","r","2030-01-01T00:00:00Z","s"])");
  EXPECT_EQ(pair.refresh_token.str(), "r");
  EXPECT_EQ(pair.access_expires_at, "2030-01-01T00:00:00Z");
  EXPECT_EQ(pair.session_id, "s");
}

TEST(RefreshEntryNames, CarryThePortOnlyWhenItIsNotTheDefault) {
  FakeService service;
  struct Case {
    std::optional<std::string> server;
    std::string name;
  };
  const Case cases[] = {
      {service.base_url(), "account-refresh:127.0.0.1:" + std::to_string(service.port())},
      {"https://Service.Example.COM:443", "account-refresh:service.example.com"},
      {"https://service.example.com:8443/", "account-refresh:service.example.com:8443"},
      {"http://localhost:80", "account-refresh:localhost"},
      {"https://[::1]:9000", "account-refresh:[::1]:9000"},
      {std::nullopt, "account-refresh:ternwick.net"},
  };
  for (const auto& c : cases) {
    AccountFile account;
    account.server = c.server;
    account.device_id = kDeviceId;
    ApiClient client(account, std::nullopt);
    EXPECT_EQ(refresh_entry_name(client), c.name) << c.server.value_or("(default)");
  }
}

// A signed-in session against the fake: account.json in a temporary folder, the refresh token
// in a store in memory, a clock the test sets.
class ServiceTokens : public ::testing::Test {
 protected:
  void SetUp() override { tokens = seed(*store); }

  test::FakeTokens seed(SecretStore& into) {
    return test::seed_signed_in_session(accounts, service, account_path(), into, kDeviceId);
  }

  std::filesystem::path account_path() const { return dir.path() / "account.json"; }
  std::string entry() const {
    return "account-refresh:127.0.0.1:" + std::to_string(service.port());
  }

  std::unique_ptr<ApiClient> make_client(
      std::shared_ptr<SecretStore> secrets,
      std::chrono::milliseconds lock_wait = ApiClientOptions{}.refresh_lock_wait) {
    ApiClientOptions options;
    options.clock = [this] { return clock.load(); };
    options.refresh_lock_wait = lock_wait;
    return std::make_unique<ApiClient>(account_file_read(test::read_text(account_path())),
                                       account_path(), std::move(secrets), options);
  }

  ApiClient& client() {
    if (!client_) client_ = make_client(store);
    return *client_;
  }

  ApiResponse call(const std::string& path = "/api/auth/me") {
    return block_on(api_call(client(), "GET", path));
  }

  bool signed_in_on_disk() const {
    return account_file_read(test::read_text(account_path())).user.has_value();
  }

  // The refresh of a window the test plays: the token is spent at the service, which rotates
  // it; the answer stays with the test.
  TokenPair spend_at_service(const std::string& refresh_token) {
    auto sender = make_client(nullptr);
    ApiRequest request;
    request.method = "POST";
    request.path = "/api/auth/refresh";
    request.body = nlohmann::json{{"refreshToken", refresh_token}}.dump();
    auto answer = api_check_status(block_on(api_send(*sender, std::move(request))));
    return token_pair_parse(answer.body);
  }

  StoredRefreshToken stored_entry() const {
    return refresh_entry_parse(SecretText(store->entries().at(entry())));
  }

  test::TempDir dir;
  FakeService service;
  FakeAccounts accounts{service};
  std::shared_ptr<test::MemorySecretStore> store = std::make_shared<test::MemorySecretStore>();
  std::atomic<std::int64_t> clock{1'700'000'000'000};
  test::FakeTokens tokens;

 private:
  std::unique_ptr<ApiClient> client_;
};

TEST_F(ServiceTokens, AfterARestartTheFirstCallRefreshesFromTheStoreAndRotatesTheEntry) {
  auto response = call();
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(accounts.refresh_calls(), 1u);
  EXPECT_FALSE(accounts.knows_refresh_token(tokens.refresh_token));
  // The entry now names the user whose session it carries.
  auto stored = stored_entry();
  EXPECT_EQ(stored.user_id, FakeAccounts::sample_user().id);
  EXPECT_NE(stored.token.str(), tokens.refresh_token);
  EXPECT_TRUE(accounts.knows_refresh_token(stored.token.str()));
  // The refresh body names only the token; the second call uses the cached access token.
  auto refresh = service.requests()[0];
  EXPECT_EQ(refresh.body, R"({"refreshToken":")" + tokens.refresh_token + "\"}");
  EXPECT_FALSE(refresh.header("Authorization"));
  call();
  EXPECT_EQ(accounts.refresh_calls(), 1u);
}

TEST_F(ServiceTokens, TwoCallsRejectedWithOneTokenMakeOneRefresh) {
  call();
  accounts.expire_access_tokens();
  service.reset();
  // While the test holds the refresh lock, both calls are sent with the dead token.
  auto held = block_on(client().refresh_lock().lock());
  auto first = asio::co_spawn(Runtime::instance().executor(),
                              api_call(client(), "GET", "/api/auth/me"), asio::use_future);
  auto second = asio::co_spawn(Runtime::instance().executor(),
                               api_call(client(), "GET", "/api/auth/me"), asio::use_future);
  ASSERT_TRUE(service.wait_for_requests(2));
  held.release();
  EXPECT_EQ(first.get().status, 200);
  EXPECT_EQ(second.get().status, 200);
  EXPECT_EQ(requests_to(service, "/api/auth/refresh"), 1u);
  EXPECT_EQ(requests_to(service, "/api/auth/me"), 4u);
}

TEST_F(ServiceTokens, ASecondRefusalAfterARefreshIsUnauthorizedWithoutAThirdRequest) {
  call();
  service.reset();
  service.script("GET", "/api/auth/me", FakeResponse::error(401, "", ""), 2);
  auto error = failure_of([&] { call(); });
  EXPECT_EQ(error.kind(), "unauthorized");
  EXPECT_EQ(error.message(), "the Ternwick session has expired or was revoked");
  EXPECT_EQ(requests_to(service, "/api/auth/me"), 2u);
  EXPECT_EQ(requests_to(service, "/api/auth/refresh"), 1u);
  EXPECT_TRUE(account_user(client()));
  EXPECT_TRUE(signed_in_on_disk());
}

TEST_F(ServiceTokens, ARefusedRefreshEndsTheSessionAndOtherFailuresKeepIt) {
  struct Case {
    FakeResponse answer;
    std::string kind;
    bool cleared;
  };
  test::Delivery dropped;
  dropped.declared_length = 100;
  const Case cases[] = {
      {FakeResponse::error(400, "BAD", "bad"), "unauthorized", true},
      {FakeResponse::error(401, "", ""), "unauthorized", true},
      {FakeResponse::error(403, "FORBIDDEN", "no"), "unauthorized", true},
      {FakeResponse::error(404, "", ""), "http", false},
      {FakeResponse::error(429, "SLOW_DOWN", "later"), "http", false},
      {FakeResponse::error(503, "", ""), "serviceUnavailable", false},
      {FakeResponse{200, {}, R"({"accessToken":"a"})", {}}, "other", false},
      {FakeResponse{200, {}, "{", dropped}, "network", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.answer.status) + " " + c.kind);
    auto seeded = std::make_shared<test::MemorySecretStore>();
    seed(*seeded);
    auto client = make_client(seeded);
    const auto generation = client->session_generation();
    service.script("POST", "/api/auth/refresh", c.answer);
    auto error = failure_of([&] { block_on(api_call(*client, "GET", "/api/auth/me")); });
    EXPECT_EQ(error.kind(), c.kind) << error.message();
    EXPECT_EQ(seeded->entries().contains(entry()), !c.cleared);
    EXPECT_EQ(signed_in_on_disk(), !c.cleared);
    EXPECT_EQ(account_user(*client).has_value(), !c.cleared);
    EXPECT_EQ(client->session_generation(), generation + (c.cleared ? 1 : 0));
  }
}

TEST_F(ServiceTokens, AccessTokensAreStaleFromThirtySecondsBeforeTheirExpiry) {
  const std::int64_t expiry = *rfc3339_to_ms("2030-01-01T00:00:00Z");
  struct Case {
    std::optional<std::string> expires_at;
    std::int64_t now;
    bool fresh;
  };
  const Case cases[] = {
      {"2030-01-01T00:00:00Z", expiry - 30'000, false},
      {"2030-01-01T00:00:00Z", expiry - 30'001, true},
      {"2030-01-01T00:00:00Z", expiry + 5, false},
      {std::nullopt, expiry + 1'000'000, true},
      {"next Tuesday", expiry + 1'000'000, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expires_at.value_or("(none)") + " at " + std::to_string(c.now));
    TokenPair pair;
    pair.access_token = SecretText("a-1");
    pair.refresh_token = SecretText("r-1");
    pair.access_expires_at = c.expires_at;
    block_on(auth_save(client(), pair));
    clock = c.now;
    auto fresh = api_fresh_token(client(), nullptr);
    EXPECT_EQ(fresh.has_value(), c.fresh);
    // The token another call saw rejected is never answered as fresh.
    const SecretText rejected("a-1");
    EXPECT_FALSE(api_fresh_token(client(), &rejected));
  }
}

TEST_F(ServiceTokens, ATokenWithoutAnExpiryIsUsedUntilTheServiceRefusesIt) {
  call();
  clock = clock.load() + 365LL * 86'400'000;
  call();
  EXPECT_EQ(accounts.refresh_calls(), 1u);
  accounts.expire_access_tokens();
  EXPECT_EQ(call().status, 200);
  EXPECT_EQ(accounts.refresh_calls(), 2u);
}

TEST_F(ServiceTokens, ARestartWithoutAStoredEntrySignsOutAtTheFirstCall) {
  store->remove(entry());
  const auto generation = client().session_generation();
  auto error = failure_of([&] { call(); });
  EXPECT_EQ(error.kind(), "notSignedIn");
  EXPECT_EQ(error.message(), "not signed in to Ternwick");
  EXPECT_TRUE(service.requests().empty());
  EXPECT_FALSE(account_user(client()));
  EXPECT_FALSE(signed_in_on_disk());
  EXPECT_EQ(client().session_generation(), generation + 1);
  // Signed out, nothing is tried at all.
  EXPECT_EQ(failure_of([&] { call(); }).kind(), "notSignedIn");
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(ServiceTokens, AStoreThatRefusesTheNewTokenKeepsTheSessionForTheRunAndDeletesTheEntry) {
  auto refusing = std::make_shared<RefusingWrites>();
  seed(*refusing);
  refusing->refuse = true;
  auto client = make_client(refusing);
  EXPECT_EQ(block_on(api_call(*client, "GET", "/api/auth/me")).status, 200);
  EXPECT_FALSE(refusing->entries().contains(entry()));
  accounts.expire_access_tokens();
  EXPECT_EQ(block_on(api_call(*client, "GET", "/api/auth/me")).status, 200);
  EXPECT_EQ(accounts.refresh_calls(), 2u);
  EXPECT_TRUE(account_user(*client));

  auto saved =
      block_on(auth_save(*client, token_pair_parse(R"({"accessToken":"a","refreshToken":"r"})")));
  EXPECT_FALSE(saved.stored);
  EXPECT_EQ(saved.access_token.str(), "a");
}

TEST_F(ServiceTokens, ACallThatGaveUpNeitherRefreshesNorSignsOut) {
  store->remove(entry());
  CancelFlag cancel;
  cancel.cancel();
  auto error = failure_of([&] { block_on(api_refresh(client(), std::nullopt, cancel)); });
  EXPECT_EQ(error.kind(), "cancelled");
  EXPECT_TRUE(account_user(client()));
  EXPECT_TRUE(signed_in_on_disk());
}

// The refresh tokens the service was sent, in order.
std::vector<std::string> refreshes_sent(const FakeService& service) {
  std::vector<std::string> tokens;
  for (const auto& request : service.requests()) {
    if (request.path != "/api/auth/refresh") continue;
    tokens.push_back(nlohmann::json::parse(request.body).at("refreshToken").get<std::string>());
  }
  return tokens;
}

// Two programs on one account share account.json and the credential store, each with its own
// tokens in memory; the service rotates the refresh token at every refresh.
TEST_F(ServiceTokens, TwoProgramsOnOneAccountStaySignedInWhenEachRefreshesAfterTheOther) {
  auto first = make_client(store);
  auto second = make_client(store);
  auto me = [](ApiClient& client) { return block_on(api_call(client, "GET", "/api/auth/me")); };
  EXPECT_EQ(me(*first).status, 200);
  // The second program starts with the token the first one stored.
  EXPECT_EQ(me(*second).status, 200);
  accounts.expire_access_tokens();
  // The first program's token in memory was spent by the second; it takes the stored one.
  EXPECT_EQ(me(*first).status, 200);
  EXPECT_EQ(me(*second).status, 200);

  EXPECT_EQ(accounts.refresh_calls(), 4u);
  auto sent = refreshes_sent(service);
  EXPECT_EQ(std::set<std::string>(sent.begin(), sent.end()).size(), sent.size())
      << "a refresh token was spent twice";
  EXPECT_TRUE(accounts.knows_refresh_token(stored_entry().token.str()));
  EXPECT_TRUE(account_user(*first));
  EXPECT_TRUE(account_user(*second));
  EXPECT_TRUE(signed_in_on_disk());
}

// A program that spends a token another one has just spent (outside the shared lock) is
// refused; the newer token in the store carries the session on, once. Only a refusal of the
// token the store holds signs out.
TEST_F(ServiceTokens,
       ARefusedRefreshTakesTheNewerStoredTokenOnceAndOnlyTheStoredOnesRefusalSignsOut) {
  struct Case {
    const char* label;
    std::size_t spent_elsewhere;  // refreshes that another program beats to the token
    bool forget_all;              // every refresh token dies without a newer one stored
    std::string kind;             // empty: the call succeeds
    std::size_t refreshes;
    bool signed_in;
  };
  const Case cases[] = {
      {"another program spent the token first", 1, false, "", 2, true},
      {"the stored token itself is refused", 0, true, "unauthorized", 1, false},
      {"the stored token changes again after the retry", 2, false, "unauthorized", 2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto seeded = std::make_shared<test::MemorySecretStore>();
    seed(*seeded);
    auto client = make_client(seeded);
    std::size_t beaten = 0;
    service.on_request([&](const test::FakeRequest& request, std::size_t) {
      if (request.path != "/api/auth/refresh") return;
      if (c.forget_all) accounts.forget_refresh_tokens();
      if (beaten == c.spent_elsewhere) return;
      ++beaten;
      // The other program's refresh: the token this one is about to spend dies, and the
      // session's new token is in the store.
      accounts.forget_refresh_tokens();
      seeded->set(entry(), accounts.sign_in().refresh_token);
    });
    const auto before = accounts.refresh_calls();
    std::optional<AppError> error;
    try {
      EXPECT_EQ(block_on(api_call(*client, "GET", "/api/auth/me")).status, 200);
    } catch (const AppError& e) {
      error = e;
    }
    EXPECT_EQ(error ? std::string(error->kind()) : "", c.kind);
    EXPECT_EQ(accounts.refresh_calls() - before, c.refreshes);
    EXPECT_EQ(account_user(*client).has_value(), c.signed_in);
    EXPECT_EQ(signed_in_on_disk(), c.signed_in);
    EXPECT_EQ(seeded->entries().contains(entry()), c.signed_in);
    if (c.refreshes == 2) {
      auto sent = refreshes_sent(service);
      ASSERT_EQ(sent.size(), 2u);
      EXPECT_NE(sent[0], sent[1]) << "the retry spends the stored token, not the refused one";
    }
    service.reset();  // the hook goes with this case's store
  }
}

TEST_F(ServiceTokens, ARefreshKeepsOtherProgramsOutUntilItsNewTokenIsStored) {
  auto first = make_client(store);
  auto second = make_client(store);
  std::atomic<bool> second_started{false};
  std::atomic<bool> lock_was_free{true};
  std::future<ApiResponse> second_call;
  service.on_request([&](const test::FakeRequest& request, std::size_t) {
    if (request.path != "/api/auth/refresh" || second_started.exchange(true)) return;
    // While the first refresh is in flight the data folder's lock is taken, and the second
    // program's refresh waits for it.
    FileLock other(dir.path() / "account-refresh.lock");
    lock_was_free = other.try_lock();
    second_call = asio::co_spawn(Runtime::instance().executor(),
                                 api_call(*second, "GET", "/api/auth/me"), asio::use_future);
  });
  EXPECT_EQ(block_on(api_call(*first, "GET", "/api/auth/me")).status, 200);
  ASSERT_TRUE(second_started);
  EXPECT_FALSE(lock_was_free);
  EXPECT_EQ(second_call.get().status, 200);
  auto sent = refreshes_sent(service);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], tokens.refresh_token);
  EXPECT_NE(sent[1], sent[0]) << "the second program spent the token the first one had spent";
  EXPECT_TRUE(account_user(*first));
  EXPECT_TRUE(account_user(*second));
}

// Two windows on one data folder and one credential store: the second signs someone in, after
// signing the first one's user out at the service or without. The first spends no other user's
// token and stores none of its own over theirs: it signs its own session out and leaves the
// other window's as it is, for the next start too.
TEST_F(ServiceTokens, AWindowNeverSpendsAnotherUsersTokenAndLeavesTheirSessionAlone) {
  const AccountUser ada = FakeAccounts::sample_user();
  const AccountUser ben{"u-2", "ben@example.com", "Ben", "ben"};
  struct Case {
    const char* label;
    AccountUser next_user;  // whom the second window signs in
    bool signs_out_first;   // the second window ends the first one's session at the service
    bool during_refresh;    // while the first one's refresh is on its way (else before it)
    std::string kind;       // empty: the call succeeds
  };
  const Case cases[] = {
      {"another user was signed in before the refresh", ben, true, false, "notSignedIn"},
      {"another user is signed in while the refresh is refused", ben, true, true, "unauthorized"},
      {"another user is signed in while the refresh succeeds", ben, false, true, "notSignedIn"},
      {"the same user signed in again", ada, true, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto shared = std::make_shared<test::MemorySecretStore>();
    seed(*shared);
    auto first = make_client(shared);
    std::shared_ptr<ApiClient> second = make_client(shared);
    ASSERT_EQ(block_on(api_call(*first, "GET", "/api/auth/me")).status, 200);
    test::TestApp app(false);
    if (c.signs_out_first) {
      ASSERT_FALSE(block_on(account_logout(app.app(), second)).signed_in);
    } else {
      accounts.expire_access_tokens();  // the first window's next call refreshes
    }
    const auto generation = first->session_generation();

    std::string next_token;
    // The second window's sign-in, stored as a sign-in stores it. During the refresh it stands
    // for a sign-in that outlasted its wait for the lock the refresh holds.
    auto sign_in_elsewhere = [&] {
      auto fresh = accounts.sign_in(c.next_user);
      next_token = fresh.refresh_token;
      block_on(auth_save(*second, token_pair_parse(accounts.token_answer(fresh).dump()),
                         c.next_user.id));
      second->with_account([&](AccountFile& account, const auto& path) {
        account.user = c.next_user;
        account_file_write(*path, account);
      });
    };
    if (c.during_refresh) {
      service.on_request([&](const test::FakeRequest& request, std::size_t) {
        if (request.path == "/api/auth/refresh" && next_token.empty()) sign_in_elsewhere();
      });
    } else {
      sign_in_elsewhere();
    }
    std::optional<AppError> error;
    try {
      const auto me = block_on(api_call(*first, "GET", "/api/auth/me"));
      EXPECT_EQ(nlohmann::json::parse(me.body).at("id"), ada.id);
    } catch (const AppError& e) {
      error = e;
    }
    EXPECT_EQ(error ? std::string(error->kind()) : "", c.kind);

    const bool other_user = c.next_user.id != ada.id;
    const auto sent = refreshes_sent(service);
    EXPECT_EQ(std::find(sent.begin(), sent.end(), next_token) != sent.end(), !other_user)
        << "the other user's token was spent";
    EXPECT_EQ(account_user(*first).has_value(), !other_user);
    EXPECT_EQ(first->session_generation(), generation + (other_user ? 1 : 0));
    // The second window's session is whole: its entry, its user on disk, its calls.
    const auto stored = refresh_entry_parse(SecretText(shared->entries().at(entry())));
    EXPECT_EQ(stored.user_id, c.next_user.id);
    EXPECT_TRUE(accounts.knows_refresh_token(stored.token.str()));
    EXPECT_EQ(account_file_read(test::read_text(account_path())).user->id, c.next_user.id);
    const auto me = block_on(api_call(*second, "GET", "/api/auth/me"));
    EXPECT_EQ(nlohmann::json::parse(me.body).at("id"), c.next_user.id);
    // A window started now refreshes from the store into the same session.
    auto restarted = make_client(shared);
    const auto me_again = block_on(api_call(*restarted, "GET", "/api/auth/me"));
    EXPECT_EQ(nlohmann::json::parse(me_again.body).at("id"), c.next_user.id);
    service.reset();
  }
}

// The window that holds the shared lock is stopped (a debugger, a keyring prompt) after its
// refresh reached the service, which rotated the stored token. Another window outlasts its wait
// for the lock and spends that token: the refusal ends the session only once no window is
// still spending it.
TEST_F(ServiceTokens, ARefusalWhileAStoppedWindowHoldsTheLockKeepsTheSession) {
  struct Case {
    const char* label;
    bool lets_go;  // the holder lets go while the other window's refresh is on its way
    bool stores;   // having stored its answer first
    std::string kind;
    bool signed_in;
  };
  const Case cases[] = {
      {"the holder is still stopped", false, false, "serviceUnavailable", true},
      {"the holder stored its answer and let go", true, true, "", true},
      {"the holder ended before storing its answer", true, false, "unauthorized", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto seeded = std::make_shared<test::MemorySecretStore>();
    const auto seeded_tokens = seed(*seeded);
    auto waiting = make_client(seeded, std::chrono::milliseconds(50));
    const auto generation = waiting->session_generation();
    FileLock holder(dir.path() / "account-refresh.lock");
    ASSERT_TRUE(holder.try_lock());
    const TokenPair holders_answer = spend_at_service(seeded_tokens.refresh_token);
    const SecretText holders_entry =
        refresh_entry_value(FakeAccounts::sample_user().id, holders_answer.refresh_token);
    auto resume_holder = [&] {
      seeded->set(entry(), holders_entry.str());
      holder.unlock();
    };
    service.on_request([&](const test::FakeRequest& request, std::size_t) {
      if (request.path != "/api/auth/refresh" || !c.lets_go || !holder.locked()) return;
      if (c.stores) {
        resume_holder();
      } else {
        holder.unlock();
      }
    });
    std::optional<AppError> error;
    try {
      EXPECT_EQ(block_on(api_call(*waiting, "GET", "/api/auth/me")).status, 200);
    } catch (const AppError& e) {
      error = e;
    }
    EXPECT_EQ(error ? std::string(error->kind()) : "", c.kind);
    EXPECT_EQ(account_user(*waiting).has_value(), c.signed_in);
    EXPECT_EQ(signed_in_on_disk(), c.signed_in);
    EXPECT_EQ(seeded->entries().contains(entry()), c.signed_in);
    EXPECT_EQ(waiting->session_generation(), generation + (c.signed_in ? 0 : 1));
    if (c.signed_in) {
      // The session goes on in the holder's answer once it is stored.
      if (holder.locked()) resume_holder();
      EXPECT_EQ(block_on(api_call(*waiting, "GET", "/api/auth/me")).status, 200);
    }
    service.reset();
  }
}

TEST(SecretTexts, LeaveNothingBehindWhenMovedOrWiped) {
  SecretText small("short");
  SecretText moved(std::move(small));
  EXPECT_EQ(moved.str(), "short");
  EXPECT_TRUE(small.empty());  // NOLINT(bugprone-use-after-move): the wiped source is checked
  const std::string& left = small.str();
  EXPECT_EQ(std::string(left.data(), left.capacity()), std::string(left.capacity(), '\0'));
  moved.wipe();
  EXPECT_TRUE(moved.empty());
}

}  // namespace
}  // namespace pel
