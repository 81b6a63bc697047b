// Colour schemes of the program's Windows Terminal profiles: the record, the program's own two
// schemes, the schemes Windows Terminal ships, and the one JSON form written into the profile
// store and the fragment and read back strictly from the store.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "util/json_read.h"
#include "util/json_write.h"

namespace pel::wt {

// One colour scheme: 21 texts, identified by `name` (compared byte for byte). The record puts no
// rule on the form of a colour.
struct Scheme {
  std::string name;
  std::string background;
  std::string foreground;
  std::optional<std::string> cursor_color;
  std::optional<std::string> selection_background;
  std::string black;
  std::string red;
  std::string green;
  std::string yellow;
  std::string blue;
  std::string purple;
  std::string cyan;
  std::string white;
  std::string bright_black;
  std::string bright_red;
  std::string bright_green;
  std::string bright_yellow;
  std::string bright_blue;
  std::string bright_purple;
  std::string bright_cyan;
  std::string bright_white;

  // Calls visit(json key, field) for the 21 fields in their canonical order (the order of the
  // JSON keys, of the table columns and of the array form). A field is a std::string, or a
  // std::optional<std::string> for the two optional colours.
  template <class Self, class Visit>
  static void visit_fields(Self& scheme, Visit&& visit) {
    visit("name", scheme.name);
    visit("background", scheme.background);
    visit("foreground", scheme.foreground);
    visit("cursorColor", scheme.cursor_color);
    visit("selectionBackground", scheme.selection_background);
    visit("black", scheme.black);
    visit("red", scheme.red);
    visit("green", scheme.green);
    visit("yellow", scheme.yellow);
    visit("blue", scheme.blue);
    visit("purple", scheme.purple);
    visit("cyan", scheme.cyan);
    visit("white", scheme.white);
    visit("brightBlack", scheme.bright_black);
    visit("brightRed", scheme.bright_red);
    visit("brightGreen", scheme.bright_green);
    visit("brightYellow", scheme.bright_yellow);
    visit("brightBlue", scheme.bright_blue);
    visit("brightPurple", scheme.bright_purple);
    visit("brightCyan", scheme.bright_cyan);
    visit("brightWhite", scheme.bright_white);
  }

  // Strict: an object with the field names as keys (other keys skipped, a repeated field
  // refused, the name and 18 colours required as strings, the optional two missing, null or a
  // string), or an array of exactly the 21 values in canonical order. No colour check.
  static Scheme from_json(const JsonValue& value);

  bool operator==(const Scheme&) const = default;
};

inline constexpr std::size_t kSchemeFieldCount = 21;

template <class Field>
inline constexpr bool kIsOptionalField =
    std::is_same_v<std::remove_cvref_t<Field>, std::optional<std::string>>;

// One row of a constant table: the 21 texts in canonical order.
using SchemeRow = std::array<std::string_view, kSchemeFieldCount>;

// The program's own schemes, "Pellmora Dark" then "Pellmora Light".
extern const std::array<SchemeRow, 2> app_schemes;
// The eleven schemes Windows Terminal ships, with its own default colours.
extern const std::array<SchemeRow, 11> builtin_wt_schemes;

// One Scheme per row, every field copied (both optional colours present).
std::vector<Scheme> schemes_from_table(std::span<const SchemeRow> table);

// The scheme's JSON object: the fields in canonical order, absent optional colours left out
// (never null), every value a string.
ojson scheme_write_json(const Scheme& scheme);

// Where a catalogue entry comes from.
enum class SchemeSource { pel, builtin, user };
std::string_view scheme_source_text(SchemeSource source);

struct SchemeEntry {
  Scheme scheme;
  SchemeSource source = SchemeSource::user;

  // The scheme's JSON object with `source` last.
  ojson to_json() const;
  bool operator==(const SchemeEntry&) const = default;
};

// Every scheme a profile can use, built afresh: the two app schemes (pel), the eleven built-in
// names (builtin) in table order, then user schemes in the order first met. Candidates are
// `imported` then `stored`: a built-in name takes the last candidate's colours and keeps its
// source and place; an app scheme never changes; for any other name the first candidate wins.
std::vector<SchemeEntry> scheme_catalogue(std::vector<Scheme> imported,
                                          const std::vector<Scheme>& stored);

}  // namespace pel::wt
