// Reading the user's OpenSSH client configuration (~/.ssh/config and what it includes) and
// resolving a host alias to its effective settings. The reader never fails: a main file it cannot
// read is kept as the error the editor would give, every other problem becomes a warning text,
// and an alias no block names resolves to itself on port 22.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/places.h"
#include "ssh/config/host_config.h"

namespace pel {

// The user's home folder. Throws other "home folder: {}" when the places name none.
std::filesystem::path home_folder(const Places& places);

// home/.ssh/config
std::filesystem::path ssh_config_path(const std::filesystem::path& home);

// Keyword (lower-cased) and arguments of one line; nothing for a blank or comment line.
// Arguments split at white space outside double quotes; quotes are dropped, "" is an empty
// argument, there is no escape character and no trailing comment.
std::optional<std::pair<std::string, std::vector<std::string>>> tokenize_config_line(
    std::string_view line);

// The same line as ssh itself splits it: the keyword ends at white space, a quote or "=" (one
// "=" with white space around it belongs to the separator), and a quoted keyword loses its
// quotes; the arguments split at white space outside quotes of either kind, a backslash escapes
// a quote, a backslash and, outside quotes, a space, and "#" at a word's start ends the line.
// Nothing for a blank or comment line, or for a quote left open (which ssh refuses).
std::optional<std::pair<std::string, std::vector<std::string>>> ssh_tokenize_config_line(
    std::string_view line);

// A line cut where ssh cuts it before it reads the keyword's values: the keyword as written
// (quotes dropped, letter case kept) and what follows it and its separator, nothing when no
// value follows. Nothing for a blank or comment line, or a keyword whose quote stays open.
struct SshLineParts {
  std::string keyword;
  std::optional<std::string_view> rest;
};
std::optional<SshLineParts> ssh_line_parts(std::string_view line);

// ssh's strdelim: the word at `at`, up to white space, "=" or a quote; a quote opens a part
// that ends the word at its closing quote, and one "=" with blanks around it is one separator.
// Nothing when a quote stays open. `at` becomes npos when the text ended without a delimiter,
// else points past the delimiter and its blanks.
std::optional<std::string> ssh_strdelim(std::string_view text, std::size_t& at);

// Whether ssh reads every line of the text as configuration, in the plain forms every reader
// reads alike: each line blank (spaces, tabs, carriage returns), a comment ("#" after those), or
// a keyword of ASCII letters and digits, first on its line, with at least one argument as
// ssh_tokenize_config_line splits it. The text as the config reader hands it over (a leading
// byte-order mark dropped, CR LF turned into LF). Any other line (armour, base64, a key file's
// header, binary) makes it a file that is not configuration.
bool reads_as_ssh_config(std::string_view text);

// The arguments of such a line (what follows its keyword and separator), split as ssh's
// argv_split does; nothing for a quote left open.
std::optional<std::vector<std::string>> ssh_split_arguments(std::string_view line);

// Which files the reader takes: ssh reads a file of any size, and so do the host list and
// connecting; sync, whose config items are files the editor can write, reads none past the
// editor's limit, as it reads them.
enum class ConfigFileSizes { any, editorLimit };

// Reads the file and every file it includes, line by line and in bounded memory whatever their
// size. Never fails.
ParsedSshConfig load_ssh_config(const std::filesystem::path& path,
                                const std::filesystem::path& home,
                                ConfigFileSizes sizes = ConfigFileSizes::any);

// The files the Include lines of the file and of those it includes reach, as load_ssh_config
// reads them (`included_files`), without keeping anything they set: the blocks of a large config
// would cost many times its size.
std::vector<std::filesystem::path> load_included_files(
    const std::filesystem::path& path, const std::filesystem::path& home,
    ConfigFileSizes sizes = ConfigFileSizes::any);

// How many lines this process's loads have handed to the line parser, how many times a load
// compared a Host pattern with an alias listed before it, and how many blocks resolving has tried
// against an alias (for tests that weigh the work a listing does).
std::uint64_t config_lines_parsed();
std::uint64_t config_alias_comparisons();
std::uint64_t config_blocks_tried();

// The effective settings of `alias`. `local_user` (the places' local user) fills %u, and %r
// when no User applies.
HostConfig resolve_host_config(const ConfigBlocks& blocks, std::string_view alias,
                               const std::filesystem::path& home, std::string_view local_user);

// A Port value as OpenSSH reads it: a decimal number from 1 to 65535 (leading ASCII blanks and
// one sign allowed), else a name in the system's TCP services database. Nothing for any other
// text, two values included.
std::optional<std::uint16_t> read_port_value(std::string_view value);

// For a Port option with a value that read_port_value refuses: where it was read and the value.
std::optional<BadPort> bad_port_of(const ConfigOption& option);

// For an option line with nothing after its keyword, a quote left open, or an empty first value
// where ssh needs one (see MissingValue): where it was read and the keyword.
std::optional<MissingValue> missing_value_of(const ConfigOption& option);
// Throws invalidName with the MissingValue text when a line that applies to the alias has no
// value, else with the BadPort text when the alias's Port names no TCP port.
void refuse_config_faults(const HostConfig& settings);

// One HostConfig per alias of the configuration, in alias order.
std::vector<HostConfig> resolve_all_hosts(const ParsedSshConfig& config,
                                          const std::filesystem::path& home,
                                          std::string_view local_user);

// Whole-text match of `pattern` over `text` as ssh's match_pattern makes it: "*" any run, "?"
// one element, any other element matching where `same` says so. Greedy with one remembered star,
// so linear-backtracking at worst.
template <typename Elements, typename Same>
bool star_glob_matches(const Elements& pattern, const Elements& text, Same same) {
  std::size_t p = 0, t = 0;
  std::size_t star = pattern.size(), star_text = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_text = t;
    } else if (p < pattern.size() && (pattern[p] == '?' || same(pattern[p], text[t]))) {
      ++p;
      ++t;
    } else if (star != pattern.size()) {
      p = star + 1;
      t = ++star_text;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// Whole-text match of a Host pattern or Include wildcard: "*" any run, "?" one character,
// ASCII letters compared without regard to case.
bool host_pattern_matches(std::string_view pattern, std::string_view text);

// "~" and "~/..." (or "~\...") to the home text; "~user" is left alone.
std::string expand_tilde(std::string_view text, std::string_view home);

}  // namespace pel
