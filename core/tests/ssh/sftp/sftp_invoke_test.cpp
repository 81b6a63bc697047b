// ssh_connect then sftp_list through pellmora-invoke: the whole path from the command line to a
// real server's folder.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "support/process.h"
#include "support/sshd_server.h"
#include "support/temp_dir.h"

namespace pel {
namespace {

using nlohmann::json;

// The script is fed to the invoke process on standard input, and its answers are read back as
// lines of JSON. The remote folder holds one directory and one five-byte file, so the listing has
// a known size and content.
TEST(SftpInvoke, ConnectThenListARemoteFolder) {
  test::SshdOptions options;
  options.sftp = test::SftpSubsystem::sftp_server;
  test::SshdServer server(options);
  test::TempDir root;
  test::write_ssh_config(root.path() / "home", server.config_block("box"));
  test::TempDir remote;
  std::filesystem::create_directory(remote.path() / "folder");
  test::write_text(remote.path() / "note.txt", "hello");

  // The connect runs in the background because it cannot finish until its host key question is
  // answered by a later line. The script waits for that event, accepts the key by its promptId,
  // awaits the connect, and only then lists with the sessionId it returned.
  const std::string script =
      R"({"cmd":"ssh_connect","args":{"alias":"box","onEvent":"$channel"},"background":true})"
      "\n"
      R"({"waitFor":{"type":"hostKey"}})"
      "\n"
      R"({"cmd":"ssh_answer","args":{"promptId":"$event.promptId","answer":{"accept":true}}})"
      "\n"
      R"({"await":true})"
      "\n"
      R"({"cmd":"sftp_list","args":{"sessionId":"$answer.sessionId","path":")" +
      remote.path().string() + R"("}})" + "\n";
  auto run = test::run_invoke(root.path().string(), {"--script", "get_app_info", "{}"}, script);
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  std::vector<json> answers;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    // Lines that do not open a JSON object are skipped, so they do not count as answers.
    if (!line.empty() && line[0] == '{') answers.push_back(json::parse(line));
  }
  // This has to stop the test on a mismatch, since the listing is read at index 3.
  ASSERT_EQ(answers.size(), 4u) << run.out;
  const auto& listing = answers[3]["ok"];
  EXPECT_EQ(listing["path"], remote.path().string());
  ASSERT_EQ(listing["entries"].size(), 2u) << run.out;
  EXPECT_EQ(listing["entries"][0]["name"], "folder");
  EXPECT_EQ(listing["entries"][1]["name"], "note.txt");
  EXPECT_EQ(listing["entries"][1]["size"], 5);
}

}  // namespace
}  // namespace pel
