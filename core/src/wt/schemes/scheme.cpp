/*
 * Holds the constant color tables and turns schemes from table rows or JSON into records, and
 * records back into JSON. Scheme::visit_fields drives each of these conversions, so its order ties
 * together table columns, array elements and written keys, and a change there must be matched in
 * the tables. scheme_catalogue builds on this: it lays down the program's and the built-in schemes
 * first, then merges imported and stored ones by name, with the source of the entry already there
 * deciding who wins.
 */
#include "wt/schemes/scheme.h"

#include <unordered_map>

namespace pel::wt {

// clang-format off
const std::array<SchemeRow, 2> app_schemes = {
    SchemeRow{"Pellmora Dark", "#09090B", "#E4E4E7", "#E4E4E7", "#3F3F46", "#18181B", "#F87171", "#4ADE80", "#FACC15", "#60A5FA", "#C084FC", "#22D3EE", "#E4E4E7", "#52525B", "#FCA5A5", "#86EFAC", "#FDE047", "#93C5FD", "#D8B4FE", "#67E8F9", "#FAFAFA"},
    SchemeRow{"Pellmora Light", "#FAFAFA", "#18181B", "#18181B", "#D4D4D8", "#18181B", "#DC2626", "#15803D", "#A16207", "#2563EB", "#9333EA", "#0E7490", "#E4E4E7", "#71717A", "#EF4444", "#16A34A", "#CA8A04", "#3B82F6", "#A855F7", "#0891B2", "#FFFFFF"},
};

// Columns are matched by position alone: name, background, foreground, cursor, selection, then
// eight normal and eight bright colors. "Campbell Powershell", for example, differs from
// "Campbell" only in its name and its second column, the background. A row with too few texts
// still compiles and leaves its last colors empty. The order of the rows is their order in the
// catalogue.
const std::array<SchemeRow, 11> builtin_wt_schemes = {
    SchemeRow{"Campbell", "#0C0C0C", "#CCCCCC", "#FFFFFF", "#FFFFFF", "#0C0C0C", "#C50F1F", "#13A10E", "#C19C00", "#0037DA", "#881798", "#3A96DD", "#CCCCCC", "#767676", "#E74856", "#16C60C", "#F9F1A5", "#3B78FF", "#B4009E", "#61D6D6", "#F2F2F2"},
    SchemeRow{"Campbell Powershell", "#012456", "#CCCCCC", "#FFFFFF", "#FFFFFF", "#0C0C0C", "#C50F1F", "#13A10E", "#C19C00", "#0037DA", "#881798", "#3A96DD", "#CCCCCC", "#767676", "#E74856", "#16C60C", "#F9F1A5", "#3B78FF", "#B4009E", "#61D6D6", "#F2F2F2"},
    SchemeRow{"Vintage", "#000000", "#C0C0C0", "#FFFFFF", "#FFFFFF", "#000000", "#800000", "#008000", "#808000", "#000080", "#800080", "#008080", "#C0C0C0", "#808080", "#FF0000", "#00FF00", "#FFFF00", "#0000FF", "#FF00FF", "#00FFFF", "#FFFFFF"},
    SchemeRow{"One Half Dark", "#282C34", "#DCDFE4", "#FFFFFF", "#FFFFFF", "#282C34", "#E06C75", "#98C379", "#E5C07B", "#61AFEF", "#C678DD", "#56B6C2", "#DCDFE4", "#5A6374", "#E06C75", "#98C379", "#E5C07B", "#61AFEF", "#C678DD", "#56B6C2", "#DCDFE4"},
    SchemeRow{"One Half Light", "#FAFAFA", "#383A42", "#4F525D", "#FFFFFF", "#383A42", "#E45649", "#50A14F", "#C18301", "#0184BC", "#A626A4", "#0997B3", "#FAFAFA", "#4F525D", "#DF6C75", "#98C379", "#E4C07A", "#61AFEF", "#C577DD", "#56B5C1", "#FFFFFF"},
    SchemeRow{"Solarized Dark", "#002B36", "#839496", "#FFFFFF", "#FFFFFF", "#002B36", "#DC322F", "#859900", "#B58900", "#268BD2", "#D33682", "#2AA198", "#EEE8D5", "#073642", "#CB4B16", "#586E75", "#657B83", "#839496", "#6C71C4", "#93A1A1", "#FDF6E3"},
    SchemeRow{"Solarized Light", "#FDF6E3", "#657B83", "#002B36", "#FFFFFF", "#002B36", "#DC322F", "#859900", "#B58900", "#268BD2", "#D33682", "#2AA198", "#EEE8D5", "#073642", "#CB4B16", "#586E75", "#657B83", "#839496", "#6C71C4", "#93A1A1", "#FDF6E3"},
    SchemeRow{"Tango Dark", "#000000", "#D3D7CF", "#FFFFFF", "#FFFFFF", "#000000", "#CC0000", "#4E9A06", "#C4A000", "#3465A4", "#75507B", "#06989A", "#D3D7CF", "#555753", "#EF2929", "#8AE234", "#FCE94F", "#729FCF", "#AD7FA8", "#34E2E2", "#EEEEEC"},
    SchemeRow{"Tango Light", "#FFFFFF", "#555753", "#000000", "#FFFFFF", "#000000", "#CC0000", "#4E9A06", "#C4A000", "#3465A4", "#75507B", "#06989A", "#D3D7CF", "#555753", "#EF2929", "#8AE234", "#FCE94F", "#729FCF", "#AD7FA8", "#34E2E2", "#EEEEEC"},
    SchemeRow{"Dark+", "#1E1E1E", "#CCCCCC", "#808080", "#FFFFFF", "#000000", "#CD3131", "#0DBC79", "#E5E510", "#2472C8", "#BC3FBC", "#11A8CD", "#E5E5E5", "#666666", "#F14C4C", "#23D18B", "#F5F543", "#3B8EEA", "#D670D6", "#29B8DB", "#E5E5E5"},
    SchemeRow{"CGA", "#000000", "#AAAAAA", "#B8B8B8", "#C1DEFF", "#000000", "#AA0000", "#00AA00", "#AA5500", "#0000AA", "#AA00AA", "#00AAAA", "#AAAAAA", "#555555", "#FF5555", "#55FF55", "#FFFF55", "#5555FF", "#FF55FF", "#55FFFF", "#FFFFFF"},
};
// clang-format on

Scheme Scheme::from_json(const JsonValue& value) {
  Scheme scheme;
  if (value.raw().is_array()) {
    auto elements = value.elements();
    // Checked before any element is read, because the visit below takes elements[0] to
    // elements[20] without testing the bounds itself.
    if (elements.size() != kSchemeFieldCount) {
      value.fail("invalid length " + std::to_string(elements.size()) + ", expected " +
                 std::to_string(kSchemeFieldCount) + " values");
    }
    std::size_t index = 0;
    visit_fields(scheme, [&](std::string_view, auto& field) {
      field = read_json<std::remove_cvref_t<decltype(field)>>(elements[index++]);
    });
    return scheme;
  }
  if (!value.raw().is_object()) value.fail_type("a map or a sequence of 21 values");
  visit_fields(scheme, [&](std::string_view key, auto& field) {
    using Field = std::remove_cvref_t<decltype(field)>;
    // Chosen at compile time for each field: the two optional colors fall back to absent when
    // their key is missing, while the other 19 fields go through read_member, which has no
    // fallback.
    if constexpr (kIsOptionalField<Field>) {
      field = read_member_or<Field>(value, key, std::nullopt);
    } else {
      field = read_member<Field>(value, key);
    }
  });
  return scheme;
}

std::vector<Scheme> schemes_from_table(std::span<const SchemeRow> table) {
  std::vector<Scheme> schemes;
  schemes.reserve(table.size());
  for (const auto& row : table) {
    Scheme scheme;
    std::size_t index = 0;
    // The index moves on once per visited field, so row[0] becomes the name, row[3] the cursor
    // color and row[20] bright white. Each view is copied into a string the scheme owns, which an
    // optional field accepts as well.
    Scheme::visit_fields(scheme,
                         [&](std::string_view, auto& field) { field = std::string(row[index++]); });
    schemes.push_back(std::move(scheme));
  }
  return schemes;
}

ojson scheme_write_json(const Scheme& scheme) {
  ojson out = ojson::object();
  Scheme::visit_fields(scheme, [&](std::string_view key, const auto& field) {
    // An optional is tested before it is read; dereferencing an absent one would be undefined.
    if constexpr (kIsOptionalField<decltype(field)>) {
      if (field) out[std::string(key)] = *field;
    } else {
      out[std::string(key)] = field;
    }
  });
  return out;
}

std::string_view scheme_source_text(SchemeSource source) {
  switch (source) {
    case SchemeSource::pel:
      return "pel";
    case SchemeSource::builtin:
      return "builtin";
    // Leaves the switch for the return below it, so the function ends with a text on every path.
    // With no default label, a compiler can warn when a new source has no case.
    case SchemeSource::user:
      break;
  }
  return "user";
}

ojson SchemeEntry::to_json() const {
  ojson out = scheme_write_json(scheme);
  out["source"] = scheme_source_text(source);
  return out;
}

// With "A" in both lists, the imported "A" is kept and the stored one ignored. With "Campbell" in
// both, the stored colors win, because a built-in entry is overwritten by each later candidate. A
// candidate called "Pellmora Dark" changes nothing. Swapping the two loops at the end would
// reverse the first two results.
std::vector<SchemeEntry> scheme_catalogue(std::vector<Scheme> imported,
                                          const std::vector<Scheme>& stored) {
  std::vector<SchemeEntry> entries;
  for (auto& scheme : schemes_from_table(app_schemes))
    entries.push_back({std::move(scheme), SchemeSource::pel});
  for (auto& scheme : schemes_from_table(builtin_wt_schemes))
    entries.push_back({std::move(scheme), SchemeSource::builtin});
  // Names of the entries so far; every name in the list is distinct, so the first entry of a
  // name is its only one.
  std::unordered_map<std::string, std::size_t> place;
  // Positions are kept instead of pointers, because adding to `entries` may move its elements. The
  // fixed entries take 0 to 12, so the first user scheme gets 13.
  for (std::size_t i = 0; i < entries.size(); ++i) place.emplace(entries[i].scheme.name, i);

  auto take = [&](Scheme candidate) {
    auto found = place.find(candidate.name);
    if (found == place.end()) {
      // Must run before the push: size() is then the position the new entry will get, and the name
      // is still there to copy before the candidate is moved away.
      place.emplace(candidate.name, entries.size());
      entries.push_back({std::move(candidate), SchemeSource::user});
    } else if (entries[found->second].source == SchemeSource::builtin) {
      // A redefined built-in name stays filed under Windows Terminal, so opening a profile
      // still names it; the last definition gives the colours.
      entries[found->second].scheme = std::move(candidate);
    }
  };
  for (auto& scheme : imported) take(std::move(scheme));
  for (const auto& scheme : stored) take(scheme);
  return entries;
}

}  // namespace pel::wt
