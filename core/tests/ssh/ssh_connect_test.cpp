// ssh_connect, ssh_answer and ssh_disconnect against a real sshd on loopback.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <future>
#include <sstream>
#include <thread>

#include "ssh/session/connection_actor.h"
#include "ssh/session/ssh_channel_handle.h"
#include "ssh/ssh_state.h"
#include "support/many_hosts_config.h"
#include "support/process.h"
#include "support/sshd_server.h"
#include "support/tcp_listeners.h"
#include "support/test_app.h"
#include "support/wait.h"
#include "util/unique_fd.h"

namespace pel {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Decodes the key blob, hashes it with SHA-256 and encodes the digest again without padding. This
// is the form ssh prints, "SHA256:" and 43 characters for the 32 bytes, so it can be compared with
// the app's text directly.
std::string fingerprint_of(const std::string& key_base64) {
  // Four base64 characters carry three bytes, so a buffer as long as the text is large enough. The
  // hash must cover the decoded length only, not the unused tail.
  std::vector<unsigned char> blob(key_base64.size());
  std::size_t length = 0;
  sodium_base642bin(blob.data(), blob.size(), key_base64.data(), key_base64.size(), nullptr,
                    &length, nullptr, sodium_base64_VARIANT_ORIGINAL);
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, blob.data(), length);
  // The length macro counts the terminating NUL, which is why the array can be appended below as a
  // C string.
  char text[sodium_base64_ENCODED_LEN(sizeof digest, sodium_base64_VARIANT_ORIGINAL_NO_PADDING)];
  sodium_bin2base64(text, sizeof text, digest, sizeof digest,
                    sodium_base64_VARIANT_ORIGINAL_NO_PADDING);
  return std::string("SHA256:") + text;
}

// A public key that is not the server's.
std::string other_key_base64(const test::TempDir& dir) {
  // The empty -N passphrase keeps ssh-keygen from prompting. The .pub file reads "type base64
  // comment", so the second word is the key.
  auto path = dir.path() / "other_key";
  test::run_process({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", path.string()});
  std::istringstream words(test::read_text(path.string() + ".pub"));
  std::string type, base64;
  words >> type >> base64;
  return base64;
}

// A connect in progress on another thread, with the channel it reports on. The future comes from
// std::async, so dropping this without calling get() still waits for the call to return.
struct PendingConnect {
  std::future<CallAnswer> answer;
  std::shared_ptr<MemoryChannel> events;

  // The next message of this type; fails the test when none comes.
  json wait_for(const std::string& type) {
    // Starts at 0 on each call, so a message that arrived before the call is found too. Within one
    // call it moves forward, so every wake-up looks at new messages only.
    std::size_t seen = 0;
    json found;
    events->wait_until(
        [&](const auto& messages, bool) {
          for (; seen < messages.size(); ++seen) {
            if (messages[seen].json.value("type", "") == type) {
              // Going through text gives the test its own copy, independent of the message list
              // the predicate was handed.
              found = json::parse(messages[seen].json.dump());
              return true;
            }
          }
          return false;
        },
        10s);
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and this method has
    // to return one. After a timeout the caller goes on with a null json.
    EXPECT_FALSE(found.is_null()) << "no " << type << " message";
    return found;
  }
  CallAnswer get() {
    // Running past 60 s records a failure, but the get() below still blocks until the call
    // returns. It also uses up the future, so call this once per connect.
    EXPECT_EQ(answer.wait_for(60s), std::future_status::ready);
    return answer.get();
  }
  // Every message in order, as "stage:NAME" or the type.
  std::vector<std::string> trail() const {
    std::vector<std::string> out;
    for (const auto& message : events->messages()) {
      std::string type = message.json.value("type", "");
      out.push_back(type == "stage" ? "stage:" + message.json.value("stage", "") : type);
    }
    return out;
  }
};

// Each test gets a fresh TestApp, which is why the tests can expect the first session id to be 0
// and the app's known_hosts to be absent until something writes it.
class SshConnect : public ::testing::Test {
 public:
  test::TestApp app;

  std::shared_ptr<SshState> state() { return app.app().state<SshState>(); }

  // Replaces all three limits at once. Leaving out the keep-alive sets it back to 30 s, even if an
  // earlier call in the test had shortened it.
  void set_timings(std::chrono::milliseconds tcp, std::chrono::milliseconds handshake,
                   std::chrono::milliseconds keepalive = 30s) {
    state()->set_timings({tcp, handshake, keepalive});
  }

  // The command blocks while a host-key question is open, so it runs on its own thread and leaves
  // the test free to answer through answer_prompt. Messages are read from the returned events, the
  // result from get().
  PendingConnect start_connect(const std::string& alias) {
    auto [channel, argument] = app.host().new_channel();
    PendingConnect pending;
    pending.events = channel;
    // The init-capture copies the argument into the task. A structured binding cannot be captured
    // by its plain name in C++17.
    pending.answer = std::async(std::launch::async, [this, alias, argument = argument] {
      return app.call("ssh_connect", {{"alias", alias}, {"onEvent", argument}});
    });
    return pending;
  }

  // The reply's value is true when the prompt was still open and false when it had been answered
  // before.
  CallAnswer answer_prompt(const json& event, json answer) {
    return app.call("ssh_answer", {{"promptId", event["promptId"]}, {"answer", std::move(answer)}});
  }

  // Records the server's key in the app's own file, so no question is asked.
  void trust(const test::SshdServer& server) {
    std::filesystem::create_directories(app.app_data());
    test::write_text(app.app_data() / "known_hosts",
                     "[127.0.0.1]:" + std::to_string(server.port()) + " " +
                         server.host_key_algorithm() + " " + server.host_key_base64() + "\n");
  }

  CallAnswer disconnect(std::uint32_t session_id) {
    return app.call("ssh_disconnect", {{"sessionId", session_id}});
  }
};

TEST_F(SshConnect, UnknownKeyIsAskedRecordedAndNotAskedAgain) {
  test::SshdServer server;
  test::write_ssh_config(app.home(), server.config_block("box"));

  auto first = start_connect("box");
  auto question = first.wait_for("hostKey");
  EXPECT_EQ(question["host"], "127.0.0.1");
  EXPECT_EQ(question["port"], server.port());
  EXPECT_EQ(question["algorithm"], "ssh-ed25519");
  EXPECT_EQ(question["fingerprint"], fingerprint_of(server.host_key_base64()));
  EXPECT_EQ(question["promptId"], 0);
  // The first connect is still blocked on its own thread here. This answer is what lets it go on
  // to the authenticating stage.
  auto answered = answer_prompt(question, {{"accept", true}});
  ASSERT_TRUE(answered.ok());
  EXPECT_EQ(answered.value, true);
  EXPECT_EQ(answer_prompt(question, {{"accept", true}}).value, false)
      << "a prompt is answered once";

  auto connected = first.get();
  ASSERT_TRUE(connected.ok()) << connected.error_message();
  // Comparing the dumped text checks the order of the keys as well as their values.
  EXPECT_EQ(connected.value.dump(), R"({"sessionId":0,"created":true})");
  EXPECT_EQ(first.trail(), (std::vector<std::string>{"stage:connecting", "hostKey",
                                                     "stage:authenticating", "stage:connected"}));
  EXPECT_TRUE(first.events->ended());
  // The whole file is compared, so the newline written ahead of the entry is part of what is
  // expected, even in a new file.
  EXPECT_EQ(test::read_text(app.app_data() / "known_hosts"),
            "\n[127.0.0.1]:" + std::to_string(server.port()) + " ssh-ed25519 " +
                server.host_key_base64() + "\n");
  EXPECT_FALSE(std::filesystem::exists(app.home() / ".ssh" / "known_hosts"))
      << "the user's file is only read";

  // The open session of the alias is reused without a word on the channel.
  auto again = start_connect("box");
  auto reused = again.get();
  ASSERT_TRUE(reused.ok()) << reused.error_message();
  EXPECT_EQ(reused.value.dump(), R"({"sessionId":0,"created":false})");
  EXPECT_TRUE(again.trail().empty());
  // Aliases are compared exactly.
  test::write_ssh_config(app.home(), server.config_block("box") + server.config_block("Box"));
  // Both blocks lead to the same address and port, so the key recorded above already covers "Box"
  // and no question blocks this connect. It takes session id 1.
  auto other_case = start_connect("Box");
  ASSERT_TRUE(other_case.get().ok());
  EXPECT_EQ(state()->session_count(), 2u);

  auto disconnected = disconnect(0);
  ASSERT_TRUE(disconnected.ok());
  EXPECT_TRUE(disconnected.value.is_null());
  EXPECT_THROW(state()->lookup_session(0), AppError);

  auto after = start_connect("box");
  auto fresh = after.get();
  ASSERT_TRUE(fresh.ok()) << fresh.error_message();
  // Ids are not handed out again after a disconnect: "box" had 0 and "Box" has 1, so this connect
  // gets 2. The trail has no hostKey entry because the key was recorded at the start of the test.
  EXPECT_EQ(fresh.value.dump(), R"({"sessionId":2,"created":true})");
  EXPECT_EQ(after.trail(), (std::vector<std::string>{"stage:connecting", "stage:authenticating",
                                                     "stage:connected"}));
}

TEST_F(SshConnect, AnUnansweredHostKeyQuestionCancelsAndConsumesNoSessionId) {
  test::SshdServer server;
  test::write_ssh_config(app.home(), server.config_block("box"));
  // Each case ends the open question in another way. The lambdas capture nothing, so the fixture,
  // the pending connect and the question are passed in.
  struct Case {
    const char* label;
    std::function<void(SshConnect&, PendingConnect&, const json&)> respond;
  } cases[] = {
      {"refused",
       [](SshConnect& t, PendingConnect&, const json& q) {
         t.answer_prompt(q, {{"accept", false}});
       }},
      {"empty answer",
       [](SshConnect& t, PendingConnect&, const json& q) { t.answer_prompt(q, json::object()); }},
      {"page went away", [](SshConnect&, PendingConnect& p, const json&) { p.events->close(); }},
  };
  for (const auto& c : cases) {
    auto pending = start_connect("box");
    auto question = pending.wait_for("hostKey");
    c.respond(*this, pending, question);
    auto result = pending.get();
    EXPECT_EQ(result.error_kind(), "cancelled") << c.label;
    EXPECT_EQ(result.error_message(), "cancelled by the user") << c.label;
    // This is also what the next round relies on: had a cancelled attempt recorded the key, the
    // next connect would ask nothing and wait_for would time out.
    EXPECT_FALSE(std::filesystem::exists(app.app_data() / "known_hosts")) << c.label;
    EXPECT_EQ(state()->prompts()->pending_count(), 0u) << c.label;
  }
  trust(server);
  // With the key trusted this attempt goes straight through. Id 0 after three cancelled attempts
  // shows that an id is taken on success, not at the start.
  auto connected = start_connect("box").get();
  ASSERT_TRUE(connected.ok()) << connected.error_message();
  EXPECT_EQ(connected.value["sessionId"], 0) << "failed attempts take no session id";
}

TEST_F(SshConnect, AChangedKeyIsRefusedNamingTheFileAndLine) {
  test::SshdServer server;
  test::write_ssh_config(app.home(), server.config_block("box"));
  // Another key of the server's own type, ed25519, so the entry contradicts the key the server
  // sends and does not merely describe a different algorithm.
  const std::string recorded = other_key_base64(app.dir());
  const std::string pattern = "[127.0.0.1]:" + std::to_string(server.port());
  struct Case {
    const char* label;
    std::filesystem::path file;
  } cases[] = {
      {"the app's own file", app.app_data() / "known_hosts"},
      {"the user's file", app.home() / ".ssh" / "known_hosts"},
  };
  for (const auto& c : cases) {
    std::filesystem::create_directories(c.file.parent_path());
    test::write_text(c.file, "# first\n# second\n" + pattern + " ssh-ed25519 " + recorded + "\n");
    auto pending = start_connect("box");
    auto result = pending.get();
    ASSERT_EQ(result.error_kind(), "hostKeyChanged") << c.label << ": " << result.error_message();
    EXPECT_EQ(result.record["knownHosts"], c.file.string()) << c.label;
    EXPECT_EQ(result.record["line"], 3) << c.label;
    EXPECT_EQ(result.record["expected"], fingerprint_of(recorded)) << c.label;
    EXPECT_EQ(result.record["actual"], fingerprint_of(server.host_key_base64())) << c.label;
    EXPECT_EQ(result.error_message(),
              "host key for 127.0.0.1 changed: recorded " + fingerprint_of(recorded) + " (" +
                  c.file.string() + ":3), server sent " + fingerprint_of(server.host_key_base64()))
        << c.label;
    EXPECT_EQ(pending.trail(), std::vector<std::string>{"stage:connecting"})
        << c.label << ": the user is not asked";
    // Without this the first case's entry would still be in place during the second, and the error
    // could name the wrong file.
    std::filesystem::remove(c.file);
  }
}

TEST_F(SshConnect, TransportFailuresEndAfterTheConnectingStage) {
  // The first limit covers the TCP connect and the second the handshake. The dropped attempts run
  // into the former, the silent server into the latter, and both must report the same "timed out".
  set_timings(400ms, 400ms);
  test::FullBacklogListener dropping;
  test::SilentListener silent;
  const auto refused_port = test::closed_loopback_port();
  struct Case {
    const char* label;
    std::uint16_t port;
    std::string reason;
  } cases[] = {
      {"refused port", refused_port, "Connection refused"},
      {"attempts dropped", dropping.port(), "timed out"},
      {"never speaks SSH", silent.port(), "timed out"},
  };
  for (const auto& c : cases) {
    test::write_ssh_config(
        app.home(), "Host target\n  HostName 127.0.0.1\n  Port " + std::to_string(c.port) + "\n");
    const auto started = std::chrono::steady_clock::now();
    auto pending = start_connect("target");
    auto result = pending.get();
    EXPECT_EQ(result.error_kind(), "connect") << c.label;
    EXPECT_EQ(result.error_message(),
              "could not connect to 127.0.0.1:" + std::to_string(c.port) + ": " + c.reason)
        << c.label;
    EXPECT_EQ(pending.trail(), std::vector<std::string>{"stage:connecting"}) << c.label;
    // The bound is generous next to the 400 ms limits. It catches a limit that is ignored in
    // favour of a much longer default, without failing on a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s)
        << c.label << ": the shortened limits apply";
  }
}

TEST_F(SshConnect, ProxySettingsAreRefusedBeforeAnyStage) {
  // The ProxyJump message repeats the configured target, while the ProxyCommand one leaves the
  // command out. HostName is loopback, so the proxy line is what stops the connect.
  struct Case {
    const char* line;
    const char* message;
  } cases[] = {
      {"ProxyJump jump.example", "ProxyJump (jump.example), see DSK-009 is not supported yet"},
      {"ProxyCommand nc %h %p", "ProxyCommand is not supported yet"},
  };
  for (const auto& c : cases) {
    test::write_ssh_config(app.home(),
                           std::string("Host far\n  HostName 127.0.0.1\n  ") + c.line + "\n");
    auto pending = start_connect("far");
    auto result = pending.get();
    EXPECT_EQ(result.error_kind(), "notSupported") << c.line;
    EXPECT_EQ(result.error_message(), c.message);
    EXPECT_TRUE(pending.trail().empty()) << c.line;
  }
}

// Lines that stop ssh itself: not port 22, ":22" or an empty user name in their place. No
// stage, no connection, no host key recorded.
TEST_F(SshConnect, LinesOpenSshRefusesAreRefusedNamingFileAndLine) {
  // Each refusal begins with the line number that follows the path, so a bad Port on the third
  // line gives ":3:". Quotes with nothing in them make an empty argument, and adjoining ones such
  // as ''"" make a single empty argument that a later address does not replace. An unquoted #
  // starts a comment, so "User #me" has no argument at all, which is a different message.
  struct Case {
    const char* config;
    const char* refusal;  // after the file's path
  } cases[] = {
      {"Host web\n  HostName 127.0.0.1\n  Port 70000\n",
       ":3: Port \"70000\" is not a port number from 1 to 65535 or a TCP service name"},
      {"Host web\n  HostName \"\"\n", ":2: an empty argument after keyword \"hostname\""},
      {"Host web\n  HostName 127.0.0.1\n  User \"\"\n",
       ":3: an empty argument after keyword \"user\""},
      {"Host web\n  HostName ''\n", ":2: an empty argument after keyword \"hostname\""},
      {"Host web\n  HostName 127.0.0.1\n  User ''\n",
       ":3: an empty argument after keyword \"user\""},
      {"Host web\n  HostName=''\"\" 127.0.0.1\n",
       ":2: an empty argument after keyword \"hostname\""},
      {"Host web\n  HostName 127.0.0.1\n  User #me\n", ":3: no argument after keyword \"user\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config);
    test::write_ssh_config(app.home(), c.config);
    auto pending = start_connect("web");
    auto result = pending.get();
    EXPECT_EQ(result.error_kind(), "invalidName");
    EXPECT_EQ(result.error_message(), (app.home() / ".ssh" / "config").string() + c.refusal);
    EXPECT_TRUE(pending.trail().empty());
    // The refusal comes before any contact with a server, so there is no key that could have been
    // recorded.
    EXPECT_FALSE(std::filesystem::exists(app.app_data() / "known_hosts"));
  }
}

// A config the reader refuses as a whole is not connected through as if it were not there (the
// alias dialled as a host name): the connection stops with the reason the host list and the
// editor give.
TEST_F(SshConnect, AConfigTheReaderRefusesStopsTheConnectionWithItsReason) {
  // Read past, the file would leave the alias to be dialled as it stands: loopback, no lookup.
  const std::string block = "Host 127.0.0.1\n  Port 2200\n";
  // The bytes are held in a std::string because a C string would end at the NUL. The byte 0xFF
  // cannot occur anywhere in UTF-8, so one of them is enough to make the file invalid, even inside
  // a comment.
  struct Case {
    const char* label;
    std::string bytes;
    const char* reason;  // after the file's path
  } cases[] = {
      {"a NUL", block + std::string(1, '\0') + "\n", " holds a NUL character"},
      {"not UTF-8", block + "# \xFF\n", " is not UTF-8 text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test::write_ssh_config(app.home(), c.bytes);
    auto pending = start_connect("127.0.0.1");
    auto result = pending.get();
    EXPECT_EQ(result.error_kind(), "other");
    EXPECT_EQ(result.error_message(), (app.home() / ".ssh" / "config").string() + c.reason);
    EXPECT_TRUE(pending.trail().empty());
    EXPECT_FALSE(std::filesystem::exists(app.app_data() / "known_hosts"));
  }
}

// ssh reads a config of any size, and so does connecting: a file of 13,808 hosts, past the
// editor's limit, with the server's block among them, connects as a small one would.
TEST_F(SshConnect, AConfigPastTheEditorsLimitIsConnectedThrough) {
  test::SshdServer server;
  trust(server);
  const auto config = test::many_hosts_config(13808, server.config_block("box"));
  // Guards the premise of the test. If the generator came to write shorter blocks, the file could
  // drop below the size meant here and the test would pass without showing anything.
  ASSERT_GT(config.size(), 1100u * 1000);
  test::write_ssh_config(app.home(), config);
  auto pending = start_connect("box");
  auto result = pending.get();
  ASSERT_TRUE(result.ok()) << result.error_message();
  EXPECT_EQ(result.value.dump(), R"({"sessionId":0,"created":true})");
  EXPECT_EQ(pending.trail(), (std::vector<std::string>{"stage:connecting", "stage:authenticating",
                                                       "stage:connected"}));
  EXPECT_TRUE(state()->lookup_session(0).connection != nullptr);
  EXPECT_TRUE(disconnect(0).ok());
}

TEST_F(SshConnect, NoAcceptedKeyFailsAuthenticationAfterTheAuthenticatingStage) {
  test::SshdServer server;
  trust(server);
  // A newly made key that the server has not been given. The config is written by hand so that
  // IdentityFile names this key and not the one in the server's own block.
  const auto stranger = app.dir() / "stranger_key";
  test::run_process(
      {"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", stranger.string()});
  test::write_ssh_config(app.home(),
                         "Host box\n  HostName 127.0.0.1\n  Port " + std::to_string(server.port()) +
                             "\n  User root\n  IdentityFile " + stranger.string() + "\n");
  auto pending = start_connect("box");
  auto result = pending.get();
  EXPECT_EQ(result.error_kind(), "authFailed");
  EXPECT_EQ(result.error_message(), "authentication failed for root@127.0.0.1");
  // The trusted host key gets the attempt past the connecting stage, so the failure can be pinned
  // on the user's key. There is no "connected" entry.
  EXPECT_EQ(pending.trail(),
            (std::vector<std::string>{"stage:connecting", "stage:authenticating"}));
}

TEST_F(SshConnect, DisconnectEndsTheSessionAndUnknownIdsAnswerNull) {
  test::SshdServer server;
  trust(server);
  test::write_ssh_config(app.home(), server.config_block("box"));
  // Id 41 was never handed out. Disconnecting it is answered with null and not with an error, so a
  // page may disconnect without first asking whether the session still exists.
  EXPECT_TRUE(disconnect(41).value.is_null());
  auto connected = start_connect("box").get();
  ASSERT_TRUE(connected.ok()) << connected.error_message();
  // Holding the connection keeps it alive after the state forgets the session, so its closing can
  // still be observed below.
  auto connection = state()->lookup_session(0).connection;
  EXPECT_TRUE(disconnect(0).value.is_null());
  // It must already count as closed when the disconnect returns. The end of its work may take a
  // little longer, hence the wait on the next line.
  EXPECT_TRUE(connection->is_closed());
  EXPECT_TRUE(connection->wait_finished(5s));
  EXPECT_TRUE(disconnect(0).value.is_null()) << "a second disconnect is an unknown id";
  // Written out instead of EXPECT_THROW because the message is checked, not just the type.
  try {
    state()->lookup_session(0);
    ADD_FAILURE() << "the session is gone";
  } catch (const AppError& error) {
    EXPECT_EQ(error.message(), "SSH session 0 is not connected");
  }
  // The server saw an orderly disconnect by the application.
  const bool seen = test::wait_until([&] {
    return server.log().find("Received disconnect from 127.0.0.1 port") != std::string::npos;
  });
  EXPECT_TRUE(seen) << server.log();
  // sshd logs the reason code after the port, as in "port 50000:11:". In the SSH protocol 11
  // stands for a disconnect by the application.
  EXPECT_NE(server.log().find(":11:"), std::string::npos) << "reason 11: " << server.log();
}

TEST_F(SshConnect, KeepAlivesKeepALiveSessionAndEndASilentOne) {
  test::SshdServer server;
  trust(server);
  // No ServerAliveInterval: the (shortened) default applies; one unanswered keep-alive ends it.
  set_timings(15s, 30s, 200ms);
  test::write_ssh_config(app.home(), server.config_block("box", {"ServerAliveCountMax 1"}));
  auto connected = start_connect("box").get();
  ASSERT_TRUE(connected.ok()) << connected.error_message();
  auto connection = state()->lookup_session(0).connection;

  // An idle session whose server answers stays up across many intervals.
  std::this_thread::sleep_for(1500ms);
  EXPECT_FALSE(connection->is_closed());
  EXPECT_NO_THROW(state()->lookup_session(0));

  server.pause();
  // One interval to send and one without a reply come to well under a second, so 10 s is slack for
  // a loaded machine.
  EXPECT_TRUE(connection->wait_finished(10s))
      << "keep-alives end a session whose server went silent";
  EXPECT_TRUE(connection->is_closed());
  EXPECT_THROW(state()->lookup_session(0), AppError);
  // The server has to run again before the next connect, which needs it for a full handshake.
  server.resume();

  // An ended session is never reused; the next connect makes a new one and purges the old.
  auto fresh = start_connect("box").get();
  ASSERT_TRUE(fresh.ok()) << fresh.error_message();
  EXPECT_EQ(fresh.value.dump(), R"({"sessionId":1,"created":true})");
  // A count of 1 and not 2 shows that the dead session 0 left the state when session 1 was made.
  EXPECT_EQ(state()->session_count(), 1u);
}

TEST_F(SshConnect, WorkPostedToTheConnectionRunsOnItsThreadUntilItEnds) {
  test::SshdServer server;
  trust(server);
  test::write_ssh_config(app.home(), server.config_block("box"));
  ASSERT_TRUE(start_connect("box").get().ok());
  auto connection = state()->lookup_session(0).connection;
  auto caller = std::this_thread::get_id();
  // run() hands the function to the connection's thread and block_on waits for its result. An
  // exception thrown inside comes back out of block_on, so running on the wrong thread fails the
  // test.
  auto reply = block_on(connection->run<std::string>([caller](ssh_session session) {
    if (std::this_thread::get_id() == caller) throw AppError::other("ran on the caller's thread");
    // The banner is copied into a std::string before it leaves the connection's thread, so the
    // caller holds no pointer into the session.
    return std::string(ssh_get_serverbanner(session));
  }));
  // Searching backwards from position 0 can match only at the start, so this is a prefix check.
  EXPECT_EQ(reply.rfind("SSH-2.0-OpenSSH", 0), 0u) << reply;
  EXPECT_THROW(
      block_on(connection->run<int>([](ssh_session) -> int { throw AppError::busy("x"); })),
      AppError);

  // Once the connection has ended, posted work must fail with notConnected. If it were simply
  // queued, block_on would wait for a thread that no longer serves it.
  ASSERT_TRUE(disconnect(0).ok());
  try {
    block_on(connection->run<int>([](ssh_session) { return 1; }));
    ADD_FAILURE() << "work after the end must fail";
  } catch (const AppError& error) {
    EXPECT_EQ(error.kind(), "notConnected");
  }
}

// A channel running `cat`. A first exchange is read to its end before it reports ready (libssh
// answers a fresh channel's first data with a window adjust, whose sending would wake the loop
// anyway); then it reports the next bytes that come back, and keeps the channel open.
class EchoService : public ConnectionService {
 public:
  // A promise can be set once and a second set_value throws. The stage is advanced with each one
  // so that neither is set again.
  std::promise<ssh_channel> ready;
  std::promise<std::string> echoed;

  // Called for one turn at a time on the connection's thread. Returning true keeps the service
  // registered for another turn and false ends it. Stage 0 opens the channel and starts cat, 1
  // waits for "warm" to come back, 2 waits for the bytes to report and 3 stays idle.
  bool pump(ssh_session session) override {
    // Made on the first turn because the session is first available here, and its channels belong
    // to the connection's thread.
    if (!channel_) channel_.reset(ssh_channel_new(session));
    if (stage_ == 0) {
      // SSH_AGAIN means the answer has not come yet, so the call is repeated on a later turn. If
      // the exec request is the one still waiting, the open is called again as well, which libssh
      // answers at once for a channel that is already open.
      if (ssh_channel_open_session(channel_.get()) == SSH_AGAIN) return true;
      if (ssh_channel_request_exec(channel_.get(), "cat") == SSH_AGAIN) return true;
      ssh_channel_write(channel_.get(), "warm", 4);
      stage_ = 1;
    }
    if (stage_ == 3) return true;  // the channel stays open, quiet
    char buffer[64];
    const int count = ssh_channel_read_nonblocking(channel_.get(), buffer, sizeof buffer, 0);
    // Nothing to read yet, so the stage and the collected text stay as they are until another
    // turn.
    if (count <= 0) return true;
    got_.append(buffer, static_cast<std::size_t>(count));
    if (stage_ == 1) {
      // The echo may arrive in pieces, such as "wa" and then "rm", so the text is collected until
      // it is complete.
      if (got_ != "warm") return true;
      // Without this the next report would read "warmping" instead of "ping".
      got_.clear();
      stage_ = 2;
      // The pointer is lent, not given away: channel_ still owns the channel and frees it when the
      // connection ends.
      ready.set_value(channel_.get());
      return true;
    }
    echoed.set_value(got_);
    stage_ = 3;
    return true;
  }
  // The test keeps its own reference to the service beyond the disconnect, so leaving the channel
  // to the destructor would free it after the session and on another thread.
  void connection_ended() override { channel_.reset(); }

 private:
  SshChannelHandle channel_;
  int stage_ = 0;
  std::string got_;
};

// Takes one turn after the echo's: writes to the echo channel and has libssh read the answer
// into that channel's buffer, where the socket shows it no more.
class NudgeService : public ConnectionService {
 public:
  // The channel is borrowed from EchoService, which must keep it open until this service has had
  // its turn.
  explicit NudgeService(ssh_channel echo) : echo_(echo) {}
  bool pump(ssh_session) override {
    ssh_channel_write(echo_, "ping", 4);
    // A non-zero poll means libssh has taken the echo off the socket. The turn is held until then,
    // so when it ends the data sits in the buffer, and a loop that watched only the socket would
    // go to sleep on it.
    test::wait_until([&] { return ssh_channel_poll(echo_, 0) != 0; }, 10s);
    return false;
  }

 private:
  ssh_channel echo_;
};

// Queues work for itself during its turn, as another thread may at any moment, and then has
// libssh poll, as any channel call may. The queued work must still get its turn.
class SelfQueueingService : public ConnectionService {
 public:
  SelfQueueingService(std::function<void()> wake, ssh_channel quiet)
      : wake_(std::move(wake)), quiet_(quiet) {}
  std::promise<void> done;

  bool pump(ssh_session) override {
    // Getting here a second time is the proof that the wake-up was honoured, since the first turn
    // asked for it and nothing else is due.
    if (queued_) {
      done.set_value();
      return false;
    }
    queued_ = true;
    // The order matters: the wake-up is already pending when libssh polls on the next line, so the
    // poll has the chance to take it in before the loop sees it.
    wake_();
    ssh_channel_poll(quiet_, 0);
    return true;
  }

 private:
  std::function<void()> wake_;
  ssh_channel quiet_;
  bool queued_ = false;
};

TEST_F(SshConnect, NeitherQueuedWorkNorDataLibsshTookInDuringAPassIsSleptOn) {
  test::SshdServer server;
  trust(server);
  test::write_ssh_config(app.home(), server.config_block("box"));
  // Only the rules of the loop can move it: no timer wakes it.
  ConnectTimings timings;
  // Both timers are set to an hour, against waits of 10 s below. Left at a short interval, either
  // could start another pass and hide a loop that had gone to sleep too early.
  timings.default_keepalive_interval = std::chrono::hours(1);
  timings.idle_wake = std::chrono::hours(1);
  state()->set_timings(timings);
  ASSERT_TRUE(start_connect("box").get().ok());
  auto connection = state()->lookup_session(0).connection;

  auto echo = std::make_shared<EchoService>();
  auto ready = echo->ready.get_future();
  auto echoed = echo->echoed.get_future();
  block_on(connection->add_service(echo));
  // Fatal on purpose, because the get() that follows would block for good if the promise were
  // never set.
  ASSERT_EQ(ready.wait_for(10s), std::future_status::ready);
  const auto channel = ready.get();
  block_on(connection->add_service(std::make_shared<NudgeService>(channel)));
  ASSERT_EQ(echoed.wait_for(10s), std::future_status::ready) << "the echo was slept on";
  EXPECT_EQ(echoed.get(), "ping");

  // The echo channel is idle by now, in its last stage, so the poll made on it finds no data that
  // could wake the loop in place of the queued work.
  auto queueing = std::make_shared<SelfQueueingService>(connection->waker(), channel);
  auto done = queueing->done.get_future();
  block_on(connection->add_service(queueing));
  EXPECT_EQ(done.wait_for(10s), std::future_status::ready) << "the queued work was lost";
  ASSERT_TRUE(disconnect(0).ok());
}

// The directory iterator has a descriptor open itself and counts it. That adds the same amount to
// every call, so counts can be compared with each other but are not exact totals.
std::size_t open_descriptor_count() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    ++count;
  return count;
}

std::string open_descriptors() {
  std::string out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    // Taking an error code keeps read_symlink from throwing when a descriptor is closed between
    // being listed and being read, as the iterator's own will be in later calls. Such an entry
    // gets an empty target.
    std::error_code error;
    out += entry.path().filename().string() + "->" +
           std::filesystem::read_symlink(entry.path(), error).string() + " ";
  }
  return out;
}

TEST_F(SshConnect, EveryPathClosesTheSocketExactlyOnce) {
  test::SshdServer server;
  trust(server);
  test::SilentListener silent;
  // Short limits only for the silent server: a loaded machine may take longer than them to
  // finish a real handshake.
  set_timings(15s, 30s);
  test::write_ssh_config(app.home(), server.config_block("box") +
                                         "Host mute\n  HostName 127.0.0.1\n  Port " +
                                         std::to_string(silent.port()) + "\n");
  // Warm up whatever the runtime opens once.
  ASSERT_TRUE(start_connect("box").get().ok());
  ASSERT_TRUE(disconnect(0).ok());
  // The baseline is taken after one full connect and disconnect, so anything opened once and kept
  // is not mistaken for a leak. That round used up session id 0.
  const auto before = open_descriptor_count();
  const auto before_list = open_descriptors();
  // Descriptors may be closed on the connection's thread after a disconnect has returned, so the
  // count gets up to 10 s to settle. The count is read again at the end, so a failure shows the
  // real number.
  auto settles_at = [&](std::size_t want) {
    test::wait_until([&] { return open_descriptor_count() == want; }, 10s);
    return open_descriptor_count();
  };

  // Our disconnect; a failed handshake; the server dropping the connection (libssh closes the
  // socket itself there, and a second close could hit a descriptor someone else just opened).
  ASSERT_TRUE(start_connect("box").get().ok());
  ASSERT_TRUE(disconnect(1).ok());
  set_timings(2s, 300ms);
  // A failed connect takes no session id, which is why the next session is 2 and not 3.
  EXPECT_EQ(start_connect("mute").get().error_kind(), "connect");
  set_timings(15s, 30s);
  ASSERT_TRUE(start_connect("box").get().ok());
  auto connection = state()->lookup_session(2).connection;
  server.drop_connections();
  EXPECT_TRUE(connection->wait_finished(10s));
  // A descriptor opened right after the drop must survive the connection's clean-up.
  test::TempDir spare;
  // The system gives out the lowest free descriptor number, so this one is likely to get the
  // number the dropped socket just had. A second close of the old number would then hit the probe.
  UniqueFd probe(::open(spare.path().c_str(), O_RDONLY | O_CLOEXEC));
  // Gives up the test's reference with the probe already open, so any clean-up that waited for it
  // runs while the probe is there to be hit.
  connection.reset();
  // The extra one is the probe itself.
  EXPECT_EQ(settles_at(before + 1), before + 1)
      << "the ended session keeps nothing open: " << open_descriptors();
  // F_GETFD gives -1 for a descriptor that is not open, so this fails if something else closed the
  // probe.
  EXPECT_NE(::fcntl(probe.get(), F_GETFD), -1);
  probe.reset();
  EXPECT_EQ(settles_at(before), before) << before_list << "\n" << open_descriptors();
  EXPECT_TRUE(disconnect(2).value.is_null()) << "an ended session disconnects quietly";
}

}  // namespace
}  // namespace pel
