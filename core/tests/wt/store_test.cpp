/*
 * Checks how the profile store is read from and written to its JSON file, and how a profile yields
 * its GUID and command line. File tests put a document at a temporary path, load it with
 * wt_store_load, then compare the parsed store, the text wt_store_write puts back, or the AppError
 * thrown. Expected texts are mostly compared whole, so key order, spacing, number spelling and
 * error columns all count as behaviour to keep. The profile tests at the end need no file.
 */
#include "wt/model/store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "util/app_error.h"

namespace pel::wt {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The store path lies in a folder "data" that the fixture does not create, so a test that skips
// write() starts with neither the file nor its parent folder.
class WtStoreFile : public ::testing::Test {
 protected:
  std::filesystem::path path() const { return dir_.path() / "data" / "wt-profiles.json"; }
  std::string path_text() const { return path().string(); }
  void write(const std::string& text) const {
    std::filesystem::create_directories(path().parent_path());
    test::write_text(path(), text);
  }
  // The error a load of `text` fails with.
  AppError load_error(const std::string& text) const {
    write(text);
    try {
      wt_store_load(path());
    } catch (const AppError& e) {
      return e;
    }
    // gtest's fatal assertions need a function returning void, so this records a non-fatal failure
    // and hands back a placeholder error for the caller's comparisons.
    ADD_FAILURE() << "loaded: " << text;
    return AppError::other("(no error)");
  }
  // Loads `text` and writes the store back.
  std::string round_trip(const std::string& text) const {
    write(text);
    // The store is written whatever loaded.changed says, over the file it came from, so the text
    // read back is the writer's output and not the input.
    auto loaded = wt_store_load(path());
    wt_store_write(path(), loaded.store);
    return test::read_text(path());
  }

 private:
  test::TempDir dir_;
};

// Already in the writer's exact form, so a round trip must return it byte for byte: two-space
// indent, fixed key order, null for an unset profile field, 12.0 for a whole font size and the
// emoji unescaped. The scheme shows no cursorColor because an unset optional scheme colour is left
// out instead of written as null.
const char* const kStoredDocument = R"({
  "version": 1,
  "profiles": [
    {
      "id": "p1",
      "name": "Prod",
      "kind": "ssh",
      "host": "prod-1",
      "commandline": null,
      "startingDirectory": null,
      "icon": "🚀",
      "colorScheme": "Nord",
      "tabColor": "#1E90FF",
      "fontFace": null,
      "fontSize": 12.0
    },
    {
      "id": "any text is an id",
      "name": "Shell",
      "kind": "command",
      "host": null,
      "commandline": "pwsh -NoLogo",
      "startingDirectory": "C:\\Users\\me",
      "icon": null,
      "colorScheme": null,
      "tabColor": null,
      "fontFace": "Cascadia Mono",
      "fontSize": null
    }
  ],
  "schemes": [
    {
      "name": "Nord",
      "background": "#2E3440",
      "foreground": "#D8DEE9",
      "selectionBackground": "#434C5E",
      "black": "#3B4252",
      "red": "#BF616A",
      "green": "#A3BE8C",
      "yellow": "#EBCB8B",
      "blue": "#81A1C1",
      "purple": "#B48EAD",
      "cyan": "#88C0D0",
      "white": "#E5E9F0",
      "brightBlack": "#4C566A",
      "brightRed": "#BF616A",
      "brightGreen": "#A3BE8C",
      "brightYellow": "#EBCB8B",
      "brightBlue": "#81A1C1",
      "brightPurple": "#B48EAD",
      "brightCyan": "#8FBCBB",
      "brightWhite": "#ECEFF4"
    }
  ]
}
)";

TEST_F(WtStoreFile, AMissingFileIsAnEmptyStoreOfVersionZero) {
  auto loaded = wt_store_load(path());
  EXPECT_EQ(loaded.store, Store{});
  EXPECT_FALSE(loaded.changed);
  EXPECT_FALSE(std::filesystem::exists(path())) << "loading never writes";
}

TEST_F(WtStoreFile, WritesEveryKeyInOrderWithTwoSpacesAndAFinalLineFeed) {
  // No write() came before this, so "data" does not exist yet and wt_store_write has to create it.
  wt_store_write(path(), Store{.version = 1});
  EXPECT_EQ(test::read_text(path()),
            "{\n  \"version\": 1,\n  \"profiles\": [],\n  \"schemes\": []\n}\n")
      << "the missing folder is made";
  EXPECT_EQ(round_trip(kStoredDocument), kStoredDocument);
  // A document without a version reads as version 0, and both lists are written even though the
  // input had neither.
  EXPECT_EQ(round_trip("{}"), "{\n  \"version\": 0,\n  \"profiles\": [],\n  \"schemes\": []\n}\n");
}

TEST_F(WtStoreFile, ReadsWhatItWroteAndWhatOlderWritersLeft) {
  struct Case {
    const char* label;
    std::string document;
    std::string written;
  };
  const std::string empty_tail = "\n  ],\n  \"schemes\": []\n}\n";
  // Covers a written profile up to icon; a case adds colorScheme, tabColor, fontFace and fontSize,
  // and empty_tail closes the document. The version is 0 because the input documents carry none.
  const std::string profile_head =
      "{\n  \"version\": 0,\n  \"profiles\": [\n    {\n      \"id\": \"a\",\n      \"name\": "
      "\"A\",\n      \"kind\": \"ssh\",\n      \"host\": null,\n      \"commandline\": null,\n"
      "      \"startingDirectory\": null,\n      \"icon\": null,\n";
  const Case cases[] = {
      {"an extra key is dropped, a missing optional one written as null",
       R"({"profiles": [{"id": "a", "name": "A", "kind": "ssh", "extra": [1, {"x": 2}]}]})",
       profile_head +
           "      \"colorScheme\": null,\n      \"tabColor\": null,\n      \"fontFace\": null,\n"
           "      \"fontSize\": null\n    }" +
           empty_tail},
      {"a whole font size gains its .0, a fractional one stays shortest",
       R"({"profiles": [{"id": "a", "name": "A", "kind": "ssh", "fontSize": 10.5, "tabColor": "#ABCDEF"}]})",
       profile_head +
           "      \"colorScheme\": null,\n      \"tabColor\": \"#ABCDEF\",\n      \"fontFace\": "
           "null,\n      \"fontSize\": 10.5\n    }" +
           empty_tail},
      {"the legacy scheme name is written under its current name",
       R"({"profiles": [{"id": "a", "name": "A", "kind": "ssh", "colorScheme": "PEL Dark"}]})",
       profile_head +
           "      \"colorScheme\": \"Pellmora Dark\",\n      \"tabColor\": null,\n      "
           "\"fontFace\": null,\n      \"fontSize\": null\n    }" +
           empty_tail},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(round_trip(c.document), c.written) << c.label;
  }
}

TEST_F(WtStoreFile, SchemesReadInEitherFormAndWriteAsObjects) {
  // The array form goes by position: name, background, foreground, cursorColor,
  // selectionBackground, then sixteen palette colours, 21 elements in all. The null in fourth
  // place means no cursor colour. Values such as "#0" load too, so the store reader does not
  // insist on six digits.
  write(R"({"schemes": [
    ["Arr", "#000000", "#111111", null, "#222222", "#0", "#1", "#2", "#3", "#4", "#5", "#6", "#7",
     "#8", "#9", "#A", "#B", "#C", "#D", "#E", "#F"],
    {"name": "Obj", "cursorColor": null, "background": "#000000", "foreground": "#111111",
     "black": "#0", "red": "#1", "green": "#2", "yellow": "#3", "blue": "#4", "purple": "#5",
     "cyan": "#6", "white": "#7", "brightBlack": "#8", "brightRed": "#9", "brightGreen": "#A",
     "brightYellow": "#B", "brightBlue": "#C", "brightPurple": "#D", "brightCyan": "#E",
     "brightWhite": "#F", "unknown": {"kept": false}}
  ]})");
  auto store = wt_store_load(path()).store;
  ASSERT_EQ(store.schemes.size(), 2u);
  EXPECT_FALSE(store.schemes[0].cursor_color.has_value());
  EXPECT_EQ(store.schemes[0].selection_background, "#222222");
  EXPECT_EQ(store.schemes[1].name, "Obj");
  EXPECT_FALSE(store.schemes[1].cursor_color.has_value());
  EXPECT_FALSE(store.schemes[1].selection_background.has_value());
  EXPECT_EQ(store.schemes[1].bright_white, "#F");
  wt_store_write(path(), store);
  auto written = test::read_text(path());
  // The substring runs from background to black without a gap, so it would not match if the unset
  // cursorColor were written as null in between.
  EXPECT_THAT(written, HasSubstr("    {\n      \"name\": \"Arr\",\n      \"background\": "
                                 "\"#000000\",\n      \"foreground\": \"#111111\",\n      "
                                 "\"selectionBackground\": \"#222222\",\n      \"black\""));
  EXPECT_EQ(written.find("cursorColor"), std::string::npos);
  EXPECT_EQ(written.find("unknown"), std::string::npos);
}

TEST_F(WtStoreFile, OnlyTheExactOldSchemeNamesAreRenamed) {
  struct Case {
    const char* scheme;
    std::optional<std::string> loaded;
    bool changed;
  };
  // The whole name must match, case and spaces included: "PEL Dark" is replaced, while "PEL Light
  // " with its trailing space stays. `changed` tells the caller that the loaded store differs from
  // the file because a name was replaced.
  const Case cases[] = {
      {"PEL Light", "Pellmora Light", true},     {"PEL Dark", "Pellmora Dark", true},
      {"pel light", "pel light", false},         {"PEL Light ", "PEL Light ", false},
      {"Pellmora Dark", "Pellmora Dark", false},
  };
  for (const auto& c : cases) {
    write(std::string(R"({"profiles": [{"id": "a", "name": "A", "kind": "ssh", "colorScheme": ")") +
          c.scheme + R"("}, {"id": "b", "name": "B", "kind": "ssh"}]})");
    auto loaded = wt_store_load(path());
    EXPECT_EQ(loaded.store.profiles[0].color_scheme, c.loaded) << c.scheme;
    EXPECT_EQ(loaded.changed, c.changed) << c.scheme;
  }
}

TEST_F(WtStoreFile, ADocumentTheReaderRefusesFailsWithItsPathAndPlace) {
  struct Case {
    const char* label;
    std::string document;
    std::string message;
  };
  const std::string scheme_fields =
      R"("background": "#0", "foreground": "#0", "black": "#0", "green": "#0", "yellow": "#0",
       "blue": "#0", "purple": "#0", "cyan": "#0", "white": "#0", "brightBlack": "#0",
       "brightRed": "#0", "brightGreen": "#0", "brightYellow": "#0", "brightBlue": "#0",
       "brightPurple": "#0", "brightCyan": "#0")";
  // Columns start at 1 and name the last character of the offending token. The value `bash` with
  // its quotes spans columns 48 to 53, so 53 is reported; a repeated key is reported at its second
  // closing quote, and a missing field at the object's closing brace. Text that ends early is
  // placed one past its end: 14 characters give column 15. 4294967296 is 2^32, one more than a u32
  // holds.
  const Case cases[] = {
      {"a profile without kind", "{\"profiles\": [\n  {\"id\": \"a\", \"name\": \"A\"}\n]}",
       "missing field `kind` at line 2 column 26"},
      {"a kind that is not ssh or command",
       R"({"profiles": [{"id": "a", "name": "A", "kind": "bash"}]})",
       "unknown variant `bash`, expected one of `ssh`, `command` at line 1 column 53"},
      {"a repeated profile key",
       R"({"profiles": [{"id": "a", "name": "A", "kind": "ssh", "name": "B"}]})",
       "duplicate field `name` at line 1 column 60"},
      {"a repeated top-level key", "{\"version\": 1,\n\"version\": 1}",
       "duplicate field `version` at line 2 column 9"},
      {"text after the object", "{} x",
       "parse error at line 1, column 4: syntax error while parsing value - invalid literal; "
       "last read: '{} x'; expected end of input"},
      {"a byte-order mark", "\xEF\xBB\xBF{}",
       "a byte-order mark is not allowed at line 1 column 1"},
      {"the end of the text inside the object", "{\"profiles\": [",
       "parse error at line 1, column 15: syntax error while parsing value - unexpected end of "
       "input; expected '[', '{', or a literal"},
      {"a scheme without brightWhite",
       "{\"schemes\": [{\"name\": \"S\", \"red\": \"#0\", " + scheme_fields + "}]}",
       "missing field `brightWhite` at line 4 column 48"},
      {"a scheme with a numeric red",
       "{\"schemes\": [{\"name\": \"S\", \"red\": 255, \"brightWhite\": \"#0\", " + scheme_fields +
           "}]}",
       "invalid type: integer `255`, expected a string at line 1 column 37"},
      {"a scheme repeating its name",
       "{\"schemes\": [{\"name\": \"S\", \"name\": \"T\", \"red\": \"#0\", \"brightWhite\": "
       "\"#0\", " +
           scheme_fields + "}]}",
       "duplicate field `name` at line 1 column 33"},
      {"schemes given as null", R"({"schemes": null})",
       "invalid type: null, expected a sequence at line 1 column 16"},
      {"a version beyond 32 bits", R"({"version": 4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 22"},
      {"a document that is not an object", "[]",
       "invalid type: sequence, expected a map at line 1 column 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto error = load_error(c.document);
    EXPECT_EQ(error.kind(), "other");
    EXPECT_EQ(error.message(), path_text() + ": " + c.message);
    EXPECT_EQ(test::read_text(path()), c.document) << "a refused document is left as it is";
  }
}

TEST_F(WtStoreFile, AFileThatCannotBeReadAsTextIsAnIoErrorNamingThePath) {
  // Byte 0xE9 opens a three-byte UTF-8 sequence, but a quote follows it, so the text cannot be
  // decoded. That is kind "io", unlike the "other" of text that decodes but is refused as a
  // document.
  auto not_utf8 =
      load_error("{\"profiles\": [{\"id\": \"caf\xE9\", \"name\": \"A\", \"kind\": \"ssh\"}]}");
  EXPECT_EQ(not_utf8.kind(), "io");
  EXPECT_EQ(not_utf8.message(), path_text() + ": not valid UTF-8 text");

  // The file of the first half has to go, since a folder cannot be created where a file stands.
  std::filesystem::remove(path());
  std::filesystem::create_directories(path());
  try {
    wt_store_load(path());
    ADD_FAILURE() << "a folder loaded as the store";
  } catch (const AppError& e) {
    EXPECT_THAT(e.message(), StartsWith(path_text() + ": "));
  }
}

TEST(WtProfile, GuidIsTheBracedVersionFiveUuidOfTheId) {
  // A version 5 UUID is a hash of a namespace and a name, so an id gives the same GUID on any
  // machine; the 5 opening the third group is the version digit. The value is fixed because
  // Windows Terminal knows a profile by its GUID, and another result would turn saved profiles
  // into new ones.
  EXPECT_EQ(profile_guid("p1"), "{64b5c85e-81e6-5163-b84a-05c45dce9455}");
  EXPECT_EQ(profile_guid("p1"), profile_guid("p1"));
  EXPECT_NE(profile_guid("p1"), profile_guid("p2"));
  // 36 characters of UUID and two braces.
  EXPECT_EQ(profile_guid("").size(), 38u);
}

TEST(WtProfile, CommandLineOfEachKind) {
  Profile ssh{.id = "a", .name = "A", .kind = ProfileKind::ssh, .host = "prod-1"};
  EXPECT_EQ(profile_command_line(ssh), "ssh.exe prod-1");
  // A missing host is no error: the command keeps the space after ssh.exe. A missing commandline
  // gives an empty text in the same way.
  ssh.host.reset();
  EXPECT_EQ(profile_command_line(ssh), "ssh.exe ");
  Profile command{.id = "b", .name = "B", .kind = ProfileKind::command, .commandline = "cmd /k"};
  EXPECT_EQ(profile_command_line(command), "cmd /k");
  command.commandline.reset();
  EXPECT_EQ(profile_command_line(command), "");
}

}  // namespace
}  // namespace pel::wt
