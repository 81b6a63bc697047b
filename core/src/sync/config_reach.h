// Which files ssh reads as configuration on this PC: the Include lines of ~/.ssh/config and of
// the files those include, resolved the way ssh resolves them (each path relative to ~/.ssh
// unless absolute, "~" for a home folder, ssh's own glob in any component, through links). A
// file of another kind that sync writes where one of them reaches is read by ssh as
// configuration, and a key or known_hosts text must then not reach it on its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ssh/config/include_glob.h"
#include "ssh/config/include_paths.h"
#include "sync/config_chain.h"

namespace pel {

// One path named by Include lines: every line that names the same path is one rule.
struct IncludeRule {
  // The first lines that name it, as the user reads them: "~/.ssh/config: Include *.conf".
  std::vector<std::string> where;
  // The path as ssh's glob reads it.
  IncludeGlob glob;
  // The folders the path's last component is looked up in (canonical).
  std::vector<std::filesystem::path> folders;
  // What the path reaches today (canonical, links followed as far as they go).
  std::vector<std::filesystem::path> files;
};

// Why one file could not be read whole, as a code the page words: "readFailed" (value `kind`, the
// error kind of the system's answer), "notRegularFile", "lineTooLong" (`size` in KiB),
// "tooManyIncludePaths", "tooManyFolderEntries", "tooManyMatches" (`count`), "includePathTooLong"
// (`size` in bytes), "unpredictablePattern" (`pattern`); "more" stands for the reasons past a
// list's length.
inline constexpr std::string_view kUnreadCauseCodes[] = {"readFailed",
                                                         "notRegularFile",
                                                         "lineTooLong",
                                                         "tooManyIncludePaths",
                                                         "tooManyFolderEntries",
                                                         "tooManyMatches",
                                                         "includePathTooLong",
                                                         "unpredictablePattern",
                                                         "userUnknown",
                                                         "userLookupFailed",
                                                         "more"};

struct ConfigReach {
  std::vector<IncludeRule> rules;
  // The folders sync writes into, as includes_reaching compares them: ~/.ssh and the
  // application data folder.
  std::filesystem::path ssh_folder;
  std::filesystem::path app_folder;
  // The files the reach had to read and could not read whole, each with why:
  // "~/.ssh/private.conf: Permission denied". Where their Include lines reach is unknown. A
  // file whose lines go past the reach's own bounds is one of them.
  std::vector<std::string> unread;
  // The same files with their causes, in the same order.
  std::vector<UnreadCause> unread_causes;
  // The home folder the reach was read in (empty for a reach put together by hand).
  std::filesystem::path home;
  // The files ssh reads as configuration, and its reading of them in include order.
  ChainFiles chain;
  ChainReading chain_reading;
};

// One Include line of a config text, with every argument any reader may take from it: ssh's
// own split (quotes of both kinds, backslash escapes, "=" after the keyword, a comment at a
// word's start), the plain one of this program's reader, and one that drops every quote and
// backslash; and each of these on the line cut at a NUL, where ssh's reading ends.
struct IncludeLine {
  std::string_view line;
  std::vector<std::string> arguments;
};
std::vector<IncludeLine> include_lines(std::string_view text);
// The same for one line; nothing when no reader takes it for an Include line.
std::optional<IncludeLine> include_line(std::string_view line);

// Reads ~/.ssh/config and every file its Include lines reach, at any depth and of any size
// (each file once; missing files and folders hold no lines). Never fails: a file that cannot be
// read whole (unreadable, not a regular file, past the bounds below) is listed in `unread`.
ConfigReach read_config_reach(const std::filesystem::path& home,
                              const std::filesystem::path& app_data);

// The reach keeps to the bounds of one Include reading (kReachLineBytes and the others).

// One reading of the reach, made when it is first asked for and kept for the rest of a command,
// so that every write the command weighs and the item list after it share it. A command that
// writes a config file forgets it: the next weighing reads the files again.
class ReachReading {
 public:
  ReachReading(std::filesystem::path home, std::filesystem::path app_data);
  // A reading made already, which is never read again.
  explicit ReachReading(ConfigReach reach);
  std::shared_ptr<const ConfigReach> get();
  void forget();
  // ~/.ssh as the reading compares it, known without reading the config files.
  std::filesystem::path ssh_folder();
  // The home folder the reading is of (empty for one made by hand).
  std::filesystem::path home();

 private:
  std::mutex lock_;
  std::optional<std::pair<std::filesystem::path, std::filesystem::path>> places_;
  std::shared_ptr<const ConfigReach> reach_;
};

// How many times this process has read the reach (for tests, which count a command's reads).
std::uint64_t config_reach_readings();

// The Include lines that reach the file `name` in `folder` (a canonical folder), each once.
std::vector<std::string> includes_reaching(const ConfigReach& reach,
                                           const std::filesystem::path& folder,
                                           std::string_view name);

// The folder as includes_reaching compares it: canonical as far as it exists.
std::filesystem::path reach_folder(const std::filesystem::path& folder);

}  // namespace pel
