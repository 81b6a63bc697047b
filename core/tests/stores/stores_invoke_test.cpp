// The store commands end to end through the invoke tool, each call a separate process on the
// same data folder.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>

#include "support/temp_dir.h"

namespace pel {
namespace {

using nlohmann::json;

// Status keeps -1 when the pipe cannot be opened or the process did not exit normally, so neither
// case passes for the 0 or 1 the tests expect.
struct ToolRun {
  int status = -1;
  std::string output;
};

// Wraps the text in single quotes for the shell. A quote inside closes the string, adds an escaped
// quote and opens it again: it's becomes 'it'\''s'.
std::string shell_quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

class InvokeTool {
 public:
  ToolRun run(const std::string& command, const json& args) const {
    // Both variables point into this object's own folder, so runs of one InvokeTool share their
    // data while two tools do not. The arguments travel as one quoted JSON text.
    std::string line = "env HOME=" + shell_quoted(dir_.path().string()) +
                       " XDG_DATA_HOME=" + shell_quoted((dir_.path() / "data").string()) + " " +
                       shell_quoted(PELLMORA_INVOKE_PATH) + " " + shell_quoted(command) + " " +
                       shell_quoted(args.dump()) + " 2>/dev/null";
    ToolRun result;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(line.c_str(), "r"), ::pclose);
    if (!pipe) return result;
    char buffer[4096];
    // Reads until end of file before closing, so a long answer cannot block the process on a full
    // pipe.
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe.get()))
      result.output.append(buffer, n);
    // release() takes the pipe from the unique_ptr, whose deleter would otherwise close it a
    // second time.
    int status = ::pclose(pipe.release());
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
  }
  // Runs a command that must succeed and gives its answer.
  json answer(const std::string& command, const json& args = json::object()) const {
    auto result = run(command, args);
    EXPECT_EQ(result.status, 0) << command << ": " << result.output;
    // Unparsable output gives a discarded value instead of an exception, so the test goes on and
    // the caller's comparison fails.
    return json::parse(result.output, nullptr, false);
  }
  std::filesystem::path app_data() const { return dir_.path() / "data" / "net.ternwick.pellmora"; }

 private:
  test::TempDir dir_;
};

TEST(StoresThroughInvokeTool, EachStoreKeepsWhatTheLastProcessWrote) {
  InvokeTool tool;

  EXPECT_TRUE(tool.answer("app_set_locale", {{"locale", "en"}}).is_null());
  EXPECT_EQ(tool.answer("app_settings_set", {{"settings", {{"locale", "ru"}}}})["locale"], "ru");
  EXPECT_EQ(tool.answer("app_settings_get")["locale"], "ru");
  // The two locale commands write different keys: "activeLocale" still holds "en" after the
  // settings were given "ru".
  EXPECT_NE(test::read_text(tool.app_data() / "app-settings.json").find("\"activeLocale\": \"en\""),
            std::string::npos);

  auto saved =
      tool.answer("snippets_save", {{"snippet", {{"name", "disk"}, {"command", "df -h"}}}});
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(tool.answer("snippets_list"), saved);
  EXPECT_EQ(tool.answer("snippets_delete", {{"id", saved[0]["id"]}}), json::array());

  auto groups = tool.answer("hosts_meta_set_groups", {{"groups", {{{"name", "Prod"}}}}});
  // The id comes from one process's answer, and the next process stores a host that refers to it.
  std::string group_id = groups["groups"][0]["id"];
  auto hosts =
      tool.answer("hosts_meta_set_host", {{"alias", "web"}, {"meta", {{"group", group_id}}}});
  EXPECT_EQ(hosts["hosts"]["web"]["group"], group_id);
  EXPECT_EQ(tool.answer("hosts_meta_get"), hosts);

  auto settings = tool.answer("terminal_settings_set", {{"settings", {{"fontSize", 15}}}});
  EXPECT_EQ(settings["fontSize"], 15.0);
  EXPECT_EQ(tool.answer("terminal_settings_get"), settings);
}

TEST(StoresThroughInvokeTool, FailuresComeBackAsErrorRecordsOrRejectionTexts) {
  InvokeTool tool;
  // Nothing was saved in this new folder, so a snippet that brings its own id has no record to
  // replace.
  auto refused =
      tool.run("snippets_save", {{"snippet", {{"id", "gone"}, {"name", "n"}, {"command", "c"}}}});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(json::parse(refused.output), (json{{"kind", "other"}, {"message", "no snippet gone"}}));

  auto invalid = tool.run("terminal_settings_set", {{"settings", {{"cursorStyle", "Bar"}}}});
  EXPECT_EQ(invalid.status, 1);
  EXPECT_EQ(json::parse(invalid.output),
            (json{{"kind", "invalidName"},
                  {"message", "invalid name: cursor style: block, bar or underline"}}));

  // A missing argument is answered with a plain JSON string, not with a record of kind and
  // message.
  auto rejected = tool.run("hosts_meta_set_groups", json::object());
  EXPECT_EQ(rejected.status, 1);
  EXPECT_EQ(json::parse(rejected.output),
            "command hosts_meta_set_groups missing required key groups");
}

}  // namespace
}  // namespace pel
