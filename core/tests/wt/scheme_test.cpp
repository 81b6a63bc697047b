/*
 * Covers colour schemes from the built-in tables through the merged catalogue to their JSON form.
 * The catalogue puts the application's own schemes first, then the built-in names, then user
 * schemes, and settles clashes between imported and stored schemes by name. JSON text passes
 * through parse_json_document and JsonValue to Scheme::from_json, which takes an object or an
 * array and throws JsonError on bad input. Most samples start as a built-in row with one detail
 * changed, so a failure points at that detail.
 */
#include "wt/schemes/scheme.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

namespace pel::wt {
namespace {

using ::testing::HasSubstr;

// Starts from the first built-in row, Campbell, so the fields a test doesn't set are valid. Red
// serves as a marker: when two schemes share a name, it shows which one was kept.
Scheme sample_scheme(std::string name, std::string red = "#112233") {
  Scheme scheme = schemes_from_table(builtin_wt_schemes)[0];
  scheme.name = std::move(name);
  scheme.red = std::move(red);
  return scheme;
}

std::vector<std::string> names_of(const std::vector<SchemeEntry>& entries) {
  std::vector<std::string> names;
  for (const auto& entry : entries) names.push_back(entry.scheme.name);
  return names;
}

// Matches the exact name, letter case included, and gives null when there is none. The pointer
// refers into the given vector, so it is valid only while that vector lives unchanged.
const SchemeEntry* entry_named(const std::vector<SchemeEntry>& entries, const std::string& name) {
  for (const auto& entry : entries) {
    if (entry.scheme.name == name) return &entry;
  }
  return nullptr;
}

TEST(SchemeTables, EveryRowHoldsANameAndTwentyColoursInTheFixedOrder) {
  auto app = schemes_from_table(app_schemes);
  auto builtin = schemes_from_table(builtin_wt_schemes);
  ASSERT_EQ(app.size(), 2u);
  ASSERT_EQ(builtin.size(), 11u);
  // The samples are taken from the start, middle and end of a row, so a shifted column would put a
  // wrong colour in at least one of them.
  EXPECT_EQ(app[0].name, "Pellmora Dark");
  EXPECT_EQ(app[0].background, "#09090B");
  EXPECT_EQ(app[0].selection_background, "#3F3F46");
  EXPECT_EQ(app[1].bright_white, "#FFFFFF");
  EXPECT_EQ(builtin[9].name, "Dark+");
  EXPECT_EQ(builtin[10].selection_background, "#C1DEFF");
  EXPECT_EQ(builtin[10].bright_white, "#FFFFFF");
  for (const auto& scheme : builtin) {
    // Plain and optional fields have different types, so the branch is chosen at compile time;
    // has_value would not compile for a plain string.
    Scheme::visit_fields(scheme, [&](std::string_view key, const auto& field) {
      if constexpr (kIsOptionalField<decltype(field)>) {
        // ASSERT leaves only this lambda, which is enough to keep the next line from reading an
        // empty optional; the visit then goes on with the next field.
        ASSERT_TRUE(field.has_value()) << scheme.name << " " << key;
        EXPECT_EQ(field->size(), 7u) << scheme.name << " " << key;
      } else if (key != "name") {
        EXPECT_EQ(field.size(), 7u) << scheme.name << " " << key;
      }
    });
  }
}

TEST(SchemeCatalogue, OwnSchemesAndBuiltInNamesComeFirstWhateverIsImportedOrStored) {
  struct Case {
    const char* label;
    std::vector<Scheme> imported;
    std::vector<Scheme> stored;
    std::function<void(const std::vector<SchemeEntry>&)> check;
  };
  // Lacks a cursor colour that the built-in Campbell has, which shows whether an import replaces
  // the whole scheme or only the fields it carries.
  auto without_cursor = [] {
    auto scheme = sample_scheme("Campbell", "#FF0000");
    scheme.cursor_color.reset();
    return scheme;
  }();
  // Two own schemes and eleven built-in ones fill places 0 to 12, so the first user scheme is at
  // index 13 in the cases below.
  const std::vector<std::string> fixed = {"Pellmora Dark",
                                          "Pellmora Light",
                                          "Campbell",
                                          "Campbell Powershell",
                                          "Vintage",
                                          "One Half Dark",
                                          "One Half Light",
                                          "Solarized Dark",
                                          "Solarized Light",
                                          "Tango Dark",
                                          "Tango Light",
                                          "Dark+",
                                          "CGA"};
  const Case cases[] = {
      {"nothing imported or stored",
       {},
       {},
       [&](const auto& entries) {
         EXPECT_EQ(names_of(entries), fixed);
         EXPECT_EQ(entries[0].source, SchemeSource::pel);
         EXPECT_EQ(entries[1].source, SchemeSource::pel);
         for (std::size_t i = 2; i < entries.size(); ++i)
           EXPECT_EQ(entries[i].source, SchemeSource::builtin) << i;
       }},
      {"an imported app scheme is dropped",
       {sample_scheme("Pellmora Dark")},
       {},
       [&](const auto& entries) {
         EXPECT_EQ(names_of(entries), fixed);
         // The import has the name "Pellmora Dark" but Campbell's colours, so equality with the
         // table proves that nothing of it was taken over.
         EXPECT_EQ(entries[0].scheme, schemes_from_table(app_schemes)[0]);
         EXPECT_EQ(entries[0].source, SchemeSource::pel);
       }},
      {"an imported built-in name keeps its place and source, with the new colours",
       {without_cursor},
       {},
       [&](const auto& entries) {
         EXPECT_EQ(names_of(entries), fixed);
         // The source depends on the name, not on where the colours came from, so the entry still
         // counts as built-in.
         EXPECT_EQ(entries[2].source, SchemeSource::builtin);
         EXPECT_EQ(entries[2].scheme.red, "#FF0000");
         EXPECT_FALSE(entries[2].scheme.cursor_color.has_value());
         auto json = entries[2].to_json();
         // The missing cursor colour must not be filled in from the built-in scheme it replaces.
         EXPECT_FALSE(json.contains("cursorColor"));
         EXPECT_TRUE(json.contains("selectionBackground"));
       }},
      {"a stored built-in name after an imported one wins",
       {sample_scheme("Campbell", "#FF0000")},
       {sample_scheme("Campbell", "#00FF00")},
       [&](const auto& entries) {
         EXPECT_EQ(entries.size(), 13u);
         // For a built-in name the last scheme met wins: the table's colours give way to the
         // import, and those to the stored scheme.
         EXPECT_EQ(entries[2].scheme.red, "#00FF00");
       }},
      {"a user name imported and stored: the imported one",
       {sample_scheme("Nord", "#BF616A")},
       {sample_scheme("Nord", "#000000")},
       [&](const auto& entries) {
         ASSERT_EQ(entries.size(), 14u);
         EXPECT_EQ(entries[13].scheme.name, "Nord");
         EXPECT_EQ(entries[13].source, SchemeSource::user);
         // For a user name the first one met wins, the opposite of the rule for built-in names, so
         // the stored #000000 is ignored.
         EXPECT_EQ(entries[13].scheme.red, "#BF616A");
       }},
      {"names differing in letter case are different schemes",
       {sample_scheme("campbell")},
       {},
       [&](const auto& entries) {
         ASSERT_EQ(entries.size(), 14u);
         EXPECT_EQ(entries[13].scheme.name, "campbell");
         EXPECT_EQ(entries[13].source, SchemeSource::user);
         // The lower-case name gets its own entry at the end, and the built-in Campbell keeps its
         // colours.
         EXPECT_EQ(entries[2].scheme, schemes_from_table(builtin_wt_schemes)[0]);
       }},
      {"user schemes follow in the order first met",
       {sample_scheme("B"), sample_scheme("A")},
       {sample_scheme("C"), sample_scheme("B", "#1")},
       [&](const auto& entries) {
         auto names = names_of(entries);
         // Imports give B and A, then the stored list adds C, while its second B is dropped: the
         // result is B, A, C and is not sorted by name.
         EXPECT_EQ(std::vector<std::string>(names.begin() + 13, names.end()),
                   (std::vector<std::string>{"B", "A", "C"}));
         // The stored B has red "#1", so the sample's default red shows that the imported B was
         // kept.
         EXPECT_EQ(entry_named(entries, "B")->scheme.red, "#112233");
       }},
  };
  for (const auto& c : cases) {
    // The label is added to failures inside the check, which on their own would name only a line.
    // A failed ASSERT there ends that check alone, and the remaining cases still run.
    SCOPED_TRACE(c.label);
    c.check(scheme_catalogue(c.imported, c.stored));
  }
}

TEST(SchemeCatalogue, TheDarkEntryEndsWithItsSourceAfterBrightWhite) {
  auto entries = scheme_catalogue({}, {});
  // Compares the whole text because key order is part of what is tested; source is added after the
  // scheme's own fields.
  EXPECT_EQ(entries[0].to_json().dump(),
            R"({"name":"Pellmora Dark","background":"#09090B","foreground":"#E4E4E7",)"
            R"("cursorColor":"#E4E4E7","selectionBackground":"#3F3F46","black":"#18181B",)"
            R"("red":"#F87171","green":"#4ADE80","yellow":"#FACC15","blue":"#60A5FA",)"
            R"("purple":"#C084FC","cyan":"#22D3EE","white":"#E4E4E7","brightBlack":"#52525B",)"
            R"("brightRed":"#FCA5A5","brightGreen":"#86EFAC","brightYellow":"#FDE047",)"
            R"("brightBlue":"#93C5FD","brightPurple":"#D8B4FE","brightCyan":"#67E8F9",)"
            R"("brightWhite":"#FAFAFA","source":"pel"})");
}

// A scheme object's text with `change` applied to the JSON of the first built-in scheme.
std::string scheme_text(const std::function<void(ojson&)>& change) {
  // The change may remove or spoil fields, so the text returned need not be a readable scheme.
  auto json = scheme_write_json(schemes_from_table(builtin_wt_schemes)[0]);
  change(json);
  return json.dump();
}

// Parsing is outside the try block, so text that isn't JSON fails the test instead of passing as a
// reading error. Accepted text gives "(no error)", which then shows up in the comparison.
std::string read_error(const std::string& text) {
  auto document = parse_json_document(text);
  try {
    // A parsed object holds a key once, so repeated keys are noted separately and must be passed
    // along for from_json to refuse them.
    Scheme::from_json(JsonValue(document.value, "",
                                std::make_shared<const std::set<std::string>>(document.repeated)));
  } catch (const JsonError& e) {
    return e.what();
  }
  return "(no error)";
}

// Passes on no repeated keys and catches nothing, so a refused text ends the calling test with an
// exception.
Scheme read_scheme(const std::string& text) {
  auto document = parse_json_document(text);
  return Scheme::from_json(JsonValue(document.value));
}

TEST(SchemeJson, AbsentOptionalColoursAreLeftOutAndReadBackAbsent) {
  auto scheme = schemes_from_table(builtin_wt_schemes)[3];
  scheme.cursor_color.reset();
  auto written = scheme_write_json(scheme);
  EXPECT_FALSE(written.contains("cursorColor"));
  // A complete scheme has 21 members, the name and twenty colours; without the cursor colour 20
  // are left.
  EXPECT_EQ(written.size(), 20u);
  EXPECT_EQ(read_scheme(written.dump()), scheme);

  // For an optional colour null means the same as a missing key.
  auto with_null = scheme_text([](ojson& json) { json["selectionBackground"] = nullptr; });
  EXPECT_FALSE(read_scheme(with_null).selection_background.has_value());

  // Unknown keys are ignored, even with nested values, so the result equals the unchanged scheme.
  auto with_extra = scheme_text([](ojson& json) { json["extra"] = {{"nested", 1}}; });
  EXPECT_EQ(read_scheme(with_extra), schemes_from_table(builtin_wt_schemes)[0]);
}

TEST(SchemeJson, TheArrayFormHoldsExactlyTwentyOneValues) {
  // The array form has the same order as a table row, so a row written out as JSON must read back
  // as that row's scheme.
  std::vector<std::string> values(builtin_wt_schemes[1].begin(), builtin_wt_schemes[1].end());
  ojson array = values;
  EXPECT_EQ(read_scheme(array.dump()), schemes_from_table(builtin_wt_schemes)[1]);

  // Slot 3 is the cursor colour, after name, background and foreground. An array cannot leave a
  // slot out, so null marks it absent.
  array[3] = nullptr;
  EXPECT_FALSE(read_scheme(array.dump()).cursor_color.has_value());

  // The null cursor colour is allowed, so the length is the only thing wrong with this array and
  // the longer one.
  ojson shorter = array;
  shorter.erase(shorter.size() - 1);
  EXPECT_EQ(read_error(shorter.dump()), "invalid length 20, expected 21 values");
  ojson longer = array;
  longer.push_back("#000000");
  EXPECT_EQ(read_error(longer.dump()), "invalid length 22, expected 21 values");
  // The name in slot 0 is required, so null is refused here though slot 3 may hold it.
  array[0] = nullptr;
  EXPECT_THAT(read_error(array.dump()), HasSubstr("invalid type: null"));
}

TEST(SchemeJson, StrictReadingRefusesWhatIsMissingMistypedOrRepeated) {
  struct Case {
    const char* label;
    std::string text;
    std::string error;
  };
  // The repeated name is made as text, since a JSON object cannot hold a key twice: substr(1) cuts
  // the opening brace from a full scheme and a new start with its own name goes in front. The
  // number 16711680 is 0xFF0000, red as an integer, and is still refused.
  const Case cases[] = {
      {"no brightWhite", scheme_text([](ojson& json) { json.erase("brightWhite"); }),
       "missing field `brightWhite`"},
      {"a number as red", scheme_text([](ojson& json) { json["red"] = 16711680; }),
       "invalid type: integer `16711680`, expected a string"},
      {"the name twice", R"({"name":"a",)" + scheme_text([](ojson&) {}).substr(1),
       "duplicate field `name`"},
      {"a required colour null", scheme_text([](ojson& json) { json["black"] = nullptr; }),
       "invalid type: null, expected a string"},
      {"an optional colour as a number", scheme_text([](ojson& json) { json["cursorColor"] = 1; }),
       "invalid type: integer `1`, expected a string"},
      {"a text instead of a scheme", R"("Campbell")",
       "invalid type: string \"Campbell\", expected a map or a sequence of 21 values"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_error(c.text), c.error) << c.label;
  }
}

}  // namespace
}  // namespace pel::wt
