// Which files ssh reads as configuration on this PC: the Include lines of ~/.ssh/config and of
// the files those include, resolved the way ssh resolves them (each path relative to ~/.ssh
// unless absolute, "~" for a home folder, glob wildcards in any component, through links). A
// file of another kind that sync writes where one of them reaches is read by ssh as
// configuration, and a key or known_hosts text must then not reach it on its own.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pel {

// One path of one Include line.
struct IncludeRule {
  // The line as the user reads it, with its file: "~/.ssh/config: Include *.conf".
  std::string where;
  // The folders the path's last component is looked up in (canonical), and that component as
  // a glob pattern.
  std::vector<std::filesystem::path> folders;
  std::string last;
  // What the path reaches today (canonical, links followed as far as they go).
  std::vector<std::filesystem::path> files;
};

struct ConfigReach {
  std::vector<IncludeRule> rules;
  // The folders sync writes into, as includes_reaching compares them: ~/.ssh and the
  // application data folder.
  std::filesystem::path ssh_folder;
  std::filesystem::path app_folder;
  // The files the reach had to read and could not read whole, each with why:
  // "~/.ssh/private.conf: Permission denied". Where their Include lines reach is unknown.
  std::vector<std::string> unread;
};

// One Include line of a config text, with every argument any reader may take from it: ssh's
// own split (quotes of both kinds, backslash escapes, "=" after the keyword, a comment at a
// word's start), the plain one of this program's reader, and one that drops every quote and
// backslash.
struct IncludeLine {
  std::string_view line;
  std::vector<std::string> arguments;
};
std::vector<IncludeLine> include_lines(std::string_view text);
// The same for one line; nothing when no reader takes it for an Include line.
std::optional<IncludeLine> include_line(std::string_view line);

// Reads ~/.ssh/config and every file its Include lines reach, to any depth and of any size
// (cycles are not followed; missing files and folders hold no lines). Never fails: a file that
// cannot be read whole (unreadable, not a regular file) is listed in `unread`.
ConfigReach read_config_reach(const std::filesystem::path& home,
                              const std::filesystem::path& app_data);

// The Include lines that reach the file `name` in `folder` (a canonical folder), each once.
std::vector<std::string> includes_reaching(const ConfigReach& reach,
                                           const std::filesystem::path& folder,
                                           std::string_view name);

// The folder as includes_reaching compares it: canonical as far as it exists.
std::filesystem::path reach_folder(const std::filesystem::path& folder);

}  // namespace pel
