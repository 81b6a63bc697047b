/*
 * Table-driven checks for text validators, trimming, splitting, lower-casing and length functions.
 * The tables concentrate on boundaries: the last accepted and first rejected length, an embedded
 * NUL, multi-byte characters and malformed UTF-8. Non-ASCII text is often given as raw bytes, so
 * that invisible characters can be told apart in the source.
 */
#include "util/text_checks.h"

#include <gtest/gtest.h>

#include <functional>

namespace pel {
namespace {

// The text is a std::string, not a C string, so that a case can carry a NUL in the middle.
struct CheckCase {
  const char* label;
  std::string text;
  bool expected;
};

// Runs one predicate over its table. The predicate's name and the case label go into the message,
// because a failed comparison of two bools would not say which input was wrong.
void expect_check(const char* name, const std::function<bool(std::string_view)>& check,
                  const std::vector<CheckCase>& cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(check(c.text), c.expected) << name << ": " << c.label;
  }
}

// The length is required: built from the literal alone, the string would stop at the NUL and be
// empty, and the cases that append it would test nothing.
const std::string kNul("\0", 1);

// Accepted ids have 1 to 64 characters out of ASCII letters, digits, hyphen and underscore. Input
// is judged as it stands, so a leading space makes it invalid instead of being trimmed.
TEST(TextChecks, IsValidId) {
  expect_check("is_valid_id", is_valid_id,
               {
                   {"empty", "", false},
                   {"64 letters", std::string(64, 'a'), true},
                   {"65 letters", std::string(65, 'a'), false},
                   {"mixed", "Ab-9_z", true},
                   {"single hyphen", "-", true},
                   {"dot", "a.b", false},
                   {"space", "a b", false},
                   {"surrounding space is not trimmed", " ab", false},
                   {"non-ASCII letter", "é", false},
                   {"Cyrillic", "имя", false},
                   {"NUL", "a" + kNul, false},
                   {"slash", "a/b", false},
               });
}

// The two checks part only on tab and line feed, which has_control_chars lets through; a carriage
// return is flagged by both. U+0085 and U+00A0 are encoded as C2 85 and C2 A0, so the lead byte
// alone cannot decide whether a character is a control.
TEST(TextChecks, ControlCharacters) {
  // Each text with what has_control_chars and has_any_control_char say about it.
  struct Case {
    const char* label;
    std::string text;
    bool control_chars;
    bool any_control_char;
  };
  const Case cases[] = {
      {"plain", "hello world", false, false},
      {"tabs and line feeds", "a\tb\nc\t", false, true},
      {"single tab", "\t", false, true},
      {"Windows line break", "a\r\nb", true, true},
      {"NUL", "a" + kNul + "b", true, true},
      {"U+001F", "\x1f", true, true},
      {"DEL", "\x7f", true, true},
      {"U+0085", "x\xC2\x85", true, true},
      {"U+009F", "\xC2\x9F", true, true},
      {"U+00A0 is not a control", "\xC2\xA0", false, false},
      {"zero-width space is not a control", "\xE2\x80\x8B", false, false},
      {"space", " ", false, false},
      {"empty", "", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(has_control_chars(c.text), c.control_chars) << c.label;
    EXPECT_EQ(has_any_control_char(c.text), c.any_control_char) << c.label;
  }
}

// White space, control characters, wildcards, quotes, backslash and comma are refused, and so is a
// hyphen in front, though one at the end is fine. Other punctuation and non-ASCII letters pass.
TEST(TextChecks, IsValidHostAlias) {
  std::string cyrillic_255;
  // Appends in a loop because the fill constructor of std::string repeats a single byte and this
  // letter takes two. The result is 510 bytes but 255 characters, which shows that the limit
  // counts characters.
  for (int i = 0; i < 255; ++i) cyrillic_255 += "ж";
  expect_check("is_valid_host_alias", is_valid_host_alias,
               {
                   {"letters digits dots hyphens", "web-01.prod", true},
                   {"inner hyphen at the end", "web-", true},
                   {"leading hyphen", "-web", false},
                   {"empty", "", false},
                   {"inner space", "my host", false},
                   {"inner no-break space", "my\xC2\xA0host", false},
                   {"ideographic space", "a\xE3\x80\x80", false},
                   {"tab", "a\tb", false},
                   {"C1 control", "a\xC2\x85", false},
                   {"asterisk", "web*", false},
                   {"question mark", "web?", false},
                   {"exclamation mark", "!web", false},
                   {"quotation mark", "a\"b", false},
                   {"apostrophe", "a'b", false},
                   {"grave accent", "a`b", false},
                   {"backslash", "a\\b", false},
                   {"comma", "a,b", false},
                   {"other punctuation", "user@host:22/x_y", true},
                   {"non-ASCII letters", "сервер", true},
                   {"255 characters", std::string(255, 'a'), true},
                   {"256 characters", std::string(256, 'a'), false},
                   {"255 two-byte characters count as 255", cyrillic_255, true},
                   {"256 two-byte characters", cyrillic_255 + "ж", false},
                   {"NUL", "a" + kNul, false},
               });
}

// The only accepted form is a number sign and six hex digits in either case, with no trimming.
// "1234567" has the right length of seven but lacks the sign, so a length check with a hex check
// would not be enough.
TEST(TextChecks, IsHexColor) {
  expect_check("is_hex_color", is_hex_color,
               {
                   {"mixed case", "#A1b2C3", true},
                   {"all digits", "#000000", true},
                   {"three digits", "#abc", false},
                   {"no number sign", "a1b2c3", false},
                   {"seven digits without sign", "1234567", false},
                   {"leading space", " #a1b2c3", false},
                   {"trailing space", "#a1b2c3 ", false},
                   {"non-hex letter", "#a1b2g3", false},
                   {"eight digits", "#a1b2c3d4", false},
                   {"empty", "", false},
               });
}

// Stricter than is_valid_id: capitals and underscores are refused and the limit is 40 characters.
TEST(TextChecks, IsValidThemeId) {
  expect_check("is_valid_theme_id", is_valid_theme_id,
               {
                   {"pel-dark", "pel-dark", true},
                   {"with a capital", "Pel-dark", false},
                   {"empty", "", false},
                   {"40 characters", std::string(40, 'a'), true},
                   {"41 characters", std::string(41, 'a'), false},
                   {"digits", "solarized-2", true},
                   {"underscore", "pel_dark", false},
                   {"space", "pel dark", false},
                   {"non-ASCII", "тема", false},
               });
}

TEST(TextChecks, TrimRemovesUnicodeWhiteSpaceOnly) {
  struct Case {
    const char* label;
    std::string text;
    std::string trimmed;
  };
  // The non-ASCII case strips U+0085, U+00A0, U+1680, U+2000, U+200A and U+2028 in front of the x,
  // and U+2029, U+202F, U+205F and U+3000 behind it. U+200A and U+200B differ only in their last
  // byte, 8A against 8B, so trimming has to compare whole code points. A byte that is not valid
  // UTF-8 ends the trimming and is kept.
  const Case cases[] = {
      {"ASCII white space", " \t\n\v\f\rab c\r\n", "ab c"},
      {"every non-ASCII White_Space",
       "\xC2\x85\xC2\xA0\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8A\xE2\x80\xA8x"
       "\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80",
       "x"},
      {"zero-width space is not white space", "\xE2\x80\x8Bx\xE2\x80\x8B",
       "\xE2\x80\x8Bx\xE2\x80\x8B"},
      {"BOM is not white space", "\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},
      {"U+200B after U+200A stays", "\xE2\x80\x8A\xE2\x80\x8B", "\xE2\x80\x8B"},
      {"NUL is not white space", kNul + " x", kNul + " x"},
      {"only white space", " \xE3\x80\x80 ", ""},
      {"inner white space kept", "a \xC2\xA0 b", "a \xC2\xA0 b"},
      {"invalid bytes are kept", " \xFF ", "\xFF"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_white_space(c.text), c.trimmed) << c.label;
  }
}

// A missing value, an empty one and one of nothing but white space all give nullopt, so callers
// have one form of "no color" to handle. The letters keep their case.
TEST(TextChecks, ColorTextTrimsAndTreatsEmptyAsAbsent) {
  EXPECT_EQ(color_text(std::nullopt), std::nullopt);
  EXPECT_EQ(color_text(std::string("   ")), std::nullopt);
  EXPECT_EQ(color_text(std::string("")), std::nullopt);
  EXPECT_EQ(color_text(std::string("\xC2\xA0\t")), std::nullopt);
  EXPECT_EQ(color_text(std::string("  #A1b2C3 ")), std::optional<std::string>("#A1b2C3"));
}

TEST(TextChecks, CharCountCountsCodePoints) {
  struct Case {
    std::string text;
    std::size_t count;
  };
  // Combined characters are not merged, so "e" with an accent counts 2. In "a\xE2\x82" the cut-off
  // sequence counts one for each of its two bytes, which with the "a" makes 3.
  const Case cases[] = {
      {"", 0},          {"abc", 3},      {"жж", 2}, {"✓", 1}, {"\xF0\x9F\x98\x80", 1},
      {"e\xCC\x81", 2},                   // a combining accent is its own code point
      {kNul + kNul, 2}, {"\xFF\xFE", 2},  // invalid bytes count one each
      {"a\xE2\x82", 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(char_count(c.text), c.count) << c.text;
  }
}

TEST(TextChecks, SplitAndRemoveWhiteSpace) {
  struct Case {
    const char* label;
    std::string text;
    std::vector<std::string> words;
  };
  // Literals are split after a hex escape when the next letter is a hex digit: "\xA0" followed
  // directly by "b" would be read as one longer escape.
  const Case cases[] = {
      {"runs of ASCII white space", " \t a  b\r\n\vc \f", {"a", "b", "c"}},
      {"non-ASCII White_Space separates",
       "a\xC2\xA0"
       "b\xE3\x80\x80"
       "c\xE2\x80\xA8"
       "d",
       {"a", "b", "c", "d"}},
      {"zero-width space does not",
       "a\xE2\x80\x8B"
       "b",
       {"a\xE2\x80\x8B"
        "b"}},
      {"NUL does not", "a" + kNul + "b c", {"a" + kNul + "b", "c"}},
      {"only white space", " \xC2\x85 ", {}},
      {"empty", "", {}},
  };
  for (const auto& c : cases) {
    auto words = split_white_space(c.text);
    EXPECT_EQ(std::vector<std::string>(words.begin(), words.end()), c.words) << c.label;
    std::string joined;
    // Joining the expected words gives the expected result of remove_white_space, so one table
    // checks both functions and holds them to the same idea of white space.
    for (const auto& word : c.words) joined += word;
    EXPECT_EQ(remove_white_space(c.text), joined) << c.label;
  }
}

TEST(TextChecks, UnicodeLowerUsesTheFullMapping) {
  struct Case {
    const char* label;
    std::string text;
    std::string lower;
  };
  // Lower-casing can change the byte length both ways: U+0130 grows from two bytes to three, and
  // the Kelvin sign shrinks from three to one. Invalid bytes are replaced here, whereas
  // trim_white_space and first_chars keep them.
  const Case cases[] = {
      {"ASCII", "AbC-12", "abc-12"},
      {"Cyrillic", "КЛЮЧ", "ключ"},
      {"dotted capital I becomes two code points", "\xC4\xB0", "i\xCC\x87"},
      {"Kelvin sign", "\xE2\x84\xAA", "k"},
      {"text after a NUL is lowered too", "A" + kNul + "B", "a" + kNul + "b"},
      {"invalid bytes become U+FFFD", "A\xFF", "a\xEF\xBF\xBD"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(unicode_lower(c.text), c.lower) << c.label;
  }
}

// The limit counts as char_count does: a four-byte emoji is one character and is never cut, and an
// invalid byte counts as one. A limit beyond the end returns the whole text, and zero returns an
// empty one.
TEST(TextChecks, FirstCharsCutsAtCodePoints) {
  EXPECT_EQ(first_chars("abcdef", 3), "abc");
  EXPECT_EQ(first_chars("жжж", 2), "жж");
  EXPECT_EQ(first_chars("\xF0\x9F\x98\x80x", 1), "\xF0\x9F\x98\x80");
  EXPECT_EQ(first_chars("ab", 5), "ab");
  EXPECT_EQ(first_chars("\xFF\xFEz", 2), "\xFF\xFE");
  EXPECT_EQ(first_chars("abc", 0), "");
}

// U+FFFD is itself valid input, so finding it in decoded text would not prove that the bytes were
// malformed. C0 AF spells "/" in two bytes where one is enough, and ED A0 80 would decode to the
// surrogate U+D800; UTF-8 forbids both.
TEST(TextChecks, IsValidUtf8) {
  expect_check("is_valid_utf8", is_valid_utf8,
               {
                   {"empty", "", true},
                   {"ASCII", "abc", true},
                   {"NUL is a character", "a" + kNul + "b", true},
                   {"Cyrillic and emoji", "жж\xF0\x9F\x98\x80", true},
                   {"a real U+FFFD", "\xEF\xBF\xBD", true},
                   {"lone continuation byte", "a\x80", false},
                   {"cut-off sequence", "a\xE2\x82", false},
                   {"overlong slash", "\xC0\xAF", false},
                   {"surrogate", "\xED\xA0\x80", false},
                   {"Latin-1 byte", "caf\xE9", false},
               });
}

}  // namespace
}  // namespace pel
