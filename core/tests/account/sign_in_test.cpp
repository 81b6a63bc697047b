// Browser sign-in end to end: the command, the listener, a real HTTP client as the browser
// (scripts/fake-browser, curl following the redirects) and the fake service's authorize page
// and code exchange.
#include "account/sign_in.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include "api/device.h"
#include "api/tokens.h"
#include "fs/file_lock.h"
#include "lib/language.h"
#include "platform/external_opener.h"
#include "support/fake_accounts.h"
#include "support/fake_service.h"
#include "support/memory_secret_store.h"
#include "support/process.h"
#include "support/recording_opener.h"
#include "support/tcp_listeners.h"
#include "support/temp_dir.h"
#include "support/test_app.h"
#include "support/wait.h"
#include "util/form_urlencoded.h"
#include "util/runtime.h"
#include "util/unique_fd.h"
#include "util/url.h"

namespace pel {
namespace {

using namespace std::chrono_literals;
using test::AuthorizeScript;

// The canonical spelling: lower case, hyphens, no braces. SetUp writes it to account.json through
// device_id, and the tests look the registered device up under this same spelling.
const char* const kSignInDeviceId = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";

// Links go to scripts/fake-browser for the test's lifetime.
class ScopedFakeBrowser {
 public:
  // set_external_opener hands back the opener it replaces, and the destructor installs that one
  // again. Scopes that change the opener must therefore end in the reverse order of their start,
  // or an outer one would be restored too early.
  ScopedFakeBrowser()
      : previous_(platform::set_external_opener(
            platform::command_opener(PELLMORA_SOURCE_DIR "/scripts/fake-browser"))) {}
  ~ScopedFakeBrowser() { platform::set_external_opener(previous_); }

 private:
  std::shared_ptr<platform::ExternalOpener> previous_;
};

// A credential store that notes, at each change, whether the data folder's lock file was held
// (another opening of it could not take it) or free.
class LockWatchingStore : public test::MemorySecretStore {
 public:
  // The note is taken before the base class acts, so it shows the lock as it stood when the change
  // was asked for, whatever the base class then does with the request.
  void set(const std::string& entry, const std::string& secret) override {
    note("set");
    MemorySecretStore::set(entry, secret);
  }
  void remove(const std::string& entry) override {
    note("remove");
    MemorySecretStore::remove(entry);
  }
  std::vector<std::string> changes() const {
    std::lock_guard hold(changes_lock_);
    return changes_;
  }
  // Set by SetUp, since the data folder is known only once the TestApp exists. It must be set
  // before the first change, because note() opens it without a check.
  std::filesystem::path lock_path;

 private:
  void note(const std::string& change) {
    FileLock probe(lock_path);
    // try_lock does not wait. The code that calls the store may itself hold the lock further up
    // the same call, and a waiting probe would then hang on its own caller.
    const bool held = !probe.try_lock();
    std::lock_guard hold(changes_lock_);
    changes_.push_back(change + (held ? " under the lock" : " with the lock free"));
  }
  // Commands change the store on threads of their own while the test's thread may read the list,
  // so changes() returns a copy made under this mutex.
  mutable std::mutex changes_lock_;
  std::vector<std::string> changes_;
};

// Runs the account commands of a TestApp against a fake service on loopback. The member
// initialisers make the service, the fake accounts and the store; SetUp then writes an
// account.json that points at the service and gives the app the same store and client objects the
// tests hold. What a command stores can so be read back directly, without going through the app.
class SignIn : public ::testing::Test {
 protected:
  // The order matters: account.json must be on disk before the client is made, because the client
  // is built from the file as read back. Messages are set to English because the tests compare
  // their wording. One test calls this a second time after changing device_id, so it must stay
  // repeatable within one fixture.
  void SetUp() override {
    set_messages_in_english(true);
    app_ = std::make_unique<test::TestApp>(false);
    std::filesystem::create_directories(app_->app_data());
    // This has to be the very file the account code locks. With any other path the probe would
    // find a free lock and each change would be noted as "with the lock free".
    store->lock_path = app_->app_data() / "account-refresh.lock";
    app_->app().states().manage<SecretStore>(store);
    AccountFile account;
    account.version = 1;
    account.server = service.base_url();
    account.device_id = device_id;
    account_file_write(path(), account);
    client = std::make_shared<ApiClient>(account_file_read(test::read_text(path())), path(), store);
    app_->app().states().manage(client);
  }

  // A sign-in starts a device registration of its own; it must be done before the fake goes.
  void TearDown() override {
    set_messages_in_english(language_before_);
    // Without a signed-in user no registration is awaited; a wait for one would only run until
    // wait_until gives up.
    if (client && client->user()) {
      test::wait_until([&] { return accounts.devices().contains(kSignInDeviceId); });
    }
  }

  test::TestApp& app() { return *app_; }
  AccountState& state() { return *app_->app().state<AccountState>(); }
  std::filesystem::path path() const { return app_->app_data() / "account.json"; }
  std::string entry() const {
    return "account-refresh:127.0.0.1:" + std::to_string(service.port());
  }

  // A sign-in under way: the channel can be read while the command still runs, the answer only
  // once it has ended. The future comes from std::async, so its destructor waits for the command;
  // a test has to let the sign-in finish, be cancelled or time out before it drops the Run.
  struct Run {
    std::shared_ptr<MemoryChannel> channel;
    std::future<CallAnswer> answer;
  };
  Run start_login() {
    auto made = app().host().new_channel();
    auto args = nlohmann::json{{"onEvent", made.second}};
    // The command blocks until the sign-in is over, so it needs a thread at once. Under a deferred
    // policy it would start only at get(), and a test waiting for an event first would never see
    // one.
    auto answer =
        std::async(std::launch::async, [this, args] { return app().call("account_login", args); });
    return Run{made.first, std::move(answer)};
  }
  // For tests that need only the final answer. The Run is a temporary here, so the events on its
  // channel cannot be read afterwards.
  CallAnswer login() { return start_login().answer.get(); }
  static std::vector<std::string> event_types(const MemoryChannel& channel) {
    std::vector<std::string> types;
    for (const auto& message : channel.messages()) types.push_back(message.json["type"]);
    return types;
  }
  static bool has_event(const MemoryChannel& channel, const std::string& type) {
    auto types = event_types(channel);
    return std::find(types.begin(), types.end(), type) != types.end();
  }
  // A failed ASSERT leaves only this helper, not the test that called it, so the lines after the
  // call run even when the event never came.
  static void wait_for_event(const MemoryChannel& channel, const std::string& type) {
    ASSERT_TRUE(test::wait_until([&] { return has_event(channel, type); })) << type;
  }
  // Needed when the type has been sent before: wait_for_event would return at once on the earlier
  // event. The test is "at least", so further events of the type do not make the wait fail.
  static void wait_for_event_count(const MemoryChannel& channel, const std::string& type,
                                   std::size_t count) {
    ASSERT_TRUE(test::wait_until([&] {
      auto types = event_types(channel);
      return static_cast<std::size_t>(std::count(types.begin(), types.end(), type)) >= count;
    })) << type;
  }
  // The port of the listener the authorize URL sent to the browser names.
  static std::uint16_t listener_port(const MemoryChannel& channel) {
    for (const auto& message : channel.messages()) {
      // Either of these two events carries the authorize URL, so the port is found whether or not
      // the browser opened.
      if (message.json["type"] != "browserOpened" && message.json["type"] != "browserFailed")
        continue;
      auto url = parse_url(message.json["url"].get<std::string>());
      for (const auto& [name, value] : form_urldecode(url->query.value_or(""))) {
        if (name == "redirect_uri") return parse_url(value)->port.value_or(0);
      }
    }
    return 0;
  }
  static bool port_refuses(std::uint16_t port) {
    // The error must be ECONNREFUSED, which on loopback means that nothing listens on the port. A
    // connect that failed for another reason proves nothing about the listener and must not count
    // as closed. errno is read straight after the connect, before another call can change it.
    return !test::connect_to_loopback(port).valid() && errno == ECONNREFUSED;
  }
  // What a browser does with one address: a GET on a connection of its own, read to the end.
  static std::string browse(std::uint16_t port, const std::string& target) {
    auto fd = test::connect_to_loopback(port);
    // "Connection: close" asks the server to end the connection after its answer; the reading loop
    // below relies on that end, as it does not look at Content-Length.
    const std::string request =
        "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    // MSG_NOSIGNAL turns a write to a connection the other side has closed into an error return.
    // Without it SIGPIPE would end the whole test process.
    if (!fd.valid() || ::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL) < 0) {
      return "";
    }
    std::string answer;
    char buffer[4096];
    // recv gives 0 at the end of the stream and -1 on an error. Both end the loop, so a connection
    // that breaks off yields the part that had arrived.
    for (ssize_t n; (n = ::recv(fd.get(), buffer, sizeof buffer, 0)) > 0;) {
      answer.append(buffer, static_cast<std::size_t>(n));
    }
    return answer;
  }

  // Read by SetUp when it writes account.json. A test that wants another id changes it and calls
  // SetUp again.
  std::string device_id = kSignInDeviceId;
  // Saved when the fixture is constructed, not in SetUp. A second SetUp would otherwise save the
  // English setting the first one made, and TearDown would restore the wrong language.
  bool language_before_ = messages_in_english();
  std::unique_ptr<test::TestApp> app_;
  test::FakeService service;
  // Built on service, so it has to be declared after it; it is then also destroyed first.
  test::FakeAccounts accounts{service};
  std::shared_ptr<LockWatchingStore> store = std::make_shared<LockWatchingStore>();
  std::shared_ptr<ApiClient> client;
};

TEST(Pkce, TheChallengeIsTheS256OfTheVerifierAndRandomValuesAreIndependent) {
  // RFC 7636, Appendix B.
  EXPECT_EQ(pkce_challenge(SecretText("dBytkGrV7XUM-uB69V58vsaQZE0r9z_pB2iCFRQUiHi")),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  const SecretText a = pkce_random(), b = pkce_random();
  EXPECT_NE(a.str(), b.str());
  for (const auto* value : {&a, &b}) {
    // 43 characters are what 32 bytes take in base64url without padding (256 bits at 6 bits a
    // character, rounded up), and also the shortest verifier RFC 7636 allows.
    EXPECT_EQ(value->str().size(), 43u);
    // The base64url alphabet has no "+", "/" or "=", so the value can stand in a query without
    // being escaped.
    EXPECT_EQ(value->str().find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
  }
}

// Form encoding differs from plain URL escaping in two places the rows cover: a space becomes "+",
// and "~" is escaped as %7E. Each row is also decoded again, which must give the original bytes.
TEST(FormEncoding, KeepsTheSafeSetAndEncodesEveryOtherByteInUpperCase) {
  struct Row {
    const char* text;
    const char* encoded;
  };
  const Row rows[] = {
      {"Az09*-._", "Az09*-._"},
      {"Рабочий ПК", "%D0%A0%D0%B0%D0%B1%D0%BE%D1%87%D0%B8%D0%B9+%D0%9F%D0%9A"},
      {"a+b/c?d=e&f~", "a%2Bb%2Fc%3Fd%3De%26f%7E"},
      {"http://127.0.0.1:4242/callback", "http%3A%2F%2F127.0.0.1%3A4242%2Fcallback"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(form_urlencode(row.text), row.encoded);
    auto back = form_urldecode(std::string("k=") + row.encoded);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].second, row.text);
  }
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // The decoder refuses nothing. The empty piece between "&&" is dropped, "b" without "=" gets an
  // empty value, the malformed "%zz" and the cut-off "%4" stay as written, and "%41+" becomes "A"
  // and a space.
  EXPECT_EQ(form_urldecode("a=1&&b&c=%zz%4&d=%41+"),
            (Pairs{{"a", "1"}, {"b", ""}, {"c", "%zz%4"}, {"d", "A "}}));
}

TEST_F(SignIn, TheBrowserComesBackAndTheSessionIsStored) {
  ScopedFakeBrowser browser;
  auto run = start_login();
  auto answer = run.answer.get();
  ASSERT_TRUE(answer.ok()) << answer.error_message();
  EXPECT_EQ(answer.value["signedIn"], true);
  EXPECT_EQ(answer.value["user"]["id"], "u-1");
  EXPECT_EQ(answer.value["user"]["email"], "ada@example.com");

  auto messages = run.channel->messages();
  ASSERT_EQ(event_types(*run.channel),
            (std::vector<std::string>{"browserOpened", "waiting", "exchanging"}));
  const std::string url = messages[0].json["url"];
  EXPECT_TRUE(url.starts_with(service.base_url() +
                              "/desktop/authorize?redirect_uri=http%3A%2F%2F127.0.0.1%3A"))
      << url;
  EXPECT_EQ(messages[0].json.begin().key(), "type");
  EXPECT_EQ(accounts.authorize_faults(), std::vector<std::string>{});
  EXPECT_EQ(accounts.verified_exchanges(), 1u);

  // The device registration runs apart from the command, whose answer can come first, so the test
  // has to wait for it.
  ASSERT_TRUE(test::wait_until([&] { return accounts.devices().contains(kSignInDeviceId); }));
  EXPECT_EQ(accounts.devices().at(kSignInDeviceId).registration["platform"], "linux");
  auto stored = account_file_read(test::read_text(path()));
  ASSERT_TRUE(stored.user);
  EXPECT_EQ(stored.user->id, "u-1");
  EXPECT_TRUE(stored.session_id && stored.session_id->starts_with("s-refresh-"));
  auto token = store->get(entry());
  ASSERT_TRUE(token);
  // The store's entry is not the bare token: it also names the user the token belongs to, and both
  // parts are checked.
  const auto stored_token = refresh_entry_parse(SecretText(*token));
  EXPECT_EQ(stored_token.user_id, "u-1");
  EXPECT_TRUE(accounts.knows_refresh_token(stored_token.token.str()));
  // The generation goes from 0 to 1 with the one session stored. A sign-in that stores nothing
  // leaves it at 0, as a later test checks.
  EXPECT_EQ(client->session_generation(), 1u);
  // The new session serves authorised calls without a refresh.
  EXPECT_EQ(block_on(api_call(*client, "GET", "/api/auth/me")).status, 200);
  EXPECT_EQ(accounts.refresh_calls(), 0u);
  // Nothing is pending any more.
  EXPECT_EQ(app().call("account_login_reopen").error_message(), "no sign-in is in progress");
}

TEST_F(SignIn, AWrongStateIsRefusedWithoutEndingTheSignIn) {
  // Held in an optional so that it can be ended in the middle of the test, before
  // ScopedFakeBrowser saves the opener it will later restore.
  std::optional<test::ScopedRecordingOpener> opener(std::in_place);
  accounts.script_authorize(AuthorizeScript::of(AuthorizeScript::Kind::wrong_state));
  auto run = start_login();
  wait_for_event(*run.channel, "waiting");
  // The test is the browser: the authorize page sends it back with another sign-in's state.
  const std::string url = (*opener)->opened().at(0);
  // Taking the base URL off the front leaves the path and query, which is the target a request
  // line needs.
  const std::string page = browse(service.port(), url.substr(service.base_url().size()));
  const auto location = page.find("\r\nLocation: ");
  ASSERT_NE(location, std::string::npos) << page;
  // "\r\nLocation: " is 12 characters long, so the value starts at location + 12. The search for
  // its end starts at location + 2 to step over the line break that was matched itself. With
  // location at 50 and the next line break at 100, the value is the 38 characters from 62 on.
  const auto back =
      parse_url(page.substr(location + 12, page.find("\r\n", location + 2) - location - 12));
  ASSERT_TRUE(back && back->port);
  const std::string answer = browse(*back->port, back->path + "?" + back->query.value_or(""));
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 400 Bad Request\r\n")) << answer.substr(0, 60);
  EXPECT_NE(answer.find("<h1>Sign-in failed</h1>"), std::string::npos);
  // A zero wait that times out shows the command is still running: the refused callback neither
  // completed nor ended it.
  EXPECT_EQ(run.answer.wait_for(0ms), std::future_status::timeout);

  // The same sign-in still takes the right answer.
  opener.reset();
  ScopedFakeBrowser browser;
  // The script has to change before the reopen, because the reopen makes the browser fetch the
  // authorize page at once.
  accounts.script_authorize(AuthorizeScript::of(AuthorizeScript::Kind::code));
  ASSERT_TRUE(app().call("account_login_reopen").ok());
  auto signed_in = run.answer.get();
  ASSERT_TRUE(signed_in.ok()) << signed_in.error_message();
  EXPECT_EQ(signed_in.value["user"]["id"], "u-1");
  EXPECT_EQ(accounts.verified_exchanges(), 1u);
}

TEST_F(SignIn, TheBrowsersRefusalsEndTheSignIn) {
  ScopedFakeBrowser browser;
  struct Row {
    AuthorizeScript script;
    const char* kind;
    const char* message;
    // The cause the page words the failure by; null where the kind says it all.
    const char* cause;
  };
  // The values are raw query text. "a+b%3Cc" decodes to "a b<c", of which the message keeps only
  // "abc". The two codes of repeated letters sit on either side of the length limit: 513
  // characters are turned down before any exchange, while 512 reach the service and are refused
  // there. "ab+c" decodes to a code with a space in it, which is not accepted as a code.
  const Row rows[] = {
      {AuthorizeScript::refusal("access_denied"), "cancelled", "cancelled by the user", nullptr},
      {AuthorizeScript::refusal("a+b%3Cc"), "other", "the sign-in was refused: abc",
       "signInRefused"},
      {AuthorizeScript::code_value(std::string(513, 'c')), "other",
       "the browser returned no authorization code", "noSignInCode"},
      {AuthorizeScript::code_value("ab+c"), "other", "the browser returned no authorization code",
       "noSignInCode"},
      // A code the service never issued: the exchange is refused.
      {AuthorizeScript::code_value(std::string(512, 'c')), "http",
       "the server answered 400 INVALID_GRANT: the code is not valid", nullptr},
  };
  // The rows share one fixture, so each sign-in after the first also shows that a failed one does
  // not block the next.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.message);
    accounts.script_authorize(row.script);
    auto answer = login();
    EXPECT_EQ(answer.error_kind(), row.kind);
    EXPECT_EQ(answer.error_message(), row.message);
    // A record without a cause reads as null here, so the rows with a null cause also check that
    // none was given.
    EXPECT_EQ(answer.record.value("cause", nlohmann::json()),
              row.cause ? nlohmann::json(row.cause) : nlohmann::json());
  }
  // Checked once after the loop: had any row stored a user or a token, it would still be there.
  EXPECT_FALSE(account_file_read(test::read_text(path())).user);
  EXPECT_EQ(store->get(entry()), std::nullopt);
}

TEST_F(SignIn, CancelWhileWaitingEndsTheSignInAndClosesThePort) {
  ScopedFakeBrowser browser;
  accounts.script_authorize(AuthorizeScript::of(AuthorizeScript::Kind::no_redirect));
  auto run = start_login();
  wait_for_event(*run.channel, "waiting");
  // The browser shows the authorize page.
  ASSERT_TRUE(test::wait_until([&] { return accounts.authorize_queries().size() == 1; }));
  // The port is taken from the events, as the listener's port differs from one sign-in to the
  // next.
  const auto port = listener_port(*run.channel);
  ASSERT_NE(port, 0);
  auto cancel = app().call("account_login_cancel");
  ASSERT_TRUE(cancel.ok());
  EXPECT_TRUE(cancel.value.is_null());
  auto answer = run.answer.get();
  EXPECT_EQ(answer.error_kind(), "cancelled");
  EXPECT_EQ(answer.error_message(), "cancelled by the user");
  // Checked right after the answer, without a wait: the listener must be closed before the command
  // answers, not some time later.
  EXPECT_TRUE(port_refuses(port));
  // Nothing runs: cancel still answers null, reopen finds nothing.
  EXPECT_TRUE(app().call("account_login_cancel").ok());
  EXPECT_EQ(app().call("account_login_reopen").error_message(), "no sign-in is in progress");
}

TEST_F(SignIn, ASecondSignInCancelsTheOneThatWaits) {
  ScopedFakeBrowser browser;
  accounts.script_authorize(AuthorizeScript::of(AuthorizeScript::Kind::no_redirect));
  auto first = start_login();
  wait_for_event(*first.channel, "waiting");
  // Nothing else ends the first sign-in: its script never redirects and no cancel is sent, so the
  // first answer can only come because this one started.
  auto second = start_login();
  auto first_answer = first.answer.get();
  EXPECT_EQ(first_answer.error_kind(), "cancelled");
  wait_for_event(*second.channel, "waiting");
  EXPECT_NE(listener_port(*second.channel), listener_port(*first.channel));
  // The browser reaches the authorize page on its own time.
  ASSERT_TRUE(test::wait_until([&] { return accounts.authorize_queries().size() == 2; }));
  auto queries = accounts.authorize_queries();
  EXPECT_NE(queries[0][1], queries[1][1]);  // a new challenge
  EXPECT_NE(queries[0][3], queries[1][3]);  // a new state
  app().call("account_login_cancel");
  EXPECT_EQ(second.answer.get().error_kind(), "cancelled");
}

TEST_F(SignIn, ACancelAfterExchangingChangesNothing) {
  ScopedFakeBrowser browser;
  // Holds the code exchange inside the fake service until the cancel has been answered, so that
  // the cancel is certain to fall in the middle of it. The future is shared because the handler
  // keeps a copy of its own.
  std::promise<void> release;
  auto released = release.get_future().share();
  service.on_request([released](const test::FakeRequest& request, std::size_t) {
    // Only the exchange is held; the authorize page and the later calls must pass, or the sign-in
    // would never get this far or never end.
    if (request.path == "/api/auth/desktop/token") released.wait();
  });
  auto run = start_login();
  wait_for_event(*run.channel, "exchanging");
  // This call has to return while the exchange is still held, since the release comes after it. A
  // cancel that waited for the sign-in to end would hang the test.
  app().call("account_login_cancel");
  release.set_value();
  auto answer = run.answer.get();
  ASSERT_TRUE(answer.ok()) << answer.error_message();
  EXPECT_EQ(answer.value["signedIn"], true);
}

TEST_F(SignIn, NoAnswerWithinTheLimitIsATimeout) {
  ScopedFakeBrowser browser;
  // Shortens only the wait. The message checked below still says 5 minutes, as its wording does
  // not follow this value.
  state().browser_wait = 300ms;
  accounts.script_authorize(AuthorizeScript::of(AuthorizeScript::Kind::no_redirect));
  auto run = start_login();
  auto answer = run.answer.get();
  EXPECT_EQ(answer.error_kind(), "timeout");
  EXPECT_EQ(answer.error_message(), "no answer from the browser within 5 minutes");
  // The browser's own request may still be on its way.
  EXPECT_TRUE(test::wait_until([&] { return accounts.authorize_queries().size() == 1; }));
  EXPECT_TRUE(port_refuses(listener_port(*run.channel)));
}

TEST_F(SignIn, ABrowserThatDoesNotOpenIsToldAndTheSignInWaitsForThePageOpenedByHand) {
  std::optional<test::ScopedRecordingOpener> opener(std::in_place);
  (*opener)->fail_with("no handler for https");
  auto run = start_login();
  wait_for_event(*run.channel, "waiting");
  auto messages = run.channel->messages();
  ASSERT_EQ(event_types(*run.channel), (std::vector<std::string>{"browserFailed", "waiting"}));
  const std::string url = messages[0].json["url"];
  // The recording opener notes the address even when it is told to fail, so the event's URL can be
  // compared with the one it was asked to open.
  EXPECT_EQ(url, (*opener)->opened().at(0));
  EXPECT_EQ(messages[0].json["error"],
            (ojson{{"cause", "browserNotOpened"},
                   {"kind", "other"},
                   {"message", "could not open the browser: no handler for https"}}));
  // Opening it again is refused the same way, and said by the command.
  auto reopen = app().call("account_login_reopen");
  EXPECT_EQ(reopen.error_message(), "could not open the browser: no handler for https");
  EXPECT_EQ(reopen.record["cause"], "browserNotOpened");
  // The user opens the link by hand: the sign-in it belongs to completes.
  opener.reset();
  // Runs the fake browser directly, without any opener, as a user pasting the link would. The
  // listener must still be waiting although the page never opened by itself.
  auto by_hand = test::run_process({PELLMORA_SOURCE_DIR "/scripts/fake-browser", url});
  EXPECT_EQ(by_hand.exit_code, 0) << by_hand.err;
  auto answer = run.answer.get();
  ASSERT_TRUE(answer.ok()) << answer.error_message();
  EXPECT_EQ(answer.value["user"]["id"], "u-1");
  EXPECT_EQ(event_types(*run.channel),
            (std::vector<std::string>{"browserFailed", "waiting", "exchanging"}));
}

TEST_F(SignIn, ABrowserThatEndsInFailureAfterTakingThePageIsToldWhileTheSignInWaits) {
  test::ScopedRecordingOpener opener;
  auto run = start_login();
  wait_for_event(*run.channel, "waiting");
  // The program started for the page could not run.
  ASSERT_TRUE(opener->end_last_in_failure("chromium ended with exit status 1"));
  wait_for_event(*run.channel, "browserFailed");
  auto messages = run.channel->messages();
  // Here the failure comes after "waiting", because the page had been handed over before its
  // program ended. An opener that refuses at once puts "browserFailed" first and sends no
  // "browserOpened".
  ASSERT_EQ(event_types(*run.channel),
            (std::vector<std::string>{"browserOpened", "waiting", "browserFailed"}));
  EXPECT_EQ(messages[2].json["url"], messages[0].json["url"]);
  EXPECT_EQ(messages[2].json["error"]["message"],
            "could not open the browser: chromium ended with exit status 1");
  EXPECT_EQ(messages[2].json["error"]["cause"], "browserNotOpened");
  // Opened again, the page is opened news of its own on the sign-in's channel.
  ASSERT_TRUE(app().call("account_login_reopen").ok());
  // The first "browserOpened" is already on the channel, so only the count can tell the second
  // one.
  wait_for_event_count(*run.channel, "browserOpened", 2);
  app().call("account_login_cancel");
  EXPECT_EQ(run.answer.get().error_kind(), "cancelled");
  // Once the sign-in is over, how its browser fares is no news.
  EXPECT_TRUE(opener->end_last_in_failure("firefox ended with exit status 1"));
  EXPECT_EQ(
      event_types(*run.channel),
      (std::vector<std::string>{"browserOpened", "waiting", "browserFailed", "browserOpened"}));
}

TEST_F(SignIn, AProgramThatCannotOpenThePageIsTheBrowsersFailure) {
  // What the system's handler starts for a link, here a program that fails at once.
  test::TempDir dir;
  const auto program = dir.path() / "no-browser";
  test::write_text(program, "#!/bin/sh\nexit 3\n");
  // The script must be executable: the test is about a program that starts and then exits with 3,
  // not about one that cannot be started.
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  auto previous = platform::set_external_opener(platform::command_opener(program.string()));
  auto run = start_login();
  // The program ends on its own time, so its failure may come before or after "waiting". The test
  // waits for both and then looks for the failure wherever it stands in the list.
  wait_for_event(*run.channel, "browserFailed");
  wait_for_event(*run.channel, "waiting");
  for (const auto& message : run.channel->messages()) {
    if (message.json["type"] != "browserFailed") continue;
    EXPECT_EQ(message.json["error"]["message"],
              "could not open the browser: " + program.string() + " ended with exit status 3");
    EXPECT_EQ(message.json["error"]["cause"], "browserNotOpened");
  }
  app().call("account_login_cancel");
  EXPECT_EQ(run.answer.get().error_kind(), "cancelled");
  // Put back by hand, as no scope object does it here. A failed check above does not skip this
  // line: the EXPECTs go on, and the ASSERTs inside the wait helpers leave only the helpers.
  platform::set_external_opener(previous);
}

TEST_F(SignIn, ReopenOpensTheSameAuthorizePageAgain) {
  test::ScopedRecordingOpener opener;
  auto run = start_login();
  wait_for_event(*run.channel, "waiting");
  ASSERT_TRUE(app().call("account_login_reopen").ok());
  auto opened = opener->opened();
  // Equal addresses mean the reopen keeps the state, the challenge and the listener's port. A page
  // with new values would not match the sign-in that is waiting.
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[0], opened[1]);
  EXPECT_EQ(opened[0], run.channel->messages()[0].json["url"]);
  app().call("account_login_cancel");
  run.answer.get();
}

TEST_F(SignIn, AStoreThatRefusesTheTokenLeavesASessionForThisRunOnly) {
  ScopedFakeBrowser browser;
  // The sign-in still succeeds, but account.json must not name a user or a session whose token was
  // not kept. The server and the device id stay as they were.
  store->fail_with("the keyring is locked");
  auto answer = login();
  ASSERT_TRUE(answer.ok()) << answer.error_message();
  EXPECT_EQ(answer.value["user"]["id"], "u-1");
  auto stored = account_file_read(test::read_text(path()));
  EXPECT_FALSE(stored.user);
  EXPECT_FALSE(stored.session_id);
  EXPECT_EQ(stored.server, service.base_url());
  EXPECT_EQ(stored.device_id, kSignInDeviceId);
}

// Another window on the data folder may be refreshing the session at any time: sign-in,
// refresh and sign-out each change the stored session only under the lock they all take, so
// that no refresh stores its user's token over a sign-in or a sign-out made meanwhile.
TEST_F(SignIn, SignInRefreshAndSignOutChangeTheStoredSessionOnlyUnderTheSharedLock) {
  ScopedFakeBrowser browser;
  auto answer = login();
  ASSERT_TRUE(answer.ok()) << answer.error_message();
  // The registration is let through before the tokens expire, so that the refresh counted below
  // comes from the GET alone.
  ASSERT_TRUE(test::wait_until([&] { return accounts.devices().contains(kSignInDeviceId); }));
  // The next authorised call then has to refresh first, which stores a new token: the second of
  // the changes checked at the end.
  accounts.expire_access_tokens();
  EXPECT_EQ(block_on(api_call(*client, "GET", "/api/auth/me")).status, 200);
  EXPECT_EQ(accounts.refresh_calls(), 1u);
  auto signed_out = app().call("account_logout");
  ASSERT_TRUE(signed_out.ok()) << signed_out.error_message();
  EXPECT_EQ(signed_out.value["signedIn"], false);
  // In order: the sign-in stores its token, the refresh stores the one that replaces it, and the
  // sign-out removes the entry. A change made outside the lock would read "with the lock free" at
  // its place in the list.
  EXPECT_EQ(store->changes(), (std::vector<std::string>{"set under the lock", "set under the lock",
                                                        "remove under the lock"}));
}

TEST_F(SignIn, AUserAnswerWithoutAnIdStoresNothing) {
  ScopedFakeBrowser browser;
  struct Row {
    test::FakeResponse me;
    const char* message;
  };
  // An empty id counts the same as a missing one. The last body is JSON cut off after "id":, and
  // its message is given only up to the column number, which is why the check below compares the
  // start of the message.
  const Row rows[] = {
      {test::FakeResponse::json(200, {{"id", ""}, {"email", "x@example.com"}}),
       "the server did not return the user"},
      {test::FakeResponse::json(200, {{"email", "x@example.com"}}),
       "the server did not return the user"},
      {test::FakeResponse::text(200, "{\"id\":", "application/json"),
       "unexpected response from the server (Eof error at line 1, column "},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.message);
    // The exchange itself succeeds in these rows; it is the request for the user after it that
    // goes wrong, so nothing may be stored before the user is known.
    service.script("GET", "/api/auth/me", row.me);
    auto answer = login();
    EXPECT_EQ(answer.error_kind(), "other");
    EXPECT_TRUE(answer.error_message().starts_with(row.message)) << answer.error_message();
  }
  EXPECT_FALSE(account_file_read(test::read_text(path())).user);
  EXPECT_EQ(store->get(entry()), std::nullopt);
  EXPECT_EQ(client->session_generation(), 0u);
  EXPECT_FALSE(api_fresh_token(*client, nullptr));
}

TEST_F(SignIn, TheAuthorizeQueryCarriesTheCanonicalDeviceIdAndTheEncodedName) {
  device_id = "{3F2504E0-4F89-41D3-9A0C-0305E82C3301}";
  // The framework has already run SetUp once. This second run writes the braced, upper-case id to
  // the file of a new app and builds a new client from it, while the service and the store stay
  // the same.
  SetUp();
  test::ScopedRecordingOpener opener;
  auto run = start_login();
  wait_for_event(*run.channel, "waiting");
  const std::string url = opener->opened().at(0);
  EXPECT_NE(
      url.find("&device_id=3f2504e0-4f89-41d3-9a0c-0305e82c3301&platform=linux&app_version=0.2.0"),
      std::string::npos)
      << url;
  // The "&" at the end makes the whole encoded value match; without it a longer name with the same
  // beginning would pass too.
  EXPECT_NE(url.find("&device_name=" + form_urlencode(device_name()) + "&"), std::string::npos);
  app().call("account_login_cancel");
  run.answer.get();
}

// The program as it runs, with the system's own handler for https links: an application whose
// program cannot run (a browser refusing to start) is the sign-in's browser that did not open.
TEST(SignInWithTheSystemsHandler, AHandlerProgramThatFailsIsTold) {
  test::TempDir dir;
  const std::string root = dir.path().string();
  AccountFile account;
  account.version = 1;
  // Never asked: the browser never gets as far as the service.
  account.server = "http://127.0.0.1:9";
  account.device_id = kSignInDeviceId;
  // The path has to match the XDG_DATA_HOME given to the process below, since the program looks
  // for its account in its own folder under it.
  account_file_write(dir.path() / "data" / "net.ternwick.pellmora" / "account.json", account);
  const auto program = dir.path() / "no-browser";
  test::write_text(program, "#!/bin/sh\nexit 4\n");
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  std::filesystem::create_directories(dir.path() / "data" / "applications");
  std::filesystem::create_directories(dir.path() / "config");
  // The desktop entry makes the failing script an application for web links, with %u standing for
  // the address. mimeapps.list then makes it the default for http and https, so the system's
  // handler has to choose it.
  test::write_text(dir.path() / "data" / "applications" / "no-browser.desktop",
                   "[Desktop Entry]\nType=Application\nName=No Browser\nExec=" + program.string() +
                       " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
  test::write_text(dir.path() / "config" / "mimeapps.list",
                   "[Default Applications]\nx-scheme-handler/http=no-browser.desktop\n"
                   "x-scheme-handler/https=no-browser.desktop\n");
  // The sign-in runs in the background so that the script can go on. The wait comes before the
  // cancel, or the sign-in could end before the browser's failure is told, and the last line
  // collects the sign-in's own answer.
  const std::string script =
      R"({"cmd":"account_login","args":{"onEvent":"$channel"},"background":true})"
      "\n"
      R"({"waitFor":{"type":"browserFailed"}})"
      "\n"
      R"({"cmd":"account_login_cancel","args":{}})"
      "\n"
      R"({"await":true})"
      "\n";
  // The environment keeps the machine's own setup out: home, data and configuration all lie in the
  // temporary folder, the system-wide folders point to one that does not exist, and the bus
  // address names a socket nobody listens on. The default browser of whoever runs the test is so
  // never started.
  auto result =
      test::run_process({PELLMORA_INVOKE_PATH, "--script", "--timeout", "30", "get_app_info", "{}"},
                        {{"HOME", root + "/home"},
                         {"XDG_DATA_HOME", root + "/data"},
                         {"XDG_DATA_DIRS", root + "/none"},
                         {"XDG_CONFIG_HOME", root + "/config"},
                         {"XDG_CONFIG_DIRS", root + "/none"},
                         {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + root + "/no-bus"}},
                        script);
  auto [answers, messages] = test::invoke_output(result);
  std::vector<std::string> types;
  nlohmann::json failure;
  for (const auto& message : messages) {
    types.push_back(message["type"]);
    if (message["type"] == "browserFailed") failure = message["error"];
  }
  ASSERT_FALSE(failure.is_null()) << result.out << result.err;
  // The message names the application by the Name of its desktop entry, where a plain command is
  // named by its path. The status is the script's exit code, 4.
  EXPECT_EQ(failure["message"], "could not open the browser: No Browser ended with exit status 4");
  EXPECT_EQ(failure["cause"], "browserNotOpened");
  // Exactly one: the same failure must not be told a second time.
  EXPECT_EQ(std::count(types.begin(), types.end(), "browserFailed"), 1);
  // The sign-in waited for the page opened by hand until it was cancelled.
  EXPECT_EQ(std::count_if(answers.begin(), answers.end(),
                          [](const auto& answer) {
                            // Only the sign-in's answer can match, since the cancel command itself
                            // answers without an error.
                            return answer.contains("error") &&
                                   answer["error"]["kind"] == "cancelled";
                          }),
            1)
      << result.out;
}

}  // namespace
}  // namespace pel
