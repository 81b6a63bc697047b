// The program's own Windows Terminal profiles: the record as wt-profiles.json holds it, the
// stable GUID Windows Terminal knows it by, and the command line its tab runs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/json_read.h"
#include "util/json_write.h"

namespace pel::wt {

// What the tab runs: ssh.exe with the host, or the profile's own command line.
enum class ProfileKind { ssh, command };

struct Profile {
  // Any text when read; new profiles get a random UUID.
  std::string id;
  std::string name;
  ProfileKind kind = ProfileKind::ssh;
  std::optional<std::string> host;
  std::optional<std::string> commandline;
  std::optional<std::string> starting_directory;
  std::optional<std::string> icon;
  std::optional<std::string> color_scheme;
  std::optional<std::string> tab_color;
  std::optional<std::string> font_face;
  std::optional<double> font_size;

  // "id", "name" and "kind" required; the other keys optional, null meaning absent; unknown
  // keys skipped; a repeated key refused.
  static Profile from_json(const JsonValue& value);
  // The same for every field but the id, which is left empty.
  static Profile fields_from_json(const JsonValue& value);
  // All eleven keys in order, null for what is absent (a font size that is not finite too).
  ojson to_json() const;
  bool operator==(const Profile&) const = default;
};

// Scheme names of earlier versions and the names they have now; matched exactly.
struct LegacySchemeName {
  std::string_view old_name;
  std::string_view current_name;
};
inline constexpr LegacySchemeName legacy_scheme_names[] = {
    {"PEL Dark", "Pellmora Dark"},
    {"PEL Light", "Pellmora Light"},
};

// Replaces an old scheme name in `colorScheme`; true when it did.
bool rename_legacy_scheme(Profile& profile);

// The braced, lower-case version-5 UUID of the id: the same id gives the same GUID in every
// run and every version, so Windows Terminal keeps its own settings for the profile.
std::string profile_guid(std::string_view id);

// The command line of the profile's tab: its commandline, or "ssh.exe " and the host.
std::string profile_command_line(const Profile& profile);

}  // namespace pel::wt
