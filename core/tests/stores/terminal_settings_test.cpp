/*
 * Drives the terminal settings commands through a StoreApp inside the test process and checks
 * three things after a call: the answer, the bytes of the settings file and the number of wakes.
 * Reading is lenient about missing keys but refuses wrong types and broken JSON, while setting
 * checks the values and replaces the whole record. A refused or failed set must leave the file
 * alone and wake nobody. The table tests make a new StoreApp for each case, so files and wake
 * counts do not carry over.
 */
#include <gtest/gtest.h>

#include <future>
#include <vector>

#include "support/store_app.h"
#include "util/time.h"

namespace pel {
namespace {

using nlohmann::json;
using test::invalid_name;
using test::StoreApp;

const char* kTerminalSettingsFile = "terminal-settings.json";

// Builds the expected record by laying the changes over the defaults. A null argument is skipped
// because update() throws on anything but an object.
json defaults_with(json changes) {
  json record = {{"theme", "pel-dark"},    {"fontFamily", "JetBrains Mono"},
                 {"fontSize", 13.0},       {"lineHeight", 1.2},
                 {"cursorStyle", "block"}, {"cursorBlink", true},
                 {"scrollback", 10000},    {"statusBar", true},
                 {"statusMetrics", true},  {"updatedAt", 0}};
  if (!changes.is_null()) record.update(changes);
  return record;
}

TEST(TerminalSettings, WithoutAFileAnswersTheDefaultsInFieldOrderAndWritesNothing) {
  StoreApp app;
  auto answer = app.call("terminal_settings_get");
  ASSERT_TRUE(answer.ok()) << answer.error_message();
  // Compared as text because the field order and the form of the numbers, 13.0 and not 13, are
  // part of what is checked.
  EXPECT_EQ(answer.value.dump(),
            R"({"theme":"pel-dark","fontFamily":"JetBrains Mono","fontSize":13.0,"lineHeight":1.2,)"
            R"("cursorStyle":"block","cursorBlink":true,"scrollback":10000,"statusBar":true,)"
            R"("statusMetrics":true,"updatedAt":0})");
  EXPECT_FALSE(app.contents(kTerminalSettingsFile));
}

TEST(TerminalSettings, ReadingTakesDefaultsForMissingKeysAndRefusesWrongValues) {
  // The pair around the 32-bit limit shows the range of scrollback on reading: 4294967295 is
  // accepted although a set refuses more than 100000, and 4294967296 makes the file unreadable.
  struct Case {
    const char* label;
    std::string file;
    std::optional<json> reads_as;  // nothing: unreadable
  } cases[] = {
      {"only fontSize", R"({"fontSize": 15})", defaults_with({{"fontSize", 15.0}})},
      {"old version and extra key", R"({"version": 3, "extra": [1], "theme": "x"})",
       defaults_with({{"theme", "x"}})},
      {"stored values are not checked", R"({"scrollback": 4294967295, "cursorStyle": "Block"})",
       defaults_with({{"scrollback", 4294967295u}, {"cursorStyle", "Block"}})},
      {"empty object", "{}", defaults_with(json::object())},
      {"empty file", "", std::nullopt},
      {"white space only", " \n\t", std::nullopt},
      {"null value", R"({"fontSize": null})", std::nullopt},
      {"scrollback below zero", R"({"scrollback": -1})", std::nullopt},
      {"scrollback beyond 32 bits", R"({"scrollback": 4294967296})", std::nullopt},
      {"boolean as a number", R"({"statusBar": 1})", std::nullopt},
      {"key twice", R"({"theme": "a", "theme": "b"})", std::nullopt},
      {"text after the object", R"({} x)", std::nullopt},
  };
  for (const auto& c : cases) {
    StoreApp app;
    app.put(kTerminalSettingsFile, c.file);
    auto answer = app.call("terminal_settings_get");
    if (c.reads_as) {
      ASSERT_TRUE(answer.ok()) << c.label << ": " << answer.error_message();
      // Parsing the dump again gives plain json, which does not keep field order, so only keys and
      // values are compared.
      EXPECT_EQ(json::parse(answer.value.dump()), *c.reads_as) << c.label;
    } else {
      ASSERT_EQ(answer.error_kind(), "other") << c.label;
      // rfind with position 0 matches only at the start, so this checks that the message begins
      // with the path of the file.
      EXPECT_EQ(answer.error_message().rfind(app.file(kTerminalSettingsFile).string() + ": ", 0),
                0u)
          << c.label << ": " << answer.error_message();
      // A failed read must not repair, empty or replace the file.
      EXPECT_EQ(app.contents(kTerminalSettingsFile), c.file) << c.label;
    }
  }
}

TEST(TerminalSettings, SetStoresTheWholeRecordWithMissingFieldsAtTheirDefaults) {
  StoreApp app;
  // Gives four fields values other than their defaults, so that the second set can show they are
  // not carried over: the font size has to return to 13 and not stay at 20.
  auto first = app.call(
      "terminal_settings_set",
      {{"settings",
        defaults_with(
            {{"theme", "solar"}, {"fontSize", 20}, {"cursorBlink", false}, {"scrollback", 5}})}});
  ASSERT_TRUE(first.ok()) << first.error_message();

  // The clock is read on both sides of the call, because the exact stamp cannot be known but must
  // lie between the two.
  auto before = now_ms();
  auto answer =
      app.call("terminal_settings_set", {{"settings", {{"theme", " mono-2 "}, {"unknown", 1}}}});
  auto after = now_ms();
  ASSERT_TRUE(answer.ok()) << answer.error_message();
  std::int64_t stamp = answer.value["updatedAt"];
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);
  // The theme comes back without its outer spaces, and the unknown key is dropped without an
  // error.
  EXPECT_EQ(json::parse(answer.value.dump()),
            defaults_with({{"theme", "mono-2"}, {"updatedAt", stamp}}));

  // The file holds exactly the answer, behind version 1, with the doubles written as decimals.
  auto expected_file = "{\n  \"version\": 1,\n" + answer.value.dump(2).substr(2) + "\n";
  // The expected text drops the first two characters of the dump, the brace and the line break, to
  // put the version in front of the other fields. It also demands a line break at the end.
  EXPECT_EQ(app.contents(kTerminalSettingsFile), expected_file);
  EXPECT_NE(expected_file.find("\"fontSize\": 13.0,"), std::string::npos);
  // One wake for each of the two sets.
  EXPECT_EQ(app.take_wakes(), 2);
}

TEST(TerminalSettings, SetChecksEachFieldAndWritesNothingOnAFailure) {
  // An empty refused_with means the value is accepted. The limits are tried from both sides: 8 and
  // 32 pass as font sizes while 7.99 and 32.5 do not, and a font family may have 128 characters
  // but not 129.
  struct Case {
    json settings;
    std::optional<std::string> refused_with;
  } cases[] = {
      {{{"fontSize", 8}}, std::nullopt},
      {{{"fontSize", 32}}, std::nullopt},
      {{{"fontSize", 13.5}}, std::nullopt},
      {{{"fontSize", 7.99}}, "font size: 8–32"},
      {{{"fontSize", 32.5}}, "font size: 8–32"},
      {{{"lineHeight", 1}}, std::nullopt},
      {{{"lineHeight", 2}}, std::nullopt},
      {{{"lineHeight", 2.01}}, "line height: 1–2"},
      {{{"lineHeight", 0.99}}, "line height: 1–2"},
      {{{"cursorStyle", "underline"}}, std::nullopt},
      {{{"cursorStyle", "Block"}}, "cursor style: block, bar or underline"},
      {{{"cursorStyle", " bar"}}, "cursor style: block, bar or underline"},
      {{{"scrollback", 0}}, std::nullopt},
      {{{"scrollback", 100000}}, std::nullopt},
      {{{"scrollback", 100001}}, "scrollback: at most 100000 lines"},
      {{{"fontFamily", "  Fira Code  "}}, std::nullopt},
      {{{"fontFamily", std::string(128, 'f')}}, std::nullopt},
      {{{"fontFamily", std::string(129, 'f')}}, "font family"},
      {{{"fontFamily", "Fira;Code"}}, "font family"},
      {{{"fontFamily", "Fira\\Code"}}, "font family"},
      {{{"fontFamily", "a<b>"}}, "font family"},
      {{{"fontFamily", "a{b}"}}, "font family"},
      {{{"fontFamily", "Fira\tCode"}}, "font family"},
      {{{"fontFamily", "   "}}, "font family"},
      {{{"theme", " pel-light "}}, std::nullopt},
      {{{"theme", "Pel-Dark"}}, "terminal theme id"},
      {{{"theme", ""}}, "terminal theme id"},
      {{{"theme", std::string(41, 'a')}}, "terminal theme id"},
      // The theme is checked first.
      {{{"theme", "X"}, {"fontSize", 1}}, "terminal theme id"},
  };
  for (const auto& c : cases) {
    StoreApp app;
    auto answer = app.call("terminal_settings_set", {{"settings", c.settings}});
    if (!c.refused_with) {
      ASSERT_TRUE(answer.ok()) << c.settings << ": " << answer.error_message();
      // A set that succeeds wakes exactly once, even when it changes a single field.
      EXPECT_EQ(app.take_wakes(), 1) << c.settings;
      continue;
    }
    // A value of the right type but out of range gives an error record of this kind, unlike a
    // wrong type, which is rejected as text.
    ASSERT_EQ(answer.error_kind(), "invalidName") << c.settings;
    EXPECT_EQ(answer.error_message(), invalid_name(*c.refused_with)) << c.settings;
    EXPECT_FALSE(app.contents(kTerminalSettingsFile)) << c.settings;
    EXPECT_EQ(app.take_wakes(), 0) << c.settings;
  }
}

TEST(TerminalSettings, SetStoresTrimmedTexts) {
  StoreApp app;
  // The family starts with a no-break space, so trimming has to cover more than ASCII white space.
  // The space between the two words stays.
  auto answer = app.call("terminal_settings_set",
                         {{"settings", {{"fontFamily", "\u00a0Fira Code "}, {"theme", " a-1 "}}}});
  ASSERT_TRUE(answer.ok()) << answer.error_message();
  EXPECT_EQ(answer.value["fontFamily"], "Fira Code");
  EXPECT_EQ(answer.value["theme"], "a-1");
  auto stored = app.call("terminal_settings_get");
  EXPECT_EQ(stored.value, answer.value);
}

TEST(TerminalSettings, WrongArgumentTypesAreRejectedBeforeTheBody) {
  StoreApp app;
  // In turn: no settings at all, null, text where a number belongs, and a fraction where a whole
  // number belongs.
  for (json args :
       {json::object(), json{{"settings", nullptr}}, json{{"settings", {{"fontSize", "13"}}}},
        json{{"settings", {{"scrollback", 1.5}}}}}) {
    auto answer = app.call("terminal_settings_set", args);
    EXPECT_EQ(answer.kind, CallAnswer::Kind::rejectedText) << args;
  }
  EXPECT_FALSE(app.contents(kTerminalSettingsFile));
  EXPECT_EQ(app.take_wakes(), 0);
}

TEST(TerminalSettings, SetReplacesADamagedFile) {
  StoreApp app;
  app.put(kTerminalSettingsFile, "{\"fontSize\": ");
  // Makes sure the file really is unreadable first; the set must then succeed without needing the
  // old record.
  ASSERT_EQ(app.call("terminal_settings_get").error_kind(), "other");
  auto answer = app.call("terminal_settings_set", {{"settings", json::object()}});
  ASSERT_TRUE(answer.ok()) << answer.error_message();
  auto stored = app.call("terminal_settings_get");
  ASSERT_TRUE(stored.ok()) << stored.error_message();
  EXPECT_EQ(stored.value, answer.value);
}

TEST(TerminalSettings, AFailedWriteKeepsTheOldStateAndDoesNotWake) {
  StoreApp app;
  // A folder with something in it cannot be replaced by the rename of the atomic writer.
  std::filesystem::create_directories(app.file(kTerminalSettingsFile) / "inside");
  auto answer = app.call("terminal_settings_set", {{"settings", json::object()}});
  EXPECT_EQ(answer.kind, CallAnswer::Kind::rejectedRecord);
  // The folder standing in for the old state must survive the failed write with its content.
  EXPECT_TRUE(std::filesystem::is_directory(app.file(kTerminalSettingsFile) / "inside"));
  EXPECT_EQ(app.take_wakes(), 0);
}

TEST(TerminalSettings, OfConcurrentSetsOneWholeRecordStays) {
  StoreApp app;
  // Declared after app on purpose of lifetime: futures from std::async wait in their destructors,
  // so after an early return the running calls end before app is destroyed.
  std::vector<std::future<CallAnswer>> calls;
  // Makes 25 calls, one for each whole font size that is allowed. Each call writes its number into
  // two fields, so a record mixed from two calls would show unequal numbers.
  for (int size = 8; size <= 32; ++size) {
    calls.push_back(std::async(std::launch::async, [&app, size] {
      return app.call("terminal_settings_set",
                      {{"settings", {{"fontSize", size}, {"scrollback", size}}}});
    }));
  }
  std::vector<json> answers;
  for (auto& call : calls) {
    auto answer = call.get();
    ASSERT_TRUE(answer.ok()) << answer.error_message();
    answers.push_back(json::parse(answer.value.dump()));
  }
  auto stored = app.call("terminal_settings_get");
  ASSERT_TRUE(stored.ok()) << stored.error_message();
  auto kept = json::parse(stored.value.dump());
  // The stored record must equal one of the answers in full, including its time stamp. Which call
  // wins is left open.
  EXPECT_NE(std::find(answers.begin(), answers.end(), kept), answers.end()) << kept;
  EXPECT_EQ(kept["fontSize"].get<double>(), kept["scrollback"].get<double>());
  EXPECT_EQ(app.take_wakes(), static_cast<int>(answers.size()));
}

}  // namespace
}  // namespace pel
