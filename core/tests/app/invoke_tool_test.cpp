#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "support/process.h"
#include "support/temp_dir.h"

namespace pel {
namespace {

TEST(InvokeTool, PrintsTheAnswerAndExitsZero) {
  test::TempDir root;
  auto result = test::run_invoke(root.path().string(), {"get_app_info", "{}"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  auto answer = nlohmann::json::parse(result.out);
  EXPECT_EQ(answer["name"], "Pellmora");
  EXPECT_TRUE(std::filesystem::exists(root.path() / "data/net.ternwick.pellmora/account.json"))
      << "the setup hook ran before the command";
}

TEST(InvokeTool, RejectionsArePrintedWithExitOne) {
  test::TempDir root;
  struct Case {
    std::vector<std::string> args;
    std::string text;
  } cases[] = {
      {{"no_such_command", "{}"}, "Command no_such_command not found"},
      {{"get_app_Info"}, "Command get_app_Info not found"},
  };
  for (const auto& c : cases) {
    auto result = test::run_invoke(root.path().string(), c.args);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(nlohmann::json::parse(result.out), c.text);
  }
}

TEST(InvokeTool, ScriptRunsFurtherCommandsInTheSameProcess) {
  test::TempDir root;
  auto result = test::run_invoke(root.path().string(), {"--script", "get_app_info", "{}"},
                                 "{\"cmd\":\"get_app_info\",\"args\":{\"x\":\"$answer.version\"}}\n"
                                 "{\"cmd\":\"missing_one\"}\n");
  EXPECT_EQ(result.exit_code, 1) << "a failed script command makes the exit status 1";
  std::vector<nlohmann::json> lines;
  std::istringstream out(result.out);
  for (std::string line; std::getline(out, line);) lines.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(lines.size(), 3u) << result.out;
  EXPECT_EQ(lines[0]["ok"]["name"], "Pellmora");
  EXPECT_EQ(lines[1]["ok"]["name"], "Pellmora");
  EXPECT_EQ(lines[2]["rejected"], "Command missing_one not found");
}

}  // namespace
}  // namespace pel
