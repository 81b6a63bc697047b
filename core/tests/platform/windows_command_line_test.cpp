/*
 * Checks the splitting of a Windows command line into words and the quoting that must be its
 * inverse. Splitting is compared with a table of written cases; quoting is proved by splitting its
 * result again, first for chosen words and then for generated ones.
 */
#include "platform/windows_command_line.h"

#include <gtest/gtest.h>

#include <random>

namespace pel::platform {
namespace {

using Words = std::vector<std::string>;

TEST(WindowsCommandLine, SplitsTheWayWindowsProgramsDo) {
  struct Case {
    const char* name;
    std::string line;
    Words words;
  };
  // Backslashes matter only before a quote, where each pair gives one. Three leave one backslash
  // and a literal quote; two leave one backslash and a quote that opens a quoted part. The control
  // character stands in a literal of its own because "\x01b" would be read as one longer
  // hexadecimal escape.
  const Case cases[] = {
      {"blanks separate", "  pwsh\t-NoLogo  ", {"pwsh", "-NoLogo"}},
      {"an unquoted path with a blank",
       R"(C:\Program Files\app.exe)",
       {R"(C:\Program)", R"(Files\app.exe)"}},
      {"a quoted path", R"("C:\Program Files\app.exe" -x)", {R"(C:\Program Files\app.exe)", "-x"}},
      {"quotes inside a word", R"(a"b c"d)", {"ab cd"}},
      {"three backslashes before a quote", R"(a\\\"b)", {R"(a\"b)"}},
      {"two backslashes before a quote", R"(a\\"b c")", {R"(a\b c)"}},
      {"backslashes not before a quote", R"(C:\\dir\ x\)", {R"(C:\\dir\)", R"(x\)"}},
      {"two quotes alone", R"("")", {""}},
      {"an empty word between others", R"(a "" b)", {"a", "", "b"}},
      {"an unclosed quote", R"(a "b c)", {"a", "b c"}},
      {"the Get-Date case",
       R"(pwsh -NoLogo -Command "Get-Date; exit")",
       {"pwsh", "-NoLogo", "-Command", "Get-Date; exit"}},
      {"Unicode white space separates", "a\u00A0b\u3000c\u2028d\u0085e", {"a", "b", "c", "d", "e"}},
      {"inside quotes it is kept", "\"a\u00A0b\"", {"a\u00A0b"}},
      {"control characters are word characters",
       "a\x01"
       "b",
       {"a\x01"
        "b"}},
      {"nothing", "", {}},
      {"only blanks", " \t ", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_command_line(c.line), c.words) << c.name;
}

TEST(WindowsCommandLine, QuotedWordsSplitBackUnchanged) {
  const Words fixed = {
      "",      "plain",  "two words", "\"quoted\"", R"(trailing\)", R"(a\\"b)",
      R"(\\)", R"(\"\)", "x;y",       "a\u00A0b",   "tab\there",    "C:\\Program Files\\app.exe"};
  EXPECT_EQ(split_command_line(quote_command_line(fixed)), fixed);
  // The final backslash stays single because no closing quote follows it.
  EXPECT_EQ(quote_command_line({"plain", R"(C:\dir\)"}), R"(plain C:\dir\)")
      << "a word that needs no quotes is passed as it is";

  // Words made of the characters that matter, in every mixture.
  const std::string alphabet[] = {"a", " ", "\"", "\\", "\u3000", ";"};
  // The fixed seed gives the same words on every run, so a failure can be repeated.
  std::mt19937 random(41);
  for (int round = 0; round < 500; ++round) {
    // One to four words of zero to six pieces each, so empty words occur too. The 6 in the index
    // has to match the size of the alphabet.
    Words words(1 + random() % 4);
    for (auto& word : words) {
      for (auto length = random() % 7; length > 0; --length) word += alphabet[random() % 6];
    }
    EXPECT_EQ(split_command_line(quote_command_line(words)), words) << quote_command_line(words);
  }
}

}  // namespace
}  // namespace pel::platform
