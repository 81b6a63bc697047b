/*
 * Moves profiles between JSON and memory and derives from them what Windows Terminal needs.
 * from_json adds the id to what fields_from_json reads, so both accept the same fields under the
 * same rules. The GUID depends on the id alone, which lets a profile be renamed or edited without
 * losing its identity.
 */
#include "wt/model/profile.h"

#include <cmath>

#include "util/ids.h"
#include "util/json_optional.h"

namespace pel::wt {

namespace {

// The namespace of every profile GUID; changing it would give every profile a new identity in
// Windows Terminal.
constexpr std::string_view kProfileGuidNamespace = "2b8f6f1c-7d4e-4b8a-9a63-1f0c5e7d3a91";

std::string_view kind_text(ProfileKind kind) {
  return kind == ProfileKind::ssh ? "ssh" : "command";
}

}  // namespace

Profile Profile::from_json(const JsonValue& value) {
  value.expect_object();
  // The id is read first, so a record lacking both id and name fails on the id.
  auto id = read_member<std::string>(value, "id");
  auto profile = fields_from_json(value);
  profile.id = std::move(id);
  return profile;
}

Profile Profile::fields_from_json(const JsonValue& value) {
  value.expect_object();
  Profile profile;
  profile.name = read_member<std::string>(value, "name");
  profile.kind = value.required("kind").as_enum({"ssh", "command"}) == "ssh" ? ProfileKind::ssh
                                                                             : ProfileKind::command;
  using Text = std::optional<std::string>;
  profile.host = read_member_or<Text>(value, "host", std::nullopt);
  profile.commandline = read_member_or<Text>(value, "commandline", std::nullopt);
  profile.starting_directory = read_member_or<Text>(value, "startingDirectory", std::nullopt);
  profile.icon = read_member_or<Text>(value, "icon", std::nullopt);
  profile.color_scheme = read_member_or<Text>(value, "colorScheme", std::nullopt);
  profile.tab_color = read_member_or<Text>(value, "tabColor", std::nullopt);
  profile.font_face = read_member_or<Text>(value, "fontFace", std::nullopt);
  profile.font_size = read_member_or<std::optional<double>>(value, "fontSize", std::nullopt);
  return profile;
}

ojson Profile::to_json() const {
  ojson out = ojson::object();
  out["id"] = id;
  out["name"] = name;
  out["kind"] = kind_text(kind);
  out["host"] = optional_json(host);
  out["commandline"] = optional_json(commandline);
  out["startingDirectory"] = optional_json(starting_directory);
  out["icon"] = optional_json(icon);
  out["colorScheme"] = optional_json(color_scheme);
  out["tabColor"] = optional_json(tab_color);
  out["fontFace"] = optional_json(font_face);
  // JSON has no way to write NaN or infinity, so such a size goes out as null and reads back as
  // absent.
  out["fontSize"] = font_size && std::isfinite(*font_size) ? ojson(*font_size) : ojson(nullptr);
  return out;
}

bool rename_legacy_scheme(Profile& profile) {
  if (!profile.color_scheme) return false;
  for (const auto& legacy : legacy_scheme_names) {
    // Whole names are compared, case included: "PEL Dark" becomes "Pellmora Dark", while "pel
    // dark" stays. A second call finds no old name and returns false.
    if (*profile.color_scheme == legacy.old_name) {
      profile.color_scheme = std::string(legacy.current_name);
      return true;
    }
  }
  return false;
}

std::string profile_guid(std::string_view id) {
  return "{" + uuid_v5(kProfileGuidNamespace, id) + "}";
}

std::string profile_command_line(const Profile& profile) {
  // The kind decides, not which field is filled: an ssh profile with host "box" gives "ssh.exe
  // box" even when it also holds a commandline.
  if (profile.kind == ProfileKind::command) return profile.commandline.value_or("");
  return "ssh.exe " + profile.host.value_or("");
}

}  // namespace pel::wt
