// diag_resolve and diag_tcp through pellmora-invoke, with a home folder of the test's own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>

#include "support/process.h"
#include "support/tcp_listeners.h"
#include "support/temp_dir.h"
#include "support/wait.h"

extern char** environ;

namespace pel {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using namespace std::chrono_literals;

// The common start of the refusals of a target; each case appends the refused text in quotes.
const std::string kTargetMessage =
    "invalid name: diagnostics target: a host alias, host name or IP address, got ";

TEST(DiagResolveInvoke, AnswersTheTargetItsHostPortAndAddresses) {
  test::TempDir root;
  std::filesystem::create_directories(root / "home/.ssh");
  // The order of these lines matters: the Port of localhost is the seventh line, and the last case
  // expects ":7:" in its message. Adding a line above it changes that number.
  test::write_text(root / "home/.ssh/config",
                   "Host web6\n  HostName [2001:db8::5]\n  Port 2200\n"
                   "Host at\n  HostName a@b\n"
                   "Host localhost\n  Port 0x16\n");
  struct Case {
    std::string target;
    std::string answer;  // the exact answer, or the error record's message
    bool ok;
  };
  // The accepted cases show the clean-up of a target: brackets and surrounding white space are
  // dropped, and an alias keeps its own name as target while host and port come from its block. Of
  // the 254 letters the message quotes the first 80, followed by an ellipsis outside the quotes.
  const Case cases[] = {
      {"[::1]", R"({"target":"::1","host":"::1","port":22,"addresses":["::1"]})", true},
      {" 192.0.2.1\t",
       R"({"target":"192.0.2.1","host":"192.0.2.1","port":22,)"
       R"("addresses":["192.0.2.1"]})",
       true},
      {"web6", R"({"target":"web6","host":"2001:db8::5","port":2200,"addresses":["2001:db8::5"]})",
       true},
      {"-x", kTargetMessage + "\"-x\"", false},
      {std::string(254, 'a'), kTargetMessage + "\"" + std::string(80, 'a') + "\"…", false},
      {"fe80::1%eth0", kTargetMessage + "\"fe80::1%eth0\"", false},
      {"at", "invalid name: HostName of at in ~/.ssh/config: \"a@b\"", false},
      {"[]", "invalid name: HostName of  in ~/.ssh/config: \"\"", false},
      // Refused before any lookup: the name would resolve, to port 22 in the Port's place.
      {"localhost",
       (root / "home/.ssh/config").string() +
           ":7: Port \"0x16\" is not a port number from 1 to 65535 or a TCP service name",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto result =
        test::run_invoke(root.path().string(), {"diag_resolve", json{{"target", c.target}}.dump()});
    EXPECT_EQ(result.exit_code, c.ok ? 0 : 1) << result.err;
    // Parsed as ordered_json because a plain json object sorts its keys, which would hide a wrong
    // order from the comparison of the dumped text.
    auto answer = ordered_json::parse(result.out);
    if (c.ok) {
      EXPECT_EQ(answer.dump(), c.answer) << "keys in their order";
    } else {
      EXPECT_EQ(answer["kind"], "invalidName");
      EXPECT_EQ(answer["message"], c.answer);
    }
  }
}

// pellmora-invoke started in the background, its standard error going to a file the test reads
// while it runs.
class BackgroundInvoke {
 public:
  BackgroundInvoke(const test::TempDir& root, const std::vector<std::string>& args,
                   const std::string& script) {
    const auto script_path = root / "script";
    test::write_text(script_path, script);
    err_path_ = root / "stderr";
    std::vector<std::string> argv{PELLMORA_INVOKE_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    // This is the child's whole environment; nothing is inherited from the test's own. Both
    // folders lie under the root, so the SSH config and the app settings written there are the
    // ones in use.
    std::vector<std::string> env{"HOME=" + (root / "home").string(),
                                 "XDG_DATA_HOME=" + (root / "data").string(), "PATH=/usr/bin:/bin"};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The script becomes standard input, and standard output is dropped, so a test can look at
    // standard error alone.
    posix_spawn_file_actions_addopen(&actions, 0, script_path.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    // These arrays point into the strings of argv and env, so neither vector may change between
    // here and the spawn. Each array ends with a null pointer, as posix_spawn requires.
    std::vector<char*> raw_args, raw_env;
    for (auto& arg : argv) raw_args.push_back(arg.data());
    raw_args.push_back(nullptr);
    for (auto& entry : env) raw_env.push_back(entry.data());
    raw_env.push_back(nullptr);
    // After a failed spawn the value of pid_ is unspecified, so it is set back to -1, which the
    // destructor takes as no child.
    if (posix_spawn(&pid_, raw_args[0], &actions, nullptr, raw_args.data(), raw_env.data()) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~BackgroundInvoke() {
    // The check matters beyond tidiness: kill with -1 would signal every process the user may
    // signal. A test that stops early at an ASSERT leaves its child to be killed and reaped here.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // Waits until standard error holds `text`.
  bool wait_for_output(const std::string& text, std::chrono::seconds timeout) {
    // Reads the whole file again at each poll, so text that was written before the call counts
    // too.
    return test::wait_until([&] { return output().find(text) != std::string::npos; }, timeout);
  }
  int wait_exit() {
    // To be called once: pid_ is given up here, so that the destructor does not signal a process
    // already reaped, whose number may be in use again. A child ended by a signal gives -1.
    int status = 0;
    ::waitpid(std::exchange(pid_, -1), &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string output() const { return test::read_text(err_path_); }

 private:
  pid_t pid_ = -1;
  std::filesystem::path err_path_;
};

TEST(DiagTcpInvoke, NotificationsArePrintedAsTheyAreShown) {
  test::TempDir root;
  // Nothing listens on this port at first, so the probes are refused until the test opens a
  // listener on the same number.
  const std::uint16_t port = test::closed_loopback_port();
  std::filesystem::create_directories(root / "home/.ssh");
  test::write_text(root / "home/.ssh/config",
                   "Host web\n  HostName 127.0.0.1\n  Port " + std::to_string(port) + "\n");
  std::filesystem::create_directories(root / "data/net.ternwick.pellmora");
  test::write_text(root / "data/net.ternwick.pellmora/app-settings.json",
                   R"({"version":1,"locale":"en","notifications":{"system":true},"updatedAt":0})");
  const std::string body = "SSH port web:" + std::to_string(port) + " is open again";
  // With a count of 0 the run goes on until stopOnUp ends it, and the script's one line makes the
  // program wait for the notification with exactly this title and body.
  BackgroundInvoke invoke(
      root,
      {"--script", "diag_tcp",
       R"({"target":"web","count":0,"intervalMs":200,"notify":{"onUp":true,"stopOnUp":true},)"
       R"("onEvent":"$channel"})"},
      json{{"waitFor", {{"notification", {{"title", "Pellmora"}, {"body", body}}}}}}.dump() + "\n");
  // The port may open only after the down state has been printed. Were it open at the first probe,
  // there would be no change from down to up, and so nothing to be "open again".
  ASSERT_TRUE(invoke.wait_for_output(R"("state":"down")", 30s)) << invoke.output();
  test::SilentListener listener(port);
  EXPECT_EQ(invoke.wait_exit(), 0) << invoke.output();
  const std::string output = invoke.output();
  EXPECT_NE(
      output.find(ordered_json{{"notification", {{"title", "Pellmora"}, {"body", body}}}}.dump()),
      std::string::npos)
      << output;
  EXPECT_NE(output.find(R"({"channel":0,"end":true})"), std::string::npos) << output;
}

}  // namespace
}  // namespace pel
