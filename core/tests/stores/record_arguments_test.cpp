// Record arguments of every command that takes one: a value that is not a JSON object never
// reads as a record of defaults, and a wrong value, however large, comes back as a short text.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "support/store_app.h"

namespace pel {
namespace {

using nlohmann::json;
using test::LanguageFlagGuard;
using test::StoreApp;

// Every file under the test's folders (home and data), by path, with its bytes.
std::map<std::string, std::string> files_and_bytes_under(const std::filesystem::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) files[entry.path().string()] = test::read_text(entry.path());
  }
  return files;
}

// A store of each kind holding something a malformed call could destroy.
void fill_stores(StoreApp& app) {
  const std::pair<const char*, json> calls[] = {
      {"terminal_settings_set", {{"settings", {{"fontSize", 15}, {"theme", "solar"}}}}},
      {"app_settings_set",
       {{"settings", {{"locale", "en"}, {"notifications", {{"system", false}}}}}}},
      {"hosts_meta_set_groups", {{"groups", {{{"id", "prod"}, {"name", "Prod"}}}}}},
      {"hosts_meta_set_host",
       {{"alias", "web"}, {"meta", {{"group", "prod"}, {"tags", {"a"}}, {"notes", "keep"}}}}},
      {"snippets_save", {{"snippet", {{"name", "disk"}, {"command", "df -h"}}}}},
  };
  for (const auto& [command, args] : calls) {
    auto answer = app.call(command, args);
    ASSERT_TRUE(answer.ok()) << command << ": " << answer.error_message() << answer.text;
  }
}

TEST(RecordArguments, AValueThatIsNotAnObjectIsRefusedAndNothingStoredChanges) {
  LanguageFlagGuard guard;
  StoreApp app;
  fill_stores(app);
  app.take_wakes();
  const auto before = files_and_bytes_under(app.base().dir().path());

  // Each call with `wrong` where a record (or a record inside one) belongs. The panel's bounds
  // and the diagnostics' notification options are not here: each has a short array form of its
  // own, its values in a fixed order.
  struct Case {
    const char* command;
    const char* key;  // the argument the rejection names
    std::function<json(const json&)> args;
  };
  const Case cases[] = {
      {"hosts_meta_set_host", "meta",
       [](const json& wrong) {
         return json{{"alias", "web"}, {"meta", wrong}};
       }},
      {"hosts_meta_set_groups", "groups",
       [](const json& wrong) {
         return json{{"groups", json::array({{{"id", "prod"}, {"name", "Prod"}}, wrong})}};
       }},
      {"terminal_settings_set", "settings",
       [](const json& wrong) {
         return json{{"settings", wrong}};
       }},
      {"app_settings_set", "settings",
       [](const json& wrong) {
         return json{{"settings", wrong}};
       }},
      {"app_settings_set", "settings",
       [](const json& wrong) {
         return json{{"settings", {{"locale", "ru"}, {"notifications", wrong}}}};
       }},
      {"snippets_save", "snippet",
       [](const json& wrong) {
         return json{{"snippet", wrong}};
       }},
      {"wt_profile_save", "profile",
       [](const json& wrong) {
         return json{{"profile", wrong}};
       }},
      {"ssh_key_generate", "request",
       [](const json& wrong) {
         return json{{"request", wrong}};
       }},
      {"ssh_answer", "answer",
       [](const json& wrong) {
         return json{{"promptId", 0}, {"answer", wrong}};
       }},
      {"transfer_start", "request",
       [](const json& wrong) {
         return json{{"request", wrong}, {"onEvent", 0}};
       }},
  };
  const std::pair<json, const char*> wrong_values[] = {
      {json::array(), "sequence"},
      {json::array({"web", json::array({"a"})}), "sequence"},
      {"text", "string \"text\""},
      {5, "integer `5`"},
  };
  for (const auto& c : cases) {
    for (const auto& [wrong, described] : wrong_values) {
      SCOPED_TRACE(std::string(c.command) + " with " + wrong.dump());
      auto answer = app.call(c.command, c.args(wrong));
      ASSERT_EQ(answer.kind, CallAnswer::Kind::rejectedText) << answer.value;
      EXPECT_EQ(answer.text.rfind("invalid args `" + std::string(c.key) + "` for command `" +
                                      c.command + "`: invalid type: " + described + ", expected ",
                                  0),
                0u)
          << answer.text;
    }
  }
  EXPECT_EQ(files_and_bytes_under(app.base().dir().path()), before);
  EXPECT_EQ(app.take_wakes(), 0);

  // An empty object is still the record of defaults.
  auto reset = app.call("terminal_settings_set", {{"settings", json::object()}});
  ASSERT_TRUE(reset.ok()) << reset.error_message();
  EXPECT_EQ(reset.value["theme"], "pel-dark");
  EXPECT_EQ(reset.value["fontSize"], 13.0);
  auto cleared = app.call("hosts_meta_set_host", {{"alias", "web"}, {"meta", json::object()}});
  ASSERT_TRUE(cleared.ok()) << cleared.error_message();
  EXPECT_EQ(cleared.value["hosts"], json::object());
}

TEST(RecordArguments, AHugeWrongValueIsQuotedByItsFirstCharactersOnly) {
  StoreApp app;
  const std::string huge(1'000'000, 'x');
  const std::string excerpt(80, 'x');
  std::string cyrillic, cyrillic_excerpt;
  for (int i = 0; i < 100; ++i) cyrillic += "ж";
  for (int i = 0; i < 80; ++i) cyrillic_excerpt += "ж";
  struct Case {
    const char* command;
    json args;
    std::string rejection;
  };
  const Case cases[] = {
      {"hosts_meta_set_host",
       {{"alias", "web"}, {"meta", huge}},
       "invalid args `meta` for command `hosts_meta_set_host`: invalid type: string \"" + excerpt +
           "\"…, expected struct HostMeta"},
      {"ssh_key_generate",
       {{"request", {{"name", "id"}, {"keyType", huge}, {"comment", ""}}}},
       "invalid args `request` for command `ssh_key_generate`: unknown variant `" + excerpt +
           "…`, expected one of `ed25519`, `ecdsaP256`, `rsa4096`"},
      // Characters, not bytes: a cut never splits one.
      {"terminal_settings_set",
       {{"settings", cyrillic}},
       "invalid args `settings` for command `terminal_settings_set`: invalid type: string \"" +
           cyrillic_excerpt + "\"…, expected struct TerminalSettings"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    auto answer = app.call(c.command, c.args);
    ASSERT_EQ(answer.kind, CallAnswer::Kind::rejectedText);
    EXPECT_EQ(answer.text, c.rejection);
    EXPECT_LT(answer.text.size(), 300u) << answer.text.substr(0, 300);
  }
}

}  // namespace
}  // namespace pel
