/*
 * Covers the reading of schemes from a Windows Terminal settings file, which may hold comments and
 * trailing commas. clean_settings_json first turns such text into plain JSON, parse_json_document
 * parses it, and scheme_from_settings then judges one scheme element at a time. Cleaning doesn't
 * report errors but leaves them to the parser. A bad element doesn't throw either: it gives no
 * scheme and raises the caller's skipped count, so one faulty scheme need not cost the others.
 */
#include "wt/schemes/settings_import.h"

#include <gtest/gtest.h>

#include <functional>

namespace pel::wt {
namespace {

TEST(SettingsCleaner, CommentsBecomeWhiteSpaceAndTrailingCommasGo) {
  struct Case {
    const char* label;
    std::string text;
    std::string cleaned;
  };
  const Case cases[] = {
      {"line comment keeps its line break", "{\"a\": 1 // one\n}", "{\"a\": 1 \n}"},
      {"line comment at the very end", "{}// end", "{}"},
      {"block comment is one space", "{/* x\n y */\"a\":1}", "{ \"a\":1}"},
      {"unterminated block comment runs to the end", "{}/* open", "{} "},
      {"comment markers inside strings are text",
       R"({"cmd": "a // b /* c */", "url": "https://x/y"})",
       R"({"cmd": "a // b /* c */", "url": "https://x/y"})"},
      {"a comma before a brace", "{\"a\": 1,\n}", "{\"a\": 1\n}"},
      {"a comma before a bracket", "[1, 2, ]", "[1, 2 ]"},
      {"a comma before a comment and a brace", "{\"a\": 1, // x\n /* y */ }", "{\"a\": 1 \n   }"},
      {"a comma inside a string before a brace stays", R"({"a": "x,"})", R"({"a": "x,"})"},
      {"a comma between members stays", "{\"a\": 1, \"b\": 2}", "{\"a\": 1, \"b\": 2}"},
      {"of two commas only the second goes", "{\"a\": 1,,}", "{\"a\": 1,}"},
      {"an escaped quote does not end the string", R"({"a": "say \"x\" // no"})",
       R"({"a": "say \"x\" // no"})"},
      {"a final backslash inside a string is copied alone", "\"abc\\", "\"abc\\"},
      {"a lone slash is a character", "{\"a\": 1 / 2}", "{\"a\": 1 / 2}"},
      {"a comma at the very end is kept", "[1],  ", "[1],  "},
      {"non-breaking space is white space", "[1,\xC2\xA0]", "[1\xC2\xA0]"},
      {"non-ASCII text passes", "{\"имя\": \"значение\"}", "{\"имя\": \"значение\"}"},
  };
  // Even broken input, such as an unfinished string or comment, must come back as text and not as
  // an exception.
  for (const auto& c : cases) {
    EXPECT_EQ(clean_settings_json(c.text), c.cleaned) << c.label;
  }
  // The cleaned double comma still fails, as a settings file with it should.
  EXPECT_THROW(parse_json_document(clean_settings_json("{\"a\": 1,,}")), JsonError);
}

TEST(SettingsSchemes, ColoursAreANumberSignAndThreeSixOrEightHexDigits) {
  struct Case {
    const char* text;
    bool valid;
  };
  // Three, six or eight digits pass in either letter case; four, five and seven don't. Spaces
  // around the value are not trimmed, so "#ABC " is refused.
  const Case cases[] = {
      {"#abc", true},      {"#A1B2C3", true}, {"#A1B2C3FF", true}, {"#aBcDeF", true},
      {"#ABCD", false},    {"A1B2C3", false}, {"#GGGGGG", false},  {"", false},
      {"#", false},        {"#A1B2C", false}, {" #ABC", false},    {"#ABC ", false},
      {"#A1B2C3F", false}, {"red", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_wt_color(c.text), c.valid) << c.text;
  }
}

// One settings element: the first built-in scheme's JSON with `change` applied.
ojson element(const std::function<void(ojson&)>& change) {
  // Starts from a scheme that is accepted, so a refusal can only come from the change.
  auto json = scheme_write_json(schemes_from_table(builtin_wt_schemes)[0]);
  change(json);
  return json;
}

TEST(SettingsSchemes, EachElementIsCheckedAndKeptAsWritten) {
  struct Case {
    const char* label;
    ojson value;
    bool accepted;
  };
  // The name is judged after trimming: "My Scheme\t" passes because the tab is at its end, while
  // "My\tScheme" has a control character inside. Next-line, the bytes C2 85, is both white space
  // and a control character, so its position decides in the same way.
  const Case cases[] = {
      {"a complete scheme", element([](ojson&) {}), true},
      {"name of 128 characters", element([](ojson& j) { j["name"] = std::string(128, 'n'); }),
       true},
      {"name of 128 Cyrillic characters", element([](ojson& j) {
         // Each of these letters takes two bytes in UTF-8, so the name has 256 bytes but 128
         // characters; a limit counted in bytes would refuse it.
         std::string name;
         for (int i = 0; i < 128; ++i) name += "ж";
         j["name"] = name;
       }),
       true},
      {"name of 129 characters", element([](ojson& j) { j["name"] = std::string(129, 'n'); }),
       false},
      {"name of spaces only", element([](ojson& j) { j["name"] = "   "; }), false},
      {"empty name", element([](ojson& j) { j["name"] = ""; }), false},
      {"a tab inside the name", element([](ojson& j) { j["name"] = "My\tScheme"; }), false},
      {"a tab at the end of the name", element([](ojson& j) { j["name"] = "My Scheme\t"; }), true},
      {"next-line at the end is trimmed white space",
       element([](ojson& j) { j["name"] = "az\xC2\x85"; }), true},
      {"next-line inside the name is a control character",
       element([](ojson& j) { j["name"] = "a\xC2\x85z"; }), false},
      {"cursor colour null", element([](ojson& j) { j["cursorColor"] = nullptr; }), true},
      {"cursor colour missing", element([](ojson& j) { j.erase("cursorColor"); }), true},
      {"cursor colour a colour name", element([](ojson& j) { j["cursorColor"] = "white"; }), false},
      {"selection colour of four digits",
       element([](ojson& j) { j["selectionBackground"] = "#ABCD"; }), false},
      {"red of five digits", element([](ojson& j) { j["red"] = "#12345"; }), false},
      {"short and long colour forms", element([](ojson& j) {
         j["background"] = "#abc";
         j["foreground"] = "#A1B2C3FF";
       }),
       true},
      {"no brightWhite", element([](ojson& j) { j.erase("brightWhite"); }), false},
      {"a colour as a number", element([](ojson& j) { j["blue"] = 255; }), false},
      {"a text", ojson("Campbell"), false},
      {"a number", ojson(5), false},
      {"the array form",
       ojson(std::vector<std::string>(builtin_wt_schemes[2].begin(), builtin_wt_schemes[2].end())),
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Writes the value out and parses it again, so it arrives as it would from a file.
    auto document = parse_json_document(c.value.dump());
    std::size_t skipped = 0;
    auto scheme = scheme_from_settings(JsonValue(document.value), skipped);
    EXPECT_EQ(scheme.has_value(), c.accepted);
    // A refusal must count once even if several checks could fail, and an accepted element must
    // leave the count alone.
    EXPECT_EQ(skipped, c.accepted ? 0u : 1u);
    if (scheme) {
      // Trimming serves the checks only: the trailing tab stays in the name and "#abc" is not
      // expanded, so the result equals a plain read of the same element.
      EXPECT_EQ(scheme_write_json(*scheme).dump(),
                scheme_write_json(Scheme::from_json(JsonValue(document.value))).dump())
          << "kept exactly as written";
    }
  }
}

TEST(SettingsSchemes, ARepeatedKeyRejectsTheElement) {
  // Cuts the opening brace from a complete scheme and puts a second name in front, because an
  // object built in memory could not repeat the key.
  auto text = R"({"name":"Twice",)" + element([](ojson&) {}).dump().substr(1);
  auto document = parse_json_document(text);
  // The parsed value alone looks like a valid scheme; only the set of repeated keys passed here
  // lets the element be refused.
  JsonValue root(document.value, "",
                 std::make_shared<const std::set<std::string>>(document.repeated));
  std::size_t skipped = 0;
  EXPECT_FALSE(scheme_from_settings(root, skipped).has_value());
  EXPECT_EQ(skipped, 1u);
}

}  // namespace
}  // namespace pel::wt
