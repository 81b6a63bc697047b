/*
 * Compares the portable and the Windows rules for file names by running the same names through
 * both and looking at the reason each gives. The tables use a helper that reduces a refusal to its
 * bare reason, with an empty text for an accepted name. Other tests cover the rules used for local
 * names, the quoted form of a name inside error messages, and an adapter that feeds JSON cases
 * shared with the page into the same validators.
 */
#include "fs/name_rules.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/shared_input_rules.h"
#include "util/app_error.h"

namespace pel {
namespace {

// The reason a check gives, or "" when it accepts the name.
std::string reason_of(const std::function<void(std::string_view)>& check, std::string_view name) {
  // The kind and the quoted name are checked here for every refusal, so the tables only need to
  // hold the text after the prefix.
  try {
    check(name);
    return "";
  } catch (const AppError& error) {
    EXPECT_EQ(error.kind(), "invalidName");
    std::string prefix = "invalid name: " + debug_name(name) + ": ";
    EXPECT_TRUE(error.message().starts_with(prefix)) << error.message();
    return error.message().substr(prefix.size());
  }
}

struct NameCase {
  const char* label;
  std::string name;
  std::string portable;  // reason of validate_file_name
  std::string windows;   // reason of validate_windows_file_name
};

TEST(NameRules, PortableAndWindowsRulesInTheirOrder) {
  const std::string two_byte_letter = "\xc3\xa9";  // é
  std::string max_ascii(255, 'a');
  std::string max_two_byte;
  // 128 letters of two bytes make 256 bytes. The name is far below 255 characters yet refused,
  // which shows that the limit counts bytes.
  for (int i = 0; i < 128; ++i) max_two_byte += two_byte_letter;
  const NameCase cases[] = {
      {"plain", "report.txt", "", ""},
      {"empty", "", "empty", "empty"},
      {"single blank", " ", "empty", "empty"},
      {"only unicode white space", "\xe3\x80\x80\t", "empty", "empty"},
      {"one dot", ".", "reserved", "reserved"},
      {"two dots", "..", "reserved", "reserved"},
      {"blank dot blank is a name", " . ", "", "ends with a space or a dot"},
      {"three dots", "...", "", "ends with a space or a dot"},
      {"255 ASCII bytes", max_ascii, "", ""},
      {"256 ASCII bytes", max_ascii + "a", "too long", "too long"},
      {"256 bytes of two-byte letters", max_two_byte, "too long", "too long"},
      {"slash", "a/b", "contains a path separator", "contains a path separator"},
      {"NUL", std::string("a\0b", 3), "contains a NUL character", "contains a NUL character"},
      {"colon in the middle", "a:b", "", "contains a character Windows does not allow"},
      {"backslash", "a\\b", "", "contains a character Windows does not allow"},
      {"control character", "a\x01", "", "contains a character Windows does not allow"},
      {"C1 control", "a\xc2\x85z", "", "contains a character Windows does not allow"},
      {"question mark", "what?", "", "contains a character Windows does not allow"},
      {"trailing dot", "name.", "", "ends with a space or a dot"},
      {"trailing blank", "name ", "", "ends with a space or a dot"},
      {"con", "con", "", "is a reserved device name"},
      {"Con.txt", "Con.txt", "", "is a reserved device name"},
      {"nul blank .txt", "nul .txt", "", "is a reserved device name"},
      {"LPT1.log", "LPT1.log", "", "is a reserved device name"},
      {"com9", "com9", "", "is a reserved device name"},
      {"COM0", "COM0", "", ""},
      {"COM10", "COM10", "", ""},
      {"CONSOLE", "CONSOLE", "", ""},
      {".con", ".con", "", ""},
      {"leading blank before a device name", " con", "", ""},
  };
  // Where several rules could apply, the reason shows which comes first: "." is "reserved" under
  // the Windows rules too, although it also ends with a dot. Device names match without regard to
  // case and up to the extension, so "Con.txt" is refused, while "CONSOLE" and "COM10" are other
  // names and pass.
  for (const auto& c : cases) {
    EXPECT_EQ(reason_of(validate_file_name, c.name), c.portable) << c.label;
    EXPECT_EQ(reason_of(validate_windows_file_name, c.name), c.windows) << c.label;
  }
}

TEST(NameRules, LocalNamesFollowThePortableRulesOnLinux) {
  // The Windows rules refuse each of these four names, so accepting them shows that the portable
  // set is in force.
  for (std::string name : {"a:b", "name.", "con", "what?"}) {
    EXPECT_NO_THROW(validate_local_file_name(name)) << name;
  }
  EXPECT_THROW(validate_local_file_name("a/b"), AppError);
}

TEST(NameRules, DebugFormQuotesAndEscapes) {
  struct Case {
    std::string name;
    std::string shown;
  } cases[] = {
      {"a/b", "\"a/b\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"back\\slash", "\"back\\\\slash\""},
      {"line\nfeed\rtab\t", "\"line\\nfeed\\rtab\\t\""},
      {std::string("nul\0", 4), "\"nul\\0\""},
      {"bell\x07", "\"bell\\u{7}\""},
      {"zero\xe2\x80\x8bwidth", "\"zero\\u{200b}width\""},
      {"caf\xc3\xa9 \xe6\x97\xa5", "\"caf\xc3\xa9 \xe6\x97\xa5\""},
      // A long name by its first 80 characters, never cut inside one.
      {std::string(80, 'a'), "\"" + std::string(80, 'a') + "\""},
      {std::string(79, 'a') + "\xc3\xa9\xc3\xa9", "\"" + std::string(79, 'a') + "\xc3\xa9\"…"},
  };
  // The last case has 81 characters in 83 bytes: 79 letters and two of two bytes. The cut falls
  // after character 80, so one two-byte letter stays whole and the ellipsis follows the closing
  // quote. Printable letters beyond ASCII stay as they are, while the invisible zero-width space
  // is escaped.
  for (const auto& c : cases) EXPECT_EQ(debug_name(c.name), c.shown);
  try {
    validate_file_name("a/b");
    FAIL();
  } catch (const AppError& error) {
    EXPECT_EQ(error.message(), "invalid name: \"a/b\": contains a path separator");
  }
}

// The page checks a new name before it asks for the folder or the rename, by the rules of the
// system the name is for; both read the same table and limit.
nlohmann::json core_checked_file_name(const nlohmann::json& input) {
  const auto name = input.at("name").get<std::string>();
  // Any system other than "windows" gets the portable rules.
  if (input.at("os") == "windows")
    validate_windows_file_name(name);
  else
    validate_file_name(name);
  // Reached only for an accepted name; a refusal leaves as the validator's exception.
  return true;
}

TEST(FileNameRules, FollowTheTableThePageShares) {
  test::expect_shared_cases("fileName", core_checked_file_name);
  // The limit is read from the shared rules instead of being written here, so this test follows a
  // change to it. A one-byte letter makes the number of repeats equal to the number of bytes.
  test::expect_refused_just_past(
      test::shared_input_limit("fileName", "maxBytes"), core_checked_file_name,
      [](std::size_t count) {
        return nlohmann::json{{"name", test::repeated_text(count, "a")}, {"os", "linux"}};
      });
}

}  // namespace
}  // namespace pel
