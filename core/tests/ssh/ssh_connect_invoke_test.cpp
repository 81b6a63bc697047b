// ssh_connect through pellmora-invoke: a host-key question answered from the script, the key
// recorded, and a later run of the tool that asks nothing.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "support/process.h"
#include "support/sshd_server.h"
#include "support/temp_dir.h"

namespace pel {
namespace {

using nlohmann::json;

// Keeps the lines whose first character is an opening brace and parses each one, so blank lines
// and plain text mixed into the output are skipped. A line that starts with a brace but is not
// valid JSON makes json::parse throw, which fails the test.
std::vector<json> json_lines(const std::string& text) {
  std::vector<json> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line[0] == '{') lines.push_back(json::parse(line));
  }
  return lines;
}

// A stage message becomes "stage:" plus its name and anything else its bare type, so
// {"message":{"type":"hostKey"}} gives "hostKey". JSON lines without a "message" key are passed
// over.
std::vector<std::string> channel_trail(const std::string& err) {
  std::vector<std::string> trail;
  for (const auto& line : json_lines(err)) {
    if (!line.contains("message")) continue;
    const auto& message = line["message"];
    trail.push_back(message["type"] == "stage" ? "stage:" + message["stage"].get<std::string>()
                                               : message["type"].get<std::string>());
  }
  return trail;
}

TEST(SshConnectInvoke, AnsweredHostKeyIsRecordedAndTheNextRunAsksNothing) {
  test::SshdServer server;
  test::TempDir root;
  test::write_ssh_config(root.path() / "home", server.config_block("box"));

  // The connect runs in the background because it cannot finish until the ssh_answer further down
  // is sent. The waitFor comes before that answer, which takes its promptId from the event.
  const std::string script =
      R"({"cmd":"ssh_connect","args":{"alias":"box","onEvent":"$channel"},"background":true})"
      "\n"
      R"({"waitFor":{"type":"hostKey"}})"
      "\n"
      R"({"cmd":"ssh_answer","args":{"promptId":"$event.promptId","answer":{"accept":true}}})"
      "\n"
      R"({"await":true})"
      "\n"
      R"({"cmd":"ssh_disconnect","args":{"sessionId":"$answer.sessionId"}})"
      "\n";
  auto first = test::run_invoke(root.path().string(), {"--script", "get_app_info", "{}"}, script);
  ASSERT_EQ(first.exit_code, 0) << first.out << first.err;
  auto answers = json_lines(first.out);
  // Index 0 is counted but not compared. Index 1 is the reply to ssh_answer, 2 the awaited connect
  // and 3 the disconnect.
  ASSERT_EQ(answers.size(), 4u) << first.out;
  EXPECT_EQ(answers[1], json({{"ok", true}}));
  EXPECT_EQ(answers[2], json({{"ok", {{"sessionId", 0}, {"created", true}}}}));
  EXPECT_EQ(answers[3], json({{"ok", nullptr}}));
  EXPECT_EQ(channel_trail(first.err),
            (std::vector<std::string>{"stage:connecting", "hostKey", "stage:authenticating",
                                      "stage:connected"}));
  EXPECT_NE(test::read_text(root.path() / "data/net.ternwick.pellmora/known_hosts")
                .find(server.host_key_base64()),
            std::string::npos);

  // The same root lets this run find the key the first one recorded. It is a new process, so
  // session ids start at 0 again.
  auto second = test::run_invoke(root.path().string(),
                                 {"ssh_connect", R"({"alias":"box","onEvent":"$channel"})"});
  ASSERT_EQ(second.exit_code, 0) << second.out << second.err;
  EXPECT_EQ(json::parse(second.out), json({{"sessionId", 0}, {"created", true}}));
  EXPECT_EQ(
      channel_trail(second.err),
      (std::vector<std::string>{"stage:connecting", "stage:authenticating", "stage:connected"}));
}

}  // namespace
}  // namespace pel
