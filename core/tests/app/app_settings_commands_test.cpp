/*
 * Drives the settings commands through app calls and checks the answer, the exact text of the
 * settings file and the message language flag against each other. The flag is read and set through
 * free functions, not through an app object, so it is shared by the apps these tests create and
 * each test that depends on it sets its starting value. Commands that take a locale can change
 * both the flag and the file, while the getter only reads the file. The last tests cover the
 * language chosen at setup, arguments of the wrong type and a settings path that links to a FIFO.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/app_core.h"
#include "lib/language.h"
#include "support/store_app.h"
#include "util/time.h"

namespace pel {
namespace {

using nlohmann::json;
using test::invalid_name;
using test::LanguageFlagGuard;
using test::StoreApp;

const char* kFile = "app-settings.json";

// Builds the expected file by hand, so key order, two-space indentation and the final newline are
// all part of the comparison. A null active_locale leaves the key out altogether: ("ru", false,
// 42, "ru") ends with updatedAt 42 followed by activeLocale "ru", while nullptr ends at updatedAt.
std::string settings_file(const std::string& locale, bool system, std::int64_t updated_at,
                          const char* active_locale) {
  std::string text = "{\n  \"version\": 1,\n  \"locale\": \"" + locale +
                     "\",\n  \"notifications\": {\n    \"system\": " + (system ? "true" : "false") +
                     "\n  },\n  \"updatedAt\": " + std::to_string(updated_at);
  // The comma belongs to the optional key, so the text stays valid JSON when updatedAt is the last
  // entry.
  if (active_locale) text += ",\n  \"activeLocale\": \"" + std::string(active_locale) + "\"";
  return text + "\n}\n";
}

TEST(AppSettings, WithoutAFileGetAnswersTheDefaultsAndWritesNothing) {
  StoreApp app;
  auto answer = app.call("app_settings_get");
  ASSERT_TRUE(answer.ok()) << answer.error_message();
  EXPECT_EQ(answer.value.dump(),
            R"({"locale":"system","notifications":{"system":true},"updatedAt":0})");
  EXPECT_FALSE(app.contents(kFile));
}

// Outer whitespace is trimmed, including a no-break space, but case is not folded and inner spaces
// are not removed, so "EN" and "e n" are refused. "system" is refused here too, although
// app_settings_set accepts it.
TEST(AppSettings, SetLocaleAcceptsOnlyRuAndEn) {
  struct Case {
    std::string locale;
    std::optional<bool> english;  // nothing: refused
  } cases[] = {
      {" en ", true},       {"\u00a0ru\n", false}, {"en", true},       {"system", std::nullopt},
      {"EN", std::nullopt}, {"de", std::nullopt},  {"", std::nullopt}, {"e n", std::nullopt},
  };
  for (const auto& c : cases) {
    // Running from both flag values separates a command that sets the flag from one that merely
    // finds it already right.
    for (bool flag_before : {false, true}) {
      LanguageFlagGuard guard;
      StoreApp app;
      set_messages_in_english(flag_before);
      auto answer = app.call("app_set_locale", {{"locale", c.locale}});
      if (c.english) {
        ASSERT_TRUE(answer.ok()) << c.locale << ": " << answer.error_message();
        EXPECT_TRUE(answer.value.is_null());
        EXPECT_EQ(messages_in_english(), *c.english) << c.locale;
        // With no earlier file the other fields take their defaults. updatedAt stays 0 because
        // this command does not stamp the time.
        EXPECT_EQ(app.contents(kFile), settings_file("system", true, 0, *c.english ? "en" : "ru"))
            << c.locale;
      } else {
        EXPECT_EQ(answer.error_kind(), "invalidName") << c.locale;
        EXPECT_EQ(answer.error_message(), invalid_name("locale: ru or en")) << c.locale;
        EXPECT_EQ(messages_in_english(), flag_before) << c.locale;
        EXPECT_FALSE(app.contents(kFile)) << c.locale;
      }
      EXPECT_EQ(app.take_wakes(), 0);
    }
  }
}

TEST(AppSettings, SetLocaleWritesOnlyWhenTheActiveLocaleChanges) {
  LanguageFlagGuard guard;
  StoreApp app;
  // Stored by someone else with settings of its own; an unknown key shows whether it was rewritten.
  app.put(
      kFile,
      R"({"locale": "ru", "notifications": {"system": false}, "updatedAt": 42, "activeLocale": "en", "mark": 1})");
  ASSERT_TRUE(app.call("app_set_locale", {{"locale", "en"}}).ok());
  EXPECT_NE(app.contents(kFile)->find("mark"), std::string::npos);

  // "ru" differs from the stored "en", so the file is rewritten: locale, notifications and
  // updatedAt 42 survive, while the unknown "mark" key is dropped.
  ASSERT_TRUE(app.call("app_set_locale", {{"locale", "ru"}}).ok());
  EXPECT_EQ(app.contents(kFile), settings_file("ru", false, 42, "ru"));
  std::string written = *app.contents(kFile);
  ASSERT_TRUE(app.call("app_set_locale", {{"locale", "ru"}}).ok());
  EXPECT_EQ(app.contents(kFile), written);

  // The answer of the getter never carries the active locale.
  auto got = app.call("app_settings_get");
  EXPECT_EQ(got.value.dump(), R"({"locale":"ru","notifications":{"system":false},"updatedAt":42})");
}

TEST(AppSettings, SetLocaleKeepsTheNewLanguageWhenTheWriteFails) {
  LanguageFlagGuard guard;
  StoreApp app;
  set_messages_in_english(false);
  // A folder with something inside cannot be replaced by the atomic writer's rename.
  std::filesystem::create_directories(app.file(kFile) / "inside");
  auto answer = app.call("app_set_locale", {{"locale", "en"}});
  EXPECT_EQ(answer.kind, CallAnswer::Kind::rejectedRecord);
  // The flag went from false to true although the call was rejected, so the language change does
  // not depend on a successful write.
  EXPECT_TRUE(messages_in_english());
  EXPECT_TRUE(std::filesystem::is_directory(app.file(kFile) / "inside"));
}

TEST(AppSettings, SetSavesTheTrimmedLocaleWithTheCurrentTime) {
  struct Case {
    json settings;
    std::optional<std::string> saved_locale;  // nothing: refused
    std::optional<bool> english_after;        // nothing: the flag is left alone
  } cases[] = {
      {json::object(), "system", std::nullopt},
      {{{"locale", " ru "}, {"updatedAt", 5}, {"extra", 1}}, "ru", false},
      {{{"locale", "en"}, {"notifications", {{"system", false}}}}, "en", true},
      {{{"notifications", json::object()}}, "system", std::nullopt},
      {{{"locale", "System"}}, std::nullopt, std::nullopt},
      {{{"locale", "de"}}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    for (bool flag_before : {false, true}) {
      LanguageFlagGuard guard;
      StoreApp app;
      set_messages_in_english(flag_before);
      // The two clock readings bracket the call. The bounds are inclusive because all of it can
      // fall within one millisecond.
      auto before = now_ms();
      auto answer = app.call("app_settings_set", {{"settings", c.settings}});
      auto after = now_ms();
      // Without an expected value the flag must equal its starting value, which covers both
      // refused locales and a saved "system".
      EXPECT_EQ(messages_in_english(), c.english_after.value_or(flag_before)) << c.settings;
      EXPECT_EQ(app.take_wakes(), 0);
      if (!c.saved_locale) {
        EXPECT_EQ(answer.error_message(), invalid_name("locale: system, ru or en")) << c.settings;
        EXPECT_FALSE(app.contents(kFile));
        continue;
      }
      ASSERT_TRUE(answer.ok()) << c.settings << ": " << answer.error_message();
      std::int64_t stamp = answer.value["updatedAt"];
      EXPECT_GE(stamp, before);
      EXPECT_LE(stamp, after);
      // A missing notifications object and an empty one both mean system notifications are on.
      bool system = c.settings.contains("notifications")
                        ? c.settings["notifications"].value("system", true)
                        : true;
      EXPECT_EQ(answer.value.dump(), ojson({{"locale", *c.saved_locale},
                                            {"notifications", {{"system", system}}},
                                            {"updatedAt", stamp}})
                                         .dump());
      // The stamp comes from the command, so the caller's updatedAt of 5 is ignored and "extra" is
      // not stored. Saving "ru" or "en" does not create an activeLocale either, hence nullptr.
      EXPECT_EQ(app.contents(kFile), settings_file(*c.saved_locale, system, stamp, nullptr));
    }
  }
}

TEST(AppSettings, SetKeepsTheStoredActiveLocale) {
  LanguageFlagGuard guard;
  StoreApp app;
  ASSERT_TRUE(app.call("app_set_locale", {{"locale", "en"}}).ok());
  auto answer = app.call("app_settings_set", {{"settings", {{"locale", "ru"}}}});
  ASSERT_TRUE(answer.ok()) << answer.error_message();
  // The two keys are independent: locale becomes "ru" while activeLocale stays "en".
  EXPECT_EQ(app.contents(kFile), settings_file("ru", true, answer.value["updatedAt"], "en"));
}

TEST(AppSettings, ADamagedFileFailsTheGetterAndIsReplacedByBothWriters) {
  LanguageFlagGuard guard;
  // Damage is more than broken syntax: a locale of the wrong type and a repeated updatedAt key
  // count as well.
  for (const std::string damaged :
       {"", "{\"locale\": ", R"({"locale": 3})", R"({"updatedAt": 1, "updatedAt": 2})"}) {
    StoreApp app;
    app.put(kFile, damaged);
    auto got = app.call("app_settings_get");
    EXPECT_EQ(got.error_kind(), "other") << damaged;
    // rfind with position 0 can only match at the start, so this checks that the message begins
    // with the file's path.
    EXPECT_EQ(got.error_message().rfind(app.file(kFile).string() + ": ", 0), 0u)
        << got.error_message();
    EXPECT_EQ(app.contents(kFile), damaged);

    auto set = app.call("app_settings_set", {{"settings", {{"locale", "en"}}}});
    ASSERT_TRUE(set.ok()) << set.error_message();
    EXPECT_EQ(app.contents(kFile), settings_file("en", true, set.value["updatedAt"], nullptr));

    // The previous setter repaired the file, so the damage is put back before trying the other
    // one.
    app.put(kFile, damaged);
    ASSERT_TRUE(app.call("app_set_locale", {{"locale", "ru"}}).ok());
    // Nothing is salvaged from the damaged text; the remaining fields return to their defaults.
    EXPECT_EQ(app.contents(kFile), settings_file("system", true, 0, "ru"));
  }
}

TEST(AppSettings, StartLanguageFollowsTheFile) {
  struct Case {
    const char* label;
    std::string file;
    bool english;
  } cases[] = {
      {"unknown locale reads as system, active English",
       R"({"locale": "de", "activeLocale": "en"})", true},
      {"system without active locale", R"({"locale": "system"})", false},
      {"en wins over the active locale", R"({"locale": "en", "activeLocale": "ru"})", true},
      {"unknown active locale", R"({"activeLocale": "fr"})", false},
      {"damaged file", R"({"locale": "en")", false},
  };
  for (const auto& c : cases) {
    LanguageFlagGuard guard;
    test::TestApp app(false);
    std::filesystem::create_directories(app.app_data());
    test::write_text(app.app_data() / kFile, c.file);
    // Starting from the opposite of the expected value proves that setup sets the flag. The file
    // has to be written before setup runs for it to have an effect.
    set_messages_in_english(!c.english);
    setup(app.app());
    EXPECT_EQ(messages_in_english(), c.english) << c.label;
    auto got = app.call("app_settings_get");
    // The damaged case makes the getter fail, so there is an answer to inspect only when the call
    // succeeded.
    if (got.ok()) EXPECT_FALSE(got.value.contains("activeLocale")) << c.label;
  }
}

TEST(AppSettings, WrongArgumentTypesAreRejectedBeforeTheBody) {
  LanguageFlagGuard guard;
  StoreApp app;
  for (auto [name, args] :
       {std::pair{"app_settings_set", json::object()},
        std::pair{"app_settings_set", json{{"settings", {{"locale", 1}}}}},
        std::pair{"app_settings_set", json{{"settings", {{"notifications", {{"system", "yes"}}}}}}},
        std::pair{"app_set_locale", json{{"locale", nullptr}}}}) {
    // A wrong type gives rejectedText, unlike a well-typed but unknown locale such as "de", which
    // gets an invalidName error.
    EXPECT_EQ(app.call(name, args).kind, CallAnswer::Kind::rejectedText) << args;
  }
  EXPECT_FALSE(app.contents(kFile));
}

TEST(AppSettings, SettersRefuseAStoreFileLinkedToAFifoAndLeaveIt) {
  struct Case {
    const char* command;
    json args;
    const char* file;
  } cases[] = {
      {"app_settings_set", {{"settings", {{"locale", "en"}}}}, kFile},
      {"app_set_locale", {{"locale", "en"}}, kFile},
      {"terminal_settings_set", {{"settings", json::object()}}, "terminal-settings.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    LanguageFlagGuard guard;
    StoreApp app;
    const auto link = app.file(c.file);
    const auto fifo = link.parent_path() / "fifo";
    std::filesystem::create_directories(link.parent_path());
    // Opening a FIFO normally blocks until the other end is opened, so a setter that simply opened
    // the path could hang here.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_symlink(fifo, link);
    auto answer = app.call(c.command, c.args);
    EXPECT_EQ(answer.error_kind(), "io");
    EXPECT_EQ(answer.error_message(),
              link.string() + ": links to " + fifo.string() + ": not a regular file");
    EXPECT_EQ(std::filesystem::status(fifo).type(), std::filesystem::file_type::fifo);
    // A rename onto the path would have replaced the link with a regular file, so its survival
    // shows the refusal came before any replacement.
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(app.take_wakes(), 0);
  }
}

}  // namespace
}  // namespace pel
