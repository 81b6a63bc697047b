// Password and keyboard-interactive logins, and how each question can be cancelled, against a
// scripted server of our own on loopback.
#include <gtest/gtest.h>

#include <fstream>

#include "ssh/session/auth_keyboard.h"
#include "support/login_driver.h"
#include "support/process.h"
#include "support/scripted_ssh_server.h"
#include "support/sshd_server.h"

namespace pel {
namespace {

using nlohmann::json;
using test::KeyboardRound;
using test::ServerScript;
using test::UserReply;
using Strings = std::vector<std::string>;

constexpr int kByApplication = 11;  // SSH_DISCONNECT_BY_APPLICATION

// The flag beside each prompt is its echo setting. One prompt of each kind makes a mix-up of the
// two visible in the question text.
const KeyboardRound kTwoQuestions{"Check", "Answer both", {{"Code: ", true}, {"PIN: ", false}}};
// This is how the login driver writes out kTwoQuestions: name, instruction, then each prompt with
// its echo setting. The two have to be changed together.
const char* kTwoQuestionsText = "keyboard Check/Answer both: Code: [echo] PIN: [hidden]";
const KeyboardRound kNoQuestions{"", "", {}};
// With an empty name and instruction this round is written as "keyboard /: Token: [hidden]".
const KeyboardRound kOneQuestion{"", "", {{"Token: ", false}}};

// The rows fill this struct by position, so the order of the fields is part of every table below.
struct PromptRow {
  const char* label;
  ServerScript script;
  std::vector<UserReply> replies;
  Strings questions;
  std::string error_kind;  // "" = logged in
  // Entries look like "keyboard-start" for the opening request, "keyboard:123|456" for the answers
  // of one round joined by a bar, and "password:a" for a password attempt.
  Strings server_saw;      // what the server was sent, in order
};

// Each test gets a fresh fixture and so a fresh app, but the rows within one test share it. For
// every row, run() starts a new server, trusts its key and rewrites the config, then logs in and
// compares what the user was asked with what the server received.
class AuthPrompts : public ::testing::Test {
 public:
  test::TestApp app;

  void run(const PromptRow& row) {
    SCOPED_TRACE(row.label);
    test::ScriptedSshServer server(row.script);
    test::trust_host_key(app, server.port(), server.host_key_algorithm(), server.host_key_base64());
    // The user is fixed as tester so that the questions and error messages can be compared as
    // plain text.
    test::write_ssh_config(app.home(), "Host box\n  HostName 127.0.0.1\n  Port " +
                                           std::to_string(server.port()) + "\n  User tester\n");
    auto run = test::run_login(app, "box", row.replies);
    EXPECT_EQ(run.questions, row.questions);
    if (row.error_kind.empty()) {
      // A failed assertion leaves only this call of run(), so the loop in the test goes on with
      // the next row.
      ASSERT_TRUE(run.result.ok()) << run.result.error_message() << run.result.text;
      // A login that worked leaves a session open. It is closed here so that the server can become
      // idle in the wait below.
      app.call("ssh_disconnect", {{"sessionId", run.result.value["sessionId"]}});
    } else {
      EXPECT_EQ(run.result.error_kind(), row.error_kind) << run.result.error_message();
    }
    // The server's records are read only after it is idle, because it may still be working through
    // the end of the connection when the login returns.
    ASSERT_TRUE(server.wait_idle(std::chrono::seconds(20)));
    EXPECT_EQ(server.requests(), row.server_saw);
    // All attempts of a row must share one connection; a client that reconnected for a retry would
    // show up here as a second one.
    EXPECT_EQ(server.connections(), 1u);
  }
};

TEST_F(AuthPrompts, KeyboardInteractiveRounds) {
  ServerScript two_questions{.methods = SSH_AUTH_METHOD_INTERACTIVE,
                             .keyboard_rounds = {kTwoQuestions},
                             .keyboard_answers = {"123", "456"}};
  // The first round has no prompt, so the only expected answer is the "tok" of the second. The
  // server still records an empty "keyboard:" entry for the silent round.
  ServerScript silent_round_first{.methods = SSH_AUTH_METHOD_INTERACTIVE,
                                  .keyboard_rounds = {kNoQuestions, kOneQuestion},
                                  .keyboard_answers = {"tok"}};
  // The server has a password but does not list the method, so a password question after the
  // refusal would break the expected list.
  ServerScript no_password_listed{.methods = SSH_AUTH_METHOD_INTERACTIVE,
                                  .password = "never asked",
                                  .keyboard_rounds = {kOneQuestion},
                                  .keyboard_answers = {"right"}};
  // Missing values are sent as empty strings: "123" alone reaches the server as "keyboard:123|",
  // and an empty list as "keyboard:|". Both are refused, which gives authFailed and not cancelled.
  const PromptRow rows[] = {
      {"two prompts in one round",
       two_questions,
       {UserReply::values({"123", "456"})},
       {kTwoQuestionsText},
       "",
       {"keyboard-start", "keyboard:123|456"}},
      {"a round without prompts is answered without the user",
       silent_round_first,
       {UserReply::values({"tok"})},
       {"keyboard /: Token: [hidden]"},
       "",
       {"keyboard-start", "keyboard:", "keyboard:tok"}},
      // libssh sends exactly one answer per prompt: extra values are dropped and missing ones
      // go out empty, so the server never sees three answers to two prompts.
      {"three values for two prompts",
       two_questions,
       {UserReply::values({"123", "456", "789"})},
       {kTwoQuestionsText},
       "",
       {"keyboard-start", "keyboard:123|456"}},
      {"one value for two prompts",
       two_questions,
       {UserReply::values({"123"})},
       {kTwoQuestionsText},
       "authFailed",
       {"keyboard-start", "keyboard:123|"}},
      {"[] is an answer, not a cancel",
       two_questions,
       {UserReply::values(json::array())},
       {kTwoQuestionsText},
       "authFailed",
       {"keyboard-start", "keyboard:|"}},
      {"a refusal that does not list password ends the login",
       no_password_listed,
       {UserReply::values({"wrong"})},
       {"keyboard /: Token: [hidden]"},
       "authFailed",
       {"keyboard-start", "keyboard:wrong"}},
  };
  for (const auto& row : rows) run(row);
}

// The server keeps sending rounds without ever accepting, so only the client's own cap can end the
// login. The case without prompts matters because no user is involved there who could stop it.
TEST_F(AuthPrompts, EndlessKeyboardRoundsAreCutOffWithOneDisconnect) {
  struct Case {
    const char* label;
    KeyboardRound round;
    bool asks_user;
  } cases[] = {{"rounds with a prompt", kOneQuestion, true},
               {"rounds without prompts", kNoQuestions, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case has its own app instead of the fixture's, so nothing from the first login carries
    // over into the second.
    test::TestApp fresh;
    // Password is listed as well, so stopping after the cap is shown to end the whole login and
    // not just to move on to the next method.
    test::ScriptedSshServer server(
        {.methods = SSH_AUTH_METHOD_INTERACTIVE | SSH_AUTH_METHOD_PASSWORD,
         .password = "never asked",
         .keyboard_rounds = {c.round},
         .endless_keyboard = true});
    test::trust_host_key(fresh, server.port(), server.host_key_algorithm(),
                         server.host_key_base64());
    test::write_ssh_config(fresh.home(), "Host box\n  HostName 127.0.0.1\n  Port " +
                                             std::to_string(server.port()) + "\n  User tester\n");
    // There is one reply more than the cap, so a client that went a round too far would have an
    // answer ready and would be caught by the counts below.
    std::vector<UserReply> replies(kKeyboardInteractiveRounds + 1, UserReply::values({"again"}));
    auto run = test::run_login(fresh, "box", replies);
    EXPECT_EQ(run.result.error_kind(), "authFailed");
    EXPECT_EQ(run.result.error_message(), "authentication failed for tester@127.0.0.1");
    // A round without prompts never reaches the user, so that case expects no question although
    // the server gets the same number of answers.
    EXPECT_EQ(run.questions.size(), c.asks_user ? std::size_t(kKeyboardInteractiveRounds) : 0u)
        << "every round the server sent was answered up to the cap, then no password was asked";
    ASSERT_TRUE(server.wait_idle(std::chrono::seconds(20)));
    auto saw = server.requests();
    // The colon in the prefix keeps the opening "keyboard-start" out of the count, so only
    // answered rounds are counted.
    EXPECT_EQ(std::count_if(saw.begin(), saw.end(),
                            [](const auto& r) { return r.rfind("keyboard:", 0) == 0; }),
              kKeyboardInteractiveRounds);
    // Comparing the whole list checks both the reason and that exactly one disconnect was sent.
    EXPECT_EQ(server.disconnect_reasons(), std::vector<int>{kByApplication})
        << "the client said goodbye instead of dropping the line";
  }
}

TEST_F(AuthPrompts, Passwords) {
  ServerScript password_only{.methods = SSH_AUTH_METHOD_PASSWORD, .password = "s3cret"};
  // Only the first value of a reply is used, so {"b", "ignored"} sends "b". An empty string is
  // sent to the server and refused like any wrong password, which costs an attempt and does not
  // cancel.
  const PromptRow rows[] = {
      {"right at once",
       password_only,
       {UserReply::values({"s3cret"})},
       {"password tester@127.0.0.1 retry=false"},
       "",
       {"keyboard-start", "password:s3cret"}},
      {"right at the third question",
       password_only,
       {UserReply::values({"a"}), UserReply::values({"b", "ignored"}),
        UserReply::values({"s3cret"})},
       {"password tester@127.0.0.1 retry=false", "password tester@127.0.0.1 retry=true",
        "password tester@127.0.0.1 retry=true"},
       "",
       {"keyboard-start", "password:a", "password:b", "password:s3cret"}},
      {"an empty password is a password",
       password_only,
       {UserReply::values({""}), UserReply::values({"s3cret"})},
       {"password tester@127.0.0.1 retry=false", "password tester@127.0.0.1 retry=true"},
       "",
       {"keyboard-start", "password:", "password:s3cret"}},
  };
  for (const auto& row : rows) run(row);
}

// Unlike a cancelled question, running out of attempts gives authFailed. The three refusals must
// also end in a proper disconnect on the one connection.
TEST_F(AuthPrompts, ThreeWrongPasswordsEndWithOneDisconnect) {
  test::ScriptedSshServer server({.methods = SSH_AUTH_METHOD_PASSWORD, .password = "s3cret"});
  test::trust_host_key(app, server.port(), server.host_key_algorithm(), server.host_key_base64());
  test::write_ssh_config(app.home(), "Host box\n  HostName 127.0.0.1\n  Port " +
                                         std::to_string(server.port()) + "\n  User tester\n");
  // The fourth reply is the right password, so a client that asked once more would log in and fail
  // the checks below.
  auto run = test::run_login(app, "box",
                             {UserReply::values({"a"}), UserReply::values({"b"}),
                              UserReply::values({"c"}), UserReply::values({"s3cret"})});
  EXPECT_EQ(run.result.error_kind(), "authFailed");
  EXPECT_EQ(run.result.error_message(), "authentication failed for tester@127.0.0.1");
  EXPECT_EQ(run.questions.size(), 3u) << "no fourth question";
  ASSERT_TRUE(server.wait_idle(std::chrono::seconds(20)));
  // Nothing has said which methods the server takes before its first refusal, so
  // keyboard-interactive is tried first.
  EXPECT_EQ(server.requests(),
            (Strings{"keyboard-start", "password:a", "password:b", "password:c"}));
  EXPECT_EQ(server.connections(), 1u);
  EXPECT_EQ(server.disconnect_reasons(), std::vector<int>{kByApplication});
}

// For a password, null, an empty list, a missing values key and a closed page all mean cancel, and
// the server must receive no password for that question. For a keyboard round an empty list counts
// as an answer, so it has no row here. Cancelling ends the whole login and does not fall through
// to the next method.
TEST_F(AuthPrompts, EveryQuestionCanBeCancelled) {
  ServerScript password_only{.methods = SSH_AUTH_METHOD_PASSWORD, .password = "s3cret"};
  // The replies "9" and "9" differ from the expected "1" and "2", so the round is refused and the
  // login moves on to the password, whose question can then be cancelled too.
  ServerScript keyboard_then_password{
      .methods = SSH_AUTH_METHOD_INTERACTIVE | SSH_AUTH_METHOD_PASSWORD,
      .password = "s3cret",
      .keyboard_rounds = {kTwoQuestions},
      .keyboard_answers = {"1", "2"}};
  const std::string password_question = "password tester@127.0.0.1 retry=false";
  // Where the keyboard round is cancelled, the question list stops there even though the server
  // also takes a password.
  const PromptRow rows[] = {
      {"password: values null",
       password_only,
       {UserReply::values(nullptr)},
       {password_question},
       "cancelled",
       {"keyboard-start"}},
      {"password: values []",
       password_only,
       {UserReply::values(json::array())},
       {password_question},
       "cancelled",
       {"keyboard-start"}},
      {"password: no values key",
       password_only,
       {UserReply{json::object()}},
       {password_question},
       "cancelled",
       {"keyboard-start"}},
      {"password: the page went away",
       password_only,
       {UserReply::close_page()},
       {password_question},
       "cancelled",
       {"keyboard-start"}},
      {"password: cancelled at the second question",
       password_only,
       {UserReply::values({"wrong"}), UserReply::values(nullptr)},
       {password_question, "password tester@127.0.0.1 retry=true"},
       "cancelled",
       {"keyboard-start", "password:wrong"}},
      {"keyboard: values null",
       keyboard_then_password,
       {UserReply::values(nullptr)},
       {kTwoQuestionsText},
       "cancelled",
       {"keyboard-start"}},
      {"keyboard: the page went away",
       keyboard_then_password,
       {UserReply::close_page()},
       {kTwoQuestionsText},
       "cancelled",
       {"keyboard-start"}},
      {"keyboard refused, then the password question cancelled",
       keyboard_then_password,
       {UserReply::values({"9", "9"}), UserReply::values(nullptr)},
       {kTwoQuestionsText, password_question},
       "cancelled",
       {"keyboard-start", "keyboard:9|9"}},
  };
  for (const auto& row : rows) run(row);
}

// The server accepts the first key but then asks for a password as well, and it changes its list
// of methods. The client has to follow the new list and not the one it got at the start.
TEST_F(AuthPrompts, AKeyThatIsOnlyAPartialSuccessLeadsStraightToThePassword) {
  test::TempDir keys;
  // The key has no passphrase, so using it raises no question. The returned path is the private
  // key, with the public half beside it under the same name plus .pub.
  auto make_key = [&](const std::string& name) {
    auto path = keys.path() / name;
    test::run_process(
        {"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "", "-f", path.string()});
    return path;
  };
  const auto first = make_key("first");
  const auto second = make_key("second");
  std::string accepted = test::read_text(first.string() + ".pub");
  // The key file ends with a line break, and an empty comment may leave a space before it. Both
  // are cut so that the text ends with the key itself: "ssh-ed25519 KEY \n" becomes "ssh-ed25519
  // KEY".
  accepted.erase(accepted.find_last_not_of(" \n") + 1);
  // The methods before the key include keyboard-interactive with a working round, so a client that
  // kept to the old list would have something to try and would leave a trace in the requests.
  test::ScriptedSshServer server({.methods = SSH_AUTH_METHOD_PUBLICKEY |
                                             SSH_AUTH_METHOD_INTERACTIVE | SSH_AUTH_METHOD_PASSWORD,
                                  .accepted_key = accepted,
                                  .methods_after_key = SSH_AUTH_METHOD_PASSWORD,
                                  .password = "s3cret",
                                  .keyboard_rounds = {kOneQuestion},
                                  .keyboard_answers = {"x"}});
  test::trust_host_key(app, server.port(), server.host_key_algorithm(), server.host_key_base64());
  // The accepted key is listed first, so the second file could only be offered after the partial
  // success.
  test::write_ssh_config(app.home(), "Host box\n  HostName 127.0.0.1\n  Port " +
                                         std::to_string(server.port()) +
                                         "\n  User tester\n  IdentityFile " + first.string() +
                                         "\n  IdentityFile " + second.string() + "\n");
  auto run = test::run_login(app, "box", {UserReply::values({"s3cret"})});
  ASSERT_TRUE(run.result.ok()) << run.result.error_message();
  // The refusal-free path leads to a first password question, so retry is false even though
  // another method came before it.
  EXPECT_EQ(run.questions, Strings{"password tester@127.0.0.1 retry=false"});
  app.call("ssh_disconnect", {{"sessionId", run.result.value["sessionId"]}});
  ASSERT_TRUE(server.wait_idle(std::chrono::seconds(20)));
  // The second key and keyboard-interactive are passed over once only password is listed.
  EXPECT_EQ(server.requests(), (Strings{"publickey", "password:s3cret"}));
}

}  // namespace
}  // namespace pel
