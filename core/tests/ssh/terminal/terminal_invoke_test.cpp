// A terminal and a metrics request through pellmora-invoke, as the page would drive them.
#include <gtest/gtest.h>
#include <sodium.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "support/process.h"
#include "support/sshd_server.h"
#include "support/temp_dir.h"

namespace pel {
namespace {

using nlohmann::json;

// One script drives the whole path: connect, open a terminal, type a command, wait for the shell
// to exit, then ask for metrics on the same session. Command answers are read from standard output
// and channel messages from standard error, so the two are checked apart.
TEST(TerminalInvoke, ShellOutputExitRecordAndMetrics) {
  test::SshdServer server;
  test::TempDir root;
  test::write_ssh_config(root.path() / "home", server.config_block("box"));
  std::filesystem::create_directories(root.path() / "data/net.ternwick.pellmora");
  // The server's own key is put in known_hosts before the connect. The bracketed host with its
  // port is the form OpenSSH uses for ports other than 22.
  test::write_text(root.path() / "data/net.ternwick.pellmora/known_hosts",
                   "[127.0.0.1]:" + std::to_string(server.port()) + " " +
                       server.host_key_algorithm() + " " + server.host_key_base64() + "\n");

  // Each line is one request. In the raw string, \n after "exit 5" stays a JSON escape, so it does
  // not split the script line but reaches the shell as the line feed that runs the command.
  const std::string script =
      R"({"cmd":"ssh_terminal_open","args":{"sessionId":"$answer.sessionId","cols":100,"rows":30,"onOutput":"$channel"}})"
      "\n"
      R"({"cmd":"ssh_terminal_write","args":{"id":"$answer","data":"echo $((6*7))-$(stty size); exit 5\n"}})"
      "\n"
      R"({"waitFor":{"type":"exit"}})"
      "\n"
      R"({"cmd":"ssh_host_stats","args":{"sessionId":0}})"
      "\n";
  auto run = test::run_invoke(
      root.path().string(), {"--script", "ssh_connect", R"({"alias":"box","onEvent":"$channel"})"},
      script);
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;

  std::vector<json> answers;
  std::istringstream out(run.out);
  for (std::string line; std::getline(out, line);) answers.push_back(json::parse(line));
  // The connect, open, write and stats requests give one line each; waitFor gives none. So index 1
  // is the new terminal's id and index 3 the metrics.
  ASSERT_EQ(answers.size(), 4u) << run.out;
  EXPECT_EQ(answers[1], json({{"ok", 0}}));
  EXPECT_EQ(answers[2], json({{"ok", nullptr}}));
  EXPECT_EQ(answers[3]["ok"]["os"], "Linux");
  EXPECT_EQ(answers[3]["ok"]["supported"], true);

  // The terminal's channel: raw output, then the exit record, then its end.
  std::string output;
  std::vector<std::string> trail;
  std::istringstream err(run.err);
  for (std::string line; std::getline(err, line);) {
    // Standard error may hold plain lines too, and json::parse would throw on them.
    if (line.empty() || line[0] != '{') continue;
    auto message = json::parse(line);
    if (message["channel"] != 1) continue;
    if (message.contains("bytes")) {
      const auto text = message["bytes"].get<std::string>();
      // Decoded bytes never outnumber their base64 text, so a buffer of the text's size is enough;
      // length then says how much of it is real.
      std::string bytes(text.size(), '\0');
      std::size_t length = 0;
      sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                        text.size(), nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL);
      output += bytes.substr(0, length);
      // Output may come in any number of pieces, so a run of them counts as one "bytes" entry.
      if (trail.empty() || trail.back() != "bytes") trail.push_back("bytes");
    } else if (message.contains("message")) {
      trail.push_back(message["message"].dump());
    } else if (message.contains("end")) {
      trail.push_back("end");
    }
  }
  // The shell works out 6*7 as 42, and stty prints rows before columns, hence "30 100" for cols
  // 100 and rows 30. An echo of the typed line holds neither result and cannot match.
  EXPECT_NE(output.find("42-30 100"), std::string::npos) << output;
  // The json type sorts its keys, which puts "code" before "type" in the dumped record.
  EXPECT_EQ(trail, (std::vector<std::string>{"bytes", R"({"code":5,"type":"exit"})", "end"}));
}

}  // namespace
}  // namespace pel
