// Key logins against a real sshd: the user's OpenSSH agent, the second agent, IdentitiesOnly,
// identity files and their passphrases, and a server that gives up after too many tries.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <optional>

#include "ssh/config/ssh_config.h"
#include "support/login_driver.h"
#include "support/process.h"
#include "support/ssh_agent.h"
#include "support/sshd_server.h"

namespace pel {
namespace {

using nlohmann::json;
using test::UserReply;
using Strings = std::vector<std::string>;

// The default key is an unencrypted ed25519 key the server accepts. With authorized set to false
// the key pair is still made, so a client can offer it and be refused.
struct KeyPlan {
  std::string name;
  std::string passphrase;  // "" = not encrypted
  bool authorized = true;
  std::string type = "ed25519";
};

// An agent holding keys by name; "confirm:" before a name adds it with -c, so the agent never
// signs with it.
struct AgentPlan {
  // Keys are added to the agent in this order, which matters where one row puts a key that cannot
  // sign before one that can.
  Strings keys;
  bool unreachable = false;  // the socket variable names a path where nothing listens
};

// Rows are written with designated initializers, so a new field must keep its place in the
// declared order and have a default that leaves the existing rows unchanged.
struct Row {
  const char* label;
  std::vector<KeyPlan> keys;
  // Three states differ here: no value leaves the socket unset, AgentPlan{} starts an agent
  // holding no key, and AgentPlan{{}, true} points the socket at a path where no agent was
  // started.
  std::optional<AgentPlan> openssh;
  std::optional<AgentPlan> pageant;
  // A name need not belong to a key that was made. Rows use "missing" so that the config has an
  // IdentityFile line, and the default names stay out of play, without giving the login a usable
  // file.
  Strings identity_files;  // key names; none = the default ~/.ssh names
  Strings extra_config;
  Strings remove;  // files of the server folder removed before connecting
  std::vector<std::pair<std::string, std::string>> home_keys;  // ~/.ssh/{first} = key {second}
  std::vector<UserReply> replies;
  Strings questions;       // with {folder} for the server's folder
  std::string error_kind;  // "" = logged in
  test::SshdOptions sshd = {};
};

// The search restarts from the beginning after each replacement, so it ends only if the folder's
// own path does not contain the marker. With the folder /tmp/x, "passphrase {folder}/locked
// retry=false" becomes "passphrase /tmp/x/locked retry=false".
std::string expand(std::string text, const std::filesystem::path& folder) {
  const std::string marker = "{folder}";
  for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker))
    text.replace(at, marker.size(), folder.string());
  return text;
}

// Builds the world a row describes, logs in once and compares the questions and the outcome. The
// order of the steps matters: keys must exist before agents load them, agents must run before the
// app learns their sockets, and files are removed only after the agents have read them.
void run_row(const Row& row) {
  SCOPED_TRACE(row.label);
  test::SshdServer server(row.sshd);
  for (const auto& key : row.keys)
    server.make_client_key(key.name, key.passphrase, key.authorized, key.type);

  // The agents are owned here so that they keep running until the login at the end of the function
  // is over.
  std::vector<std::unique_ptr<test::SshAgent>> agents;
  auto start_agent = [&](const std::optional<AgentPlan>& plan,
                         std::optional<std::filesystem::path>& socket) {
    // Returning early leaves the optional empty, which is how a row says that this agent is not
    // configured at all.
    if (!plan) return;
    if (plan->unreachable) {
      // The path lies in the server's own folder and no agent is started for it, so connecting to
      // it fails.
      socket = server.folder() / "no-agent.sock";
      return;
    }
    agents.push_back(std::make_unique<test::SshAgent>());
    for (const auto& name : plan->keys) {
      // rfind with position 0 is a starts-with test. "confirm:authorized" matches, and dropping
      // the 8 characters of the prefix leaves the key file name "authorized".
      const bool confirm = name.rfind("confirm:", 0) == 0;
      agents.back()->add(server.folder() / (confirm ? name.substr(8) : name),
                         confirm ? Strings{"-c"} : Strings{});
    }
    socket = agents.back()->socket();
  };
  AgentSockets sockets;
  start_agent(row.openssh, sockets.openssh);
  start_agent(row.pageant, sockets.pageant);
  // The callback copies the sockets into the app's places, so both start_agent calls have to come
  // before this line.
  test::TestApp app(true, [&](Places& places) { places.agents = sockets; });
  // Trusting the host key beforehand keeps the host key question out of the login, so the recorded
  // questions are only about keys.
  test::trust_host_key(app, server.port(), server.host_key_algorithm(), server.host_key_base64());

  // An agent keeps a key in memory once it is added, so removing the private file here leaves a
  // key that only the agent can use. Removing it any earlier would make the add fail.
  for (const auto& name : row.remove) std::filesystem::remove(server.folder() / name);
  std::filesystem::create_directories(app.home() / ".ssh");
  // Only the named file is copied, so the .pub that belongs to a key does not come along unless a
  // row lists it too.
  for (const auto& [file, key] : row.home_keys)
    std::filesystem::copy_file(server.folder() / key, app.home() / ".ssh" / file);

  std::string config =
      "Host box\n  HostName 127.0.0.1\n  Port " + std::to_string(server.port()) + "\n";
  // The IdentityFile lines keep the order of the row, and the expected questions depend on it. An
  // empty list writes no line, which leaves the default names in force.
  for (const auto& name : row.identity_files)
    config += "  IdentityFile " + (server.folder() / name).string() + "\n";
  // The extra lines follow the Host line and so apply to box alone.
  for (const auto& line : row.extra_config) config += "  " + line + "\n";
  test::write_ssh_config(app.home(), config);

  auto run = test::run_login(app, "box", row.replies);
  Strings expected;
  for (const auto& question : row.questions) expected.push_back(expand(question, server.folder()));
  // A mismatch here does not end the row, so the outcome below is still checked and both failures
  // show in one run.
  EXPECT_EQ(run.questions, expected);
  if (row.error_kind.empty()) {
    EXPECT_TRUE(run.result.ok()) << run.result.error_message() << run.result.text;
  } else {
    EXPECT_EQ(run.result.error_kind(), row.error_kind) << run.result.error_message();
    // The text after the prefix is left open, because it describes how the connection broke and is
    // not fixed by the row.
    if (row.error_kind == "ssh") EXPECT_EQ(run.result.error_message().rfind("ssh: ", 0), 0u);
    // The config has no User line, so the login goes out under the local user name, and the
    // message must show that name.
    if (row.error_kind == "authFailed") {
      EXPECT_EQ(run.result.error_message(),
                "authentication failed for " + app.places().local_user + "@127.0.0.1");
    }
  }
}

const KeyPlan kAuthorized{"authorized"};
const KeyPlan kAuthorizedToo{"authorized_too"};
const KeyPlan kStranger{"stranger", "", false};
const KeyPlan kStrangerToo{"stranger_too", "", false};
const KeyPlan kStrangerThree{"stranger_three", "", false};
// The two encrypted keys have different passphrases, so a reply meant for one cannot open the
// other. Both are authorized, so a login that fails with them fails because of the passphrase and
// not because the server refused the key.
const KeyPlan kLocked{"locked", "right", true};
const KeyPlan kLockedToo{"locked_too", "other", true};

// What decides is whether the server refused a key from the first agent. An unreachable agent, an
// empty one, or one that would not sign leaves the way open to the second, while a single refused
// key closes it. In the first row the locked identity file would bring up a passphrase question,
// so the empty question list shows that the agent key came first.
TEST(AuthAgents, AgentsComeFirstAndTheSecondOnlyWhenTheFirstTriedNothing) {
  const Row rows[] = {
      {.label = "an accepted agent key logs in without a question",
       .keys = {kAuthorized, kLocked},
       .openssh = AgentPlan{{"authorized"}},
       .identity_files = {"locked"}},
      {.label = "all agent keys refused: the identity files follow",
       .keys = {kStranger, kStrangerToo, kLocked},
       .openssh = AgentPlan{{"stranger", "stranger_too"}},
       .identity_files = {"locked"},
       .replies = {UserReply::values({"right"})},
       .questions = {"passphrase {folder}/locked retry=false"}},
      {.label = "a key the agent will not sign with is passed over for the next one",
       .keys = {kAuthorized, kAuthorizedToo},
       .openssh = AgentPlan{{"confirm:authorized", "authorized_too"}},
       .identity_files = {"missing"}},
      {.label = "a refusal by the first agent means the second is not asked",
       .keys = {kStranger, kAuthorized},
       .openssh = AgentPlan{{"stranger"}},
       .pageant = AgentPlan{{"authorized"}},
       .identity_files = {"missing"},
       .error_kind = "authFailed"},
      {.label = "the second agent is asked when the first cannot be reached",
       .keys = {kAuthorized},
       .openssh = AgentPlan{{}, true},
       .pageant = AgentPlan{{"authorized"}},
       .identity_files = {"missing"}},
      {.label = "the second agent is asked when the first holds no key",
       .keys = {kAuthorized},
       .openssh = AgentPlan{},
       .pageant = AgentPlan{{"authorized"}},
       .identity_files = {"missing"}},
      {.label = "the second agent is asked when the first only failed to sign",
       .keys = {kAuthorized, kAuthorizedToo},
       .openssh = AgentPlan{{"confirm:authorized"}},
       .pageant = AgentPlan{{"authorized_too"}},
       .identity_files = {"missing"}},
  };
  for (const auto& row : rows) run_row(row);
}

// With IdentitiesOnly an agent key counts only if its public half is known from an identity file.
// Removing "authorized" leaves "authorized.pub", so the agent key still matches; removing
// "locked.pub" leaves an encrypted file that can be tried only by asking for its passphrase. The
// last row repeats the first without the option and logs in.
TEST(AuthAgents, IdentitiesOnlyOffersOnlyTheAgentKeysOfTheIdentityFiles) {
  const Row rows[] = {
      {.label = "an agent key without an identity file is not offered",
       .keys = {kAuthorized, kStranger},
       .openssh = AgentPlan{{"authorized"}},
       .identity_files = {"stranger"},
       .extra_config = {"IdentitiesOnly yes"},
       .error_kind = "authFailed"},
      {.label = "the .pub beside a missing private key lets the agent key through",
       .keys = {kAuthorized},
       .openssh = AgentPlan{{"authorized"}},
       .identity_files = {"authorized"},
       .extra_config = {"IdentitiesOnly yes"},
       .remove = {"authorized"}},
      {.label = "without its .pub the file is still tried, but no agent key is offered",
       .keys = {kAuthorized, kLocked},
       .openssh = AgentPlan{{"authorized"}},
       .identity_files = {"locked"},
       .extra_config = {"IdentitiesOnly yes"},
       .remove = {"locked.pub"},
       .replies = {UserReply::values(nullptr)},
       .questions = {"passphrase {folder}/locked retry=false"},
       .error_kind = "authFailed"},
      {.label = "without it every agent key may be offered",
       .keys = {kAuthorized, kStranger},
       .openssh = AgentPlan{{"authorized"}},
       .identity_files = {"stranger"}},
  };
  for (const auto& row : rows) run_row(row);
}

TEST(AuthAgents, IdentityFilesAndTheirPassphrases) {
  // The retry flag belongs to one key file: it is false at that file's first question and true at
  // the later ones, and it starts again at false for the next file.
  const std::string locked_first = "passphrase {folder}/locked retry=false";
  const std::string locked_again = "passphrase {folder}/locked retry=true";
  // Null, an empty list and a closed page all give up on the key at once, while a list holding an
  // empty string uses up one attempt. In the second row "wrong", "wrong again" and "" spend the
  // three attempts for locked, so "other" goes to locked_too and opens it.
  const Row rows[] = {
      {.label = "the right passphrase",
       .keys = {kLocked},
       .identity_files = {"locked"},
       .replies = {UserReply::values({"right", "ignored"})},
       .questions = {locked_first}},
      {.label = "three wrong passphrases skip the key without a fourth question",
       .keys = {kLocked, kLockedToo},
       .identity_files = {"locked", "locked_too"},
       .replies = {UserReply::values({"wrong"}), UserReply::values({"wrong again"}),
                   UserReply::values({""}), UserReply::values({"other"})},
       .questions = {locked_first, locked_again, locked_again,
                     "passphrase {folder}/locked_too retry=false"}},
      {.label = "null skips the key",
       .keys = {kLocked, kAuthorized},
       .identity_files = {"locked", "authorized"},
       .replies = {UserReply::values(nullptr)},
       .questions = {locked_first}},
      {.label = "[] skips the key",
       .keys = {kLocked, kAuthorized},
       .identity_files = {"locked", "authorized"},
       .replies = {UserReply::values(json::array())},
       .questions = {locked_first}},
      {.label = "the page going away skips the key",
       .keys = {kLocked, kAuthorized},
       .identity_files = {"locked", "authorized"},
       .replies = {UserReply::close_page()},
       .questions = {locked_first}},
      {.label = "[\"\"] is an attempt with an empty passphrase",
       .keys = {kLocked},
       .identity_files = {"locked"},
       .replies = {UserReply::values({""}), UserReply::values(nullptr)},
       .questions = {locked_first, locked_again},
       .error_kind = "authFailed"},
      {.label = "an unencrypted refused key is followed by the next file",
       .keys = {kStranger, kAuthorized},
       .identity_files = {"stranger", "folder-not-a-key", "authorized"}},
      {.label = "the default names: a missing id_ed25519 is passed over for id_rsa",
       .keys = {{"rsa", "", true, "rsa"}},
       .home_keys = {{"id_rsa", "rsa"}}},
  };
  for (const auto& row : rows) run_row(row);
}

// The fourth key is authorized and would log in if it were reached. The server ends the connection
// while the refused agent keys are being offered, so the error is a connection failure of kind
// "ssh" and not "authFailed".
TEST(AuthAgents, AServerThatHangsUpAfterTooManyTriesFailsWithSsh) {
  run_row({.label = "MaxAuthTries 2 with three refused agent keys",
           .keys = {kStranger, kStrangerToo, kStrangerThree, kAuthorized},
           .openssh = AgentPlan{{"stranger", "stranger_too", "stranger_three"}},
           .identity_files = {"authorized"},
           .error_kind = "ssh",
           .sshd = {.overriding_config = {"MaxAuthTries 2"}}});
}

}  // namespace
}  // namespace pel

namespace pel {
namespace {

// A throw-away system account with a random password, removed again at the end.
class ThrowAwayAccount {
 public:
  // Making the account needs root. The result is kept in created_ instead of being thrown, so the
  // test has to check created() before it uses the name or password.
  ThrowAwayAccount() {
    unsigned char random[12];
    std::ifstream("/dev/urandom", std::ios::binary).read(reinterpret_cast<char*>(random), 12);
    const char* digits = "abcdefghijklmnopqrstuvwxyz0123456789";
    name_ = "pelauth";
    // The first six random bytes pick the name and the last six the password, each reduced to one
    // of the 36 characters. A byte of 37 gives index 1, which is "b".
    for (int i = 0; i < 6; ++i) name_ += digits[random[i] % 36];
    for (int i = 6; i < 12; ++i) password_ += digits[random[i] % 36];
    // The fixed ending ensures that the password has a lower-case letter, a capital, a digit and a
    // punctuation mark whatever the random part holds.
    password_ += "-Aa9";
    // With -M no home directory is made, so there is none to clean up when the account is removed.
    created_ =
        test::run_process({"/usr/sbin/useradd", "-M", "-s", "/bin/sh", name_}).exit_code == 0;
    // chpasswd reads name:password lines from standard input, which keeps the password off the
    // command line.
    if (created_) test::run_process({"/usr/sbin/chpasswd"}, {}, name_ + ":" + password_ + "\n");
  }
  // Only an account this object made is deleted. If useradd failed because the name was already
  // taken, the existing account is left alone.
  ~ThrowAwayAccount() {
    if (created_) test::run_process({"/usr/sbin/userdel", name_});
  }
  bool created() const { return created_; }
  const std::string& name() const { return name_; }
  const std::string& password() const { return password_; }

 private:
  std::string name_;
  std::string password_;
  bool created_ = false;
};

TEST(AuthPam, APasswordCheckedByPamLogsIn) {
  // The skip comes before the account object, so nothing is created when the test runs without
  // root.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a system account";
  // Declared first and so destroyed last, which means the account outlives the server that checks
  // logins against it.
  ThrowAwayAccount account;
  ASSERT_TRUE(account.created());
  test::TestApp app;
  test::SshdServer server({.overriding_config = {"UsePAM yes", "PasswordAuthentication yes"}});
  test::trust_host_key(app, server.port(), server.host_key_algorithm(), server.host_key_base64());
  test::write_ssh_config(app.home(), "Host box\n  HostName 127.0.0.1\n  Port " +
                                         std::to_string(server.port()) + "\n  User " +
                                         account.name() + "\n");
  // The wrong password comes first to show that PAM really refuses, since a server that took
  // anything would also pass with the right one alone.
  auto run = test::run_login(
      app, "box", {UserReply::values({"wrong"}), UserReply::values({account.password()})});
  ASSERT_TRUE(run.result.ok()) << run.result.error_message() << "\n" << server.log();
  // Two questions and no more: the refusal of "wrong" turns retry to true, and the second password
  // ends the login.
  EXPECT_EQ(run.questions, (Strings{"password " + account.name() + "@127.0.0.1 retry=false",
                                    "password " + account.name() + "@127.0.0.1 retry=true"}));
  app.call("ssh_disconnect", {{"sessionId", run.result.value["sessionId"]}});
}

}  // namespace
}  // namespace pel
