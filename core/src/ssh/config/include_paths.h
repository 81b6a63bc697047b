// The files an Include line names, found the way ssh finds them: a relative path under
// ~/.ssh, "~" and "~user" for home folders, ssh's own glob in any component (IncludeGlob), the
// matches sorted by their bytes. Every reader of Include lines (the host list, connecting, sync's
// collection and its reach) goes through one IncludePaths per reading, which holds the bounds a
// reading keeps to and lists each folder once per path, however many lines name that path.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ssh/config/include_glob.h"

namespace pel {

// The bounds of one reading. ssh itself sets none of them; each is far past what a person's
// config comes near, so that only a file made to swamp the reader meets one.
//  - A line that may be an Include line, in bytes: ssh reads a line of any length, but an
//    Include line names a few paths, each shorter than ssh's glob takes (4,096 bytes), and a
//    line of 100,000 paths took ssh 9.2 a minute and a half and 4 GiB. Other lines are passed over
//    at any length.
inline constexpr std::size_t kReachLineBytes = 256 * 1024;
//  - Different Include paths in all the files read: a config names a handful.
inline constexpr std::size_t kReachPaths = 256;
//  - Files those paths match, in all: a conf.d/* holds tens.
inline constexpr std::size_t kReachMatches = 1024;
//  - Folder entries looked at while matching wildcards, in all: "/*/*/*/x" would otherwise walk
//    the whole disk.
inline constexpr std::size_t kReachEntries = 65536;
// ssh's glob takes a path shorter than this (PATH_MAX); a longer one it refuses, and one that
// grows past it through "~" it may cut short.
inline constexpr std::size_t kGlobPathBytes = 4096;

// One Include path and what it names today.
struct IncludeExpansion {
  // The argument as the line wrote it.
  std::string argument;
  // The path as ssh's glob reads it.
  IncludeGlob glob;
  // The folders its last component is looked up in (each without its trailing "/"); only for a
  // reading that asked for them.
  std::vector<std::string> folders;
  // The paths it reaches, sorted as ssh sorts them.
  std::vector<std::string> files;
  // The path holds no wildcard, escape or bracket: it names the one file `literal_path`.
  bool literal = false;
  std::string literal_path;
  // Why what this path names cannot be known or read: the file whose line names it counts as
  // unread. Nothing when `files` is all it names.
  std::optional<std::string> unread;
  // The same, as a cause the page words in its language, with the values its words take.
  std::string unread_cause;
  std::vector<std::pair<std::string, std::string>> unread_values;
  // The reading went past one of its bounds here: no further path is expanded.
  bool past_bounds = false;
};

class IncludePaths {
 public:
  // Looks up "~user" (nothing when there is no such user); throws a text saying why when the
  // lookup itself failed. The default reads the password database.
  using UserHome = std::function<std::optional<std::string>(const std::string& user)>;

  // `home` stands for "~" and anchors a relative path at home/.ssh.
  explicit IncludePaths(std::string home, bool with_folders = false, UserHome user_home = {});

  struct Met {
    const IncludeExpansion* expansion;
    // The first line to name this path in the reading; later ones get the same expansion.
    bool first;
  };
  // Nothing for an empty argument, which names no file. Once past a bound, every path is
  // answered with the expansion that went past it.
  std::optional<Met> expand(const std::string& argument);

  bool past_bounds() const { return past_bounds_ != nullptr; }

  // Folder entries and files looked at so far, for tests that weigh a reading's work.
  const IncludeGlob::Walk& walk() const { return walk_; }

 private:
  std::string home_;
  bool with_folders_;
  UserHome user_home_;
  IncludeGlob::Walk walk_;
  std::map<std::pair<std::string, std::string>, IncludeExpansion> by_path_;
  std::map<std::string, IncludeExpansion> unanchored_;
  const IncludeExpansion* past_bounds_ = nullptr;
};

// The password database's home folder of `user`, as ssh's glob looks it up for "~user".
std::optional<std::string> password_database_home(const std::string& user);

}  // namespace pel
