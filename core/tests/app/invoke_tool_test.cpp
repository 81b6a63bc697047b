#include <gtest/gtest.h>
#include <sys/stat.h>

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

mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

TEST(InvokeTool, StartUpNarrowsWhatAnOlderRunLeftOpenInTheDataFolder) {
  test::TempDir root;
  const mode_t old_umask = ::umask(022);
  const auto data = root.path() / "data" / "net.ternwick.pellmora";
  const auto outside = root.path() / "outside.json";
  std::filesystem::create_directories(data / "sync" / "user-1");
  for (const auto& file :
       {data / "snippets.json", data / "sync" / "user-1" / "state.json", outside})
    test::write_text(file, "{}\n");
  std::filesystem::create_symlink(outside, data / "linked.json");

  // A run that writes nothing of its own into these files.
  auto result = test::run_invoke(root.path().string(), {"get_app_info", "{}"});
  ::umask(old_umask);
  ASSERT_EQ(result.exit_code, 0) << result.err;

  struct Case {
    std::filesystem::path path;
    mode_t mode;
  } cases[] = {
      {data, 0700},
      {data / "sync", 0700},
      {data / "sync" / "user-1", 0700},
      {data / "snippets.json", 0600},
      {data / "sync" / "user-1" / "state.json", 0600},
      {data / "account.json", 0600},
      // Only the program's own files: a link is not followed.
      {outside, 0644},
  };
  for (const auto& c : cases) EXPECT_EQ(mode_of(c.path), c.mode) << c.path;
}

TEST(InvokeTool, RejectionsArePrintedWithExitOne) {
  test::TempDir root;
  struct Case {
    std::vector<std::string> args;
    std::string text;
  } cases[] = {
      {{"no_such_command", "{}"}, "Command no_such_command not found"},
      {{"get_app_Info"}, "Command get_app_Info not found"},
      // Text that is not UTF-8 is printed with U+FFFD in its place.
      {{"no_such_\xff\xfe"}, "Command no_such_\uFFFD\uFFFD not found"},
  };
  for (const auto& c : cases) {
    auto result = test::run_invoke(root.path().string(), c.args);
    EXPECT_EQ(result.exit_code, 1) << result.err;
    EXPECT_EQ(nlohmann::json::parse(result.out, nullptr, false), c.text) << result.out;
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

std::string nested(std::size_t depth) {
  return R"({"cmd":"get_app_info","args":{"a":)" + std::string(depth, '[') +
         std::string(depth, ']') + "}}";
}

TEST(InvokeTool, MalformedCommandLinesAndScriptsGetAUsageError) {
  test::TempDir root;
  struct Case {
    std::vector<std::string> args;
    std::string script;
    std::string error;
  };
  const std::vector<std::string> script_run{"--script", "get_app_info", "{}"};
  const std::vector<Case> cases{
      {{"--timeout", "abc", "get_app_info", "{}"}, "", R"(--timeout takes a number of seconds)"},
      {{"--timeout", "nan", "get_app_info"}, "", R"(not "nan")"},
      {{"--timeout", "-1", "get_app_info"}, "", R"(not "-1")"},
      {{"--timeout", "1e999", "get_app_info"}, "", R"(not "1e999")"},
      {{"get_app_info", "--timeout"}, "", "--timeout needs a number of seconds"},
      {{"--scirpt", "get_app_info"}, "", "unknown option --scirpt"},
      {{}, "", "no command named"},
      {{"get_app_info", "{}", "{}"}, "", "more than one argument"},
      {{"get_app_info", "{"}, "", "the arguments are not JSON"},
      // Nested 60,000 deep: as deep as one argument of a command line can hold.
      {{"get_app_info", std::string(60000, '[') + std::string(60000, ']')},
       "",
       "the arguments are not JSON: recursion limit exceeded"},
      {script_run, "{\"cmd\":5}\n", "script line 1 at /cmd: invalid type: integer `5`"},
      {script_run, "\n{\"cmd\":\"get_app_info\",\"background\":\"yes\"}\n",
       "script line 2 at /background: invalid type: string \"yes\", expected a boolean"},
      {script_run, "{\"cmd\":\"get_app_info\",\"args\":\"{}\"}\n", "script line 1 at /args"},
      {script_run, "{\"cmd\":\"get_app_info\",\"arg\":{}}\n", "unknown field \"arg\""},
      {script_run, "{\"sleepMs\":\"10\"}\n", "at /sleepMs: invalid type: string"},
      {script_run, "{\"sleepMs\":-1}\n", "at /sleepMs: invalid value: integer `-1`"},
      {script_run, "{\"waitFor\":\"hostKey\"}\n", "at /waitFor: invalid type"},
      {script_run, "{\"await\":false}\n", "\"await\" must be true"},
      {script_run, "{\"cmd\":\"get_app_info\",\"sleepMs\":1}\n", "holds only one of"},
      {script_run, "{}\n", "a script line needs one of"},
      {script_run, "[{\"cmd\":\"get_app_info\"}]\n", "script line 1: invalid type: sequence"},
      {script_run, "{\"cmd\":\"get_app_info\"\n", "script line 1 is not JSON"},
      {script_run, nested(200000) + "\n", "script line 1 is not JSON: recursion limit exceeded"},
  };
  for (const auto& [args, script, error] : cases) {
    const std::string label = (args.empty() ? std::string() : args[0]) + " " + script.substr(0, 60);
    auto result = test::run_invoke(root.path().string(), args, script);
    EXPECT_EQ(result.exit_code, 2) << label << "\n" << result.err;
    EXPECT_NE(result.err.find("pellmora-invoke: "), std::string::npos) << label << result.err;
    EXPECT_NE(result.err.find(error), std::string::npos) << label << "\n" << result.err;
    EXPECT_NE(result.err.find("usage: pellmora-invoke"), std::string::npos) << label;
  }
}

TEST(InvokeTool, WellFormedLinesWithinTheLimitsRun) {
  test::TempDir root;
  const std::string script = nested(60) + "\n" +
                             R"({"sleepMs":0})"
                             "\n"
                             R"({"cmd":"get_app_info","background":true})"
                             "\n"
                             R"({"await":true})"
                             "\n";
  auto result = test::run_invoke(root.path().string(),
                                 {"--timeout", "0.5", "--script", "get_app_info", "{}"}, script);
  EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
  std::istringstream out(result.out);
  std::vector<std::string> lines;
  for (std::string line; std::getline(out, line);) {
    EXPECT_EQ(nlohmann::json::parse(line)["ok"]["name"], "Pellmora") << line;
    lines.push_back(line);
  }
  EXPECT_EQ(lines.size(), 3u) << result.out;
}

}  // namespace
}  // namespace pel
